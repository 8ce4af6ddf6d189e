#pragma once

namespace tolvex {

// A beep that returns only when its time is over.
class Tone {
 public:
  virtual ~Tone() = default;
  virtual void Beep(unsigned freq_hz, unsigned duration_ms) = 0;
};

}  // namespace tolvex
