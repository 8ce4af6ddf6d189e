#pragma once
#include <cstdint>

#include "platform/clock.h"

namespace tolvex {

// The multimedia clock (timeGetTime), in milliseconds, wrapping at 2^32.
// While one exists the system timer runs at 1 ms (timeBeginPeriod), so that
// Sleep(1) and the 1 ms reads of the serial port last 1 ms, not 15.6.
class MultimediaClock : public Clock {
 public:
  MultimediaClock();
  ~MultimediaClock() override;
  MultimediaClock(const MultimediaClock&) = delete;
  MultimediaClock& operator=(const MultimediaClock&) = delete;

  uint32_t Now() override;
  // Sleep: blocks the thread, processes no messages.
  void Sleep(uint32_t ms) override;

 private:
  bool period_set_ = false;
};

}  // namespace tolvex
