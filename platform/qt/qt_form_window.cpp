#include "platform/qt/qt_form_window.h"

#include <QCloseEvent>
#include <QKeyEvent>

namespace tolvex {

QtFormWindow::QtFormWindow(TForm& form)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowMinimizeButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      form_(form) {}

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
