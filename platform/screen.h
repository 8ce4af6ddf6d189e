#pragma once

namespace tolvex {

enum class TCursor { crDefault, crHourGlass };

// The screen's mouse cursor.
class Screen {
 public:
  virtual ~Screen() = default;
  virtual void SetCursor(TCursor cursor) = 0;
  virtual TCursor Cursor() const = 0;
};

}  // namespace tolvex
