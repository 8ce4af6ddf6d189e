#pragma once
#include "platform/screen.h"

namespace tolvex {

// The hourglass is Qt's application-wide override cursor. Only changes of
// state push or pop it, so the override stack stays balanced however often
// the same cursor is set.
class QtScreen : public Screen {
 public:
  QtScreen() = default;
  ~QtScreen() override;
  QtScreen(const QtScreen&) = delete;
  QtScreen& operator=(const QtScreen&) = delete;

  void SetCursor(TCursor cursor) override;
  TCursor Cursor() const override { return cursor_; }

 private:
  TCursor cursor_ = TCursor::crDefault;
};

}  // namespace tolvex
