#include "platform/unix/clock_unix.h"

#include <sys/prctl.h>

#include <chrono>
#include <thread>

namespace tolvex {

SteadyClock::SteadyClock() {
  // The default 50 us timer slack makes every 1 ms pause of a request frame
  // end late; the pauses add up in each exchange.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
}

uint32_t SteadyClock::Now() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  // Truncation to 32 bits is the wrap the callers expect.
  return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

uint64_t SteadyClock::MicrosNow() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

void SteadyClock::Sleep(uint32_t ms) {
  // sleep_until on the steady clock: a signal or a spurious wake-up cannot
  // cut the pause short.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::this_thread::sleep_until(until);
}

}  // namespace tolvex
