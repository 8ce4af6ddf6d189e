/*
 * Out-of-line parts of the headless platform: exception text goes to stderr, and gaps between time
 * points become fractional microseconds.
 */
#include "bench/headless_platform.h"

#include <cstdio>

namespace tolvex::bench {

void HeadlessApplication::ShowException(const std::string& message) {
  std::fprintf(stderr, "error raised by the window logic: %s\n", message.c_str());
}

double MicrosecondsBetween(BenchClock::time_point from, BenchClock::time_point to) {
  return std::chrono::duration<double, std::micro>(to - from).count();
}

}  // namespace tolvex::bench
