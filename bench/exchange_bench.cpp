// Figure 1: the time of one probe exchange ("I00B", 16-byte reply) against
// the emulator's floor for it, on the real serial backend and clock with no
// window messages to serve. What is left over is the program's own cost per
// exchange: scheduling, syscalls, sleep overshoot, plus the emulator's.
#include <cstdio>
#include <vector>

#include "bench/bench_args.h"
#include "bench/bench_report.h"
#include "bench/exchange_floor.h"
#include "bench/headless_platform.h"
#include "link/com_link.h"
#include "link/commands.h"
#include "link/frame_exchange.h"
#include "platform/line_settings.h"

using namespace tolvex;
using namespace tolvex::bench;

int main(int argc, char** argv) {
  const BenchArgs args(argc, argv,
                       {{"com", "1"},
                        {"settings", "19200,e,8,1"},
                        {"count", "200"},
                        {"warmup", "10"},
                        {"processing-delay-us", "1000"},
                        {"goal-overhead-us", "1500"},
                        // steps: the window's 1 ms reads; port: tolvex's wait on the port
                        {"wait", "steps"}});
  const std::string settings = args.Text("settings");
  const auto line_settings = ParseLineSettings(settings);
  // ParseLineSettings yields nothing for text it cannot read; exit status 2 marks bad arguments,
  // while 1 below marks a port or exchange failure.
  if (!line_settings) {
    std::fprintf(stderr, "not a mode text: %s\n", settings.c_str());
    return 2;
  }
  // Only two fields are given, so adapter_latency_us stays 0 and the floor assumes each reply byte
  // arrives as it crosses the wire, with no bursts.
  const LineModel line{double(line_settings->ByteTimeUs()),
                       double(args.Int("processing-delay-us"))};

  HeadlessPlatform p;
  ComLink link(p.ports, p.clock);
  const bool on_port = args.Text("wait") == "port";
  FrameExchange exchange(link, p.clock, p.pump,
                         on_port ? LineWait::UntilReadable : LineWait::Steps);
  if (!link.OpenComPort(args.Int("com"), settings)) {
    std::fprintf(stderr, "COM%d cannot be opened\n", args.Int("com"));
    return 1;
  }
  // The first exchanges pay for cold caches and the emulator's first wake-ups.
  for (int i = 0; i < args.Int("warmup"); ++i) exchange.SendCommand(cmd::kProbe);
  // Clearing the tap drops the warm-up records, so every record kept comes from the timed passes.
  p.ports.Clear();

  std::vector<double> took_us, overhead_us, writes_late, delivery_late, receive_late;
  int failed = 0;
  for (int i = 0; i < args.Int("count"); ++i) {
    const auto start = BenchClock::now();
    const bool ok = exchange.SendCommand(cmd::kProbe);
    const auto end = BenchClock::now();
    const double us = MicrosecondsBetween(start, end);
    // A failed send, or a reply of any length other than the probe's, is only counted and left out
    // of every list, so the medians describe full replies alone.
    if (!ok || exchange.RxCount != cmd::kProbeReplyLength) {
      ++failed;
      continue;
    }
    took_us.push_back(us);
    // The tap's newest record is this exchange; its floor follows from the writes it really made,
    // so each overhead is measured against its own floor.
    const ExchangeRecord& x = p.ports.Exchanges().back();
    overhead_us.push_back(us - FloorOf(x, line).floor_us);
    const Lateness late = LatenessOf(x, line, start, end);
    writes_late.push_back(late.writes_us);
    delivery_late.push_back(late.delivery_us);
    receive_late.push_back(late.receive_us);
  }
  link.CloseComPort();
  if (took_us.empty()) {
    std::fprintf(stderr, "no exchange succeeded at %s\n", settings.c_str());
    return 1;
  }

  // The reported floor and breakdown come from the tap's last record; every pass sends the same
  // probe command.
  const double floor_us = FloorOf(p.ports.Exchanges().back(), line).floor_us;
  const double median_us = Median(took_us);
  const double median_overhead = Median(overhead_us);
  PrintDetail(settings + ", " + Explain(p.ports.Exchanges().back(), line));
  // Quantile at share 1.0 indexes the last sorted value, so it gives the maximum.
  PrintDetail("overhead over the floor: median " + Ms(median_overhead, 3) + ", 90th percentile " +
              Ms(Quantile(overhead_us, 0.9), 3) + ", max " + Ms(Quantile(overhead_us, 1.0), 3) +
              "; " + std::to_string(took_us.size()) + " exchanges, " + std::to_string(failed) +
              " failed");
  PrintDetail("where it goes (medians): request writes late by " + Ms(Median(writes_late), 3) +
              " (the pauses' overshoot), last reply byte delivered " +
              Ms(Median(delivery_late), 3) + " after the emulator owed it (" +
              Ms(EmulatorBurstDelayUs(p.ports.Exchanges().back(), line), 3) +
              " of that from its bursts, 1 ms apart), exchange ended " +
              Ms(Median(receive_late), 3) + " after that byte was read");
  // The goal stays in microseconds; Ms shows the default 1500 as "1.5 ms" in the row.
  const double goal = args.Int("goal-overhead-us");
  // The row is met only if no pass failed and the median overhead is within the goal: a 12.0 ms
  // median over a 10.8 ms floor is +1.20 ms, which passes at 1500 us.
  PrintRow({"I00B exchange, " + settings + (on_port ? ", waiting on the port" : "") +
                " (median of " + std::to_string(took_us.size()) + ")",
            Ms(median_us) + " (" + SignedMs(median_overhead) + ")", Ms(floor_us),
            Fixed(median_us / floor_us, 3), "overhead <= " + Ms(goal, 1),
            failed == 0 && median_overhead <= goal});
  // The exit code stays 0 even when the goal is missed; the row's last column carries that
  // verdict.
  return 0;
}
