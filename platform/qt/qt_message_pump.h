#pragma once
#include "platform/message_pump.h"

namespace tolvex {

// Runs the Qt events that are pending now (timers, painting, input to
// enabled widgets) nested inside the caller.
class QtMessagePump : public MessagePump {
 public:
  void ProcessMessages() override;
};

}  // namespace tolvex
