#pragma once
#include "platform/tone.h"

namespace tolvex {

// Beeps through the sound card's default ALSA device. The beep always
// blocks for its whole duration, as the operations rely on: without a sound
// device (or with TOLVEX_MUTE=1 in the environment) it only waits that long.
class AlsaTone : public Tone {
 public:
  AlsaTone();  // muted when TOLVEX_MUTE is set to anything but "" or "0"
  explicit AlsaTone(bool muted) : muted_(muted) {}

  void Beep(unsigned freq_hz, unsigned duration_ms) override;

 private:
  bool muted_;
};

}  // namespace tolvex
