#pragma once
#include "platform/tone.h"

namespace tolvex {

// Beep: the tone, returning when its time is over. With TOLVEX_MUTE set (to
// anything but "" or "0") it only waits that long, as on Linux.
class Win32Tone : public Tone {
 public:
  Win32Tone();
  explicit Win32Tone(bool muted) : muted_(muted) {}
  void Beep(unsigned freq_hz, unsigned duration_ms) override;

 private:
  bool muted_;
};

}  // namespace tolvex
