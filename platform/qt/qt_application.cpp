#include "platform/qt/qt_application.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/qt/qt_text.h"

namespace tolvex {

void QtApplication::SetTitle(const std::string& title) {
  title_ = title;
  // The application name, not the display name: Qt appends a display name
  // to every window title, and the window's caption must stay as designed.
  // The name still reaches the desktop as the X11 window class.
  QCoreApplication::setApplicationName(ToQString(title));
}

void QtApplication::ShowException(const std::string& message) {
  QMessageBox box(QMessageBox::Critical, ToQString(title_), ToQString(message), QMessageBox::Ok,
                  QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace tolvex
