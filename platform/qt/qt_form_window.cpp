#include "platform/qt/qt_form_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QShortcutEvent>

namespace tolvex {

QtFormWindow::QtFormWindow(TForm& form)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowMinimizeButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      form_(form) {
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
  setProperty("inputBlocked", false);
}

void QtFormWindow::SetInputBlocked(bool blocked) {
  if (input_blocked_ && !blocked) DiscardQueuedInput();
  input_blocked_ = blocked;
  setProperty("inputBlocked", blocked);
}

void QtFormWindow::DiscardQueuedInput() {
  // Clicks and keys made while the thread was blocked in a pause or a beep
  // wait in the queue; delivered now, a double click would run the
  // operation again. While the input is still blocked the filter swallows
  // them; timers wait for the event loop, as they would without this.
  QCoreApplication::processEvents(QEventLoop::X11ExcludeTimers, kDrainLimitMs);
}

namespace {

// The letter or digit of a one-key Alt shortcut, upper-case; 0 for others.
char AcceleratorKey(const QShortcutEvent& event) {
  const QKeySequence& seq = event.key();
  if (seq.count() != 1) return 0;
  const int key = seq[0].key();
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return char('A' + (key - Qt::Key_A));
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return char('0' + (key - Qt::Key_0));
  return 0;
}

}  // namespace

bool QtFormWindow::eventFilter(QObject* watched, QEvent* event) {
  if (!watched->isWidgetType()) return false;
  if (!input_blocked_) {
    if (event->type() != QEvent::Shortcut || !OnAccelerator) return false;
    if (static_cast<QWidget*>(watched)->window() != this) return false;
    const char key = AcceleratorKey(*static_cast<QShortcutEvent*>(event));
    return key != 0 && OnAccelerator(key);
  }
  if (static_cast<QWidget*>(watched)->window() != this) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
      return true;
    default:
      return false;
  }
}

void QtFormWindow::closeEvent(QCloseEvent* event) {
  if (close_allowed_) {
    event->accept();
  } else {
    event->ignore();
  }
}

void QtFormWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    form_.UserEnter();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace tolvex
