/*
 * Sends each queued message first to the form view, then through TranslateMessage and
 * DispatchMessage, either draining the queue during an operation or running the main loop.
 */
#include "platform/win32/win32_message_pump.h"

#include "platform/win32/win32_form_view.h"

namespace tolvex {

void Win32MessagePump::Handle(MSG& msg) {
  if (view_ && view_->PreTranslate(msg)) return;
  TranslateMessage(&msg);
  DispatchMessageA(&msg);
}

void Win32MessagePump::ProcessMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // For the outer loop, once the operation running now has ended.
      PostQuitMessage(int(msg.wParam));
      return;
    }
    Handle(msg);
  }
}

int Win32MessagePump::Run() {
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) Handle(msg);
  // GetMessageA returns -1 on failure; the loop then stops on a message other than WM_QUIT, and
  // the result is 0.
  return msg.message == WM_QUIT ? int(msg.wParam) : 0;
}

}  // namespace tolvex
