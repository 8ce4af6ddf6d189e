/*
 * Shows the hourglass as Qt's application override cursor; the destructor sets the default cursor
 * so no override is left behind.
 */
#include "platform/qt/qt_screen.h"

#include <QCursor>
#include <QGuiApplication>

namespace tolvex {

QtScreen::~QtScreen() {
  SetCursor(TCursor::crDefault);
}

void QtScreen::SetCursor(TCursor cursor) {
  if (cursor == cursor_) return;
  if (cursor == TCursor::crHourGlass) {
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  } else {
    QGuiApplication::restoreOverrideCursor();
  }
  cursor_ = cursor;
}

}  // namespace tolvex
