/*
 * Hands every event pending now to Qt, then returns to the caller.
 */
#include "platform/qt/qt_message_pump.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace tolvex {

void QtMessagePump::ProcessMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace tolvex
