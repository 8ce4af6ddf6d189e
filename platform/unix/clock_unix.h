#pragma once
#include <cstdint>

#include "platform/clock.h"

namespace tolvex {

// The machine's monotonic clock in milliseconds, wrapping at 2^32 like the
// multimedia clock the operations were written against.
class SteadyClock : public Clock {
 public:
  SteadyClock();
  uint32_t Now() override;
  // Blocks the calling thread; processes no messages.
  void Sleep(uint32_t ms) override;
  uint64_t MicrosNow() override;
};

}  // namespace tolvex
