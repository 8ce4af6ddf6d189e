#pragma once
#include <cstdint>

namespace tolvex {

// Millisecond clock and blocking sleep. Now() wraps at 2^32: callers take
// elapsed times as unsigned differences, never by comparing two readings.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint32_t Now() = 0;
  virtual void Sleep(uint32_t ms) = 0;
  // A finer reading for wire traces, which keep microseconds; it does not
  // wrap. Clocks that know no finer time give the milliseconds.
  virtual uint64_t MicrosNow() { return uint64_t(Now()) * 1000; }
};

}  // namespace tolvex
