#include "platform/win32/win32_screen.h"

#include <windows.h>

namespace tolvex {

void Win32Screen::SetCursor(TCursor cursor) {
  cursor_ = cursor;
  // At once, not at the next mouse move: the operation that set it blocks
  // the thread until it ends.
  ApplyCursor();
  if (cursor == TCursor::crDefault) {
    POINT p;
    if (GetCursorPos(&p)) SetCursorPos(p.x, p.y);  // lets the window under it choose again
  }
}

bool Win32Screen::ApplyCursor() const {
  if (cursor_ != TCursor::crHourGlass) return false;
  ::SetCursor(LoadCursor(nullptr, IDC_WAIT));
  return true;
}

}  // namespace tolvex
