#pragma once
#include "platform/screen.h"

namespace tolvex {

// The screen's cursor: the hourglass (IDC_WAIT) or the arrow over the
// program's windows. The window asks for it on WM_SETCURSOR.
class Win32Screen : public Screen {
 public:
  void SetCursor(TCursor cursor) override;
  TCursor Cursor() const override { return cursor_; }
  // Sets the cursor that goes with the present state; true when the
  // hourglass is up (it then covers the whole window, controls included).
  bool ApplyCursor() const;

 private:
  TCursor cursor_ = TCursor::crDefault;
};

}  // namespace tolvex
