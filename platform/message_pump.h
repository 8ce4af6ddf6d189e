#pragma once

namespace tolvex {

// Lets pending window messages (timers, painting, clicks) run nested inside
// the operation that calls it.
class MessagePump {
 public:
  virtual ~MessagePump() = default;
  virtual void ProcessMessages() = 0;
};

}  // namespace tolvex
