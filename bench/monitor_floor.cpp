// The floor of figure 11: what an idle `tolvex monitor` cannot do without,
// on this machine's clock. Each pass is the 80 ms pause between polls, the
// request's five pauses (1, 5, 1, 1 and 1 ms) and one wake-up for the reply,
// with no port and no logic. scripts/bench measures this process from
// outside, as it measures tolvex, so start-up counts in both.
#include <poll.h>

#include <cstdint>
#include <cstdio>

#include "bench/bench_args.h"
#include "platform/unix/clock_unix.h"

int main(int argc, char** argv) {
  const tolvex::bench::BenchArgs args(argc, argv, {{"seconds", "10"}});
  tolvex::SteadyClock clock;  // the same clock and timer slack as tolvex
  const uint32_t start = clock.Now();
  const uint32_t run_ms = uint32_t(args.Int("seconds")) * 1000;
  int passes = 0;
  while (clock.Now() - start < run_ms) {
    clock.Sleep(80);
    for (uint32_t pause : {1u, 5u, 1u, 1u, 1u}) clock.Sleep(pause);
    poll(nullptr, 0, 1);  // the reply's wake-up
    ++passes;
  }
  std::printf("%d passes\n", passes);
  return 0;
}
