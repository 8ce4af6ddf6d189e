#include "platform/win32/win32_application.h"

namespace tolvex {

void Win32Application::ShowException(const std::string& message) {
  // Owned by the window only while it exists: a box owned by a destroyed
  // window would not show.
  HWND owner = owner_ && IsWindow(owner_) ? owner_ : nullptr;
  MessageBoxA(owner, message.c_str(), title_.c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace tolvex
