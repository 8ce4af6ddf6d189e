#pragma once
#include <windows.h>

#include "platform/message_pump.h"

namespace tolvex {

class Win32FormView;

// Runs the window's pending messages: keyboard navigation and accelerators
// through the form view, then TranslateMessage and DispatchMessage.
class Win32MessagePump : public MessagePump {
 public:
  void SetView(Win32FormView* view) { view_ = view; }
  void ProcessMessages() override;
  // The message loop: runs until WM_QUIT; returns its exit code.
  int Run();

 private:
  void Handle(MSG& msg);
  Win32FormView* view_ = nullptr;
};

}  // namespace tolvex
