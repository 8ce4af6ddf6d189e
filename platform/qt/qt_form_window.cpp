#include "platform/qt/qt_form_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>

namespace tolvex {

QtFormWindow::QtFormWindow(TForm& form)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowMinimizeButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      form_(form) {
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
  setProperty("inputBlocked", false);
}

void QtFormWindow::SetInputBlocked(bool blocked) {
  input_blocked_ = blocked;
  setProperty("inputBlocked", blocked);
}

bool QtFormWindow::eventFilter(QObject* watched, QEvent* event) {
  if (!input_blocked_ || !watched->isWidgetType()) return false;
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
