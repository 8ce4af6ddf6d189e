#include "platform/qt/qt_application.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/qt/qt_text.h"

namespace tolvex {

void QtApplication::SetTitle(const std::string& title) {
  title_ = title;
  QGuiApplication::setApplicationDisplayName(ToQString(title));
}

void QtApplication::ShowException(const std::string& message) {
  QMessageBox box(QMessageBox::Critical, ToQString(title_), ToQString(message), QMessageBox::Ok,
                  QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace tolvex
