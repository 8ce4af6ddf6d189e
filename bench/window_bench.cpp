// Figures 2 and 3, through the window logic with the real clock and serial
// ports but no window: a template read and write timed from the click to the
// report, against their fixed pauses plus the floor of every exchange they
// made; then the CPU an ID monitor uses while it polls a reader without cards,
// against what the same passes' sleeps cost alone.
#include <sys/resource.h>

#include <cstdio>
#include <vector>

#include "app/module.h"
#include "bench/bench_args.h"
#include "bench/bench_report.h"
#include "bench/exchange_floor.h"
#include "bench/headless_platform.h"
#include "link/commands.h"
#include "platform/line_settings.h"

using namespace tolvex;
using namespace tolvex::bench;

namespace {

struct Transfer {
  const char* name;
  TButton TfrmModule::*button;
  const char* ok_text;
  double fixed_pauses_us;  // 100 + 100 ms around the opening, then the body's
  size_t exchanges;        // I00L0, the blocks, I00L1
};

const Transfer kTransfers[] = {
    {"template read", &TfrmModule::btnGetTemplate, "Read Finger Template Ok.",
     (100 + 100 + 50 + 10 + 10 + 10) * 1000.0, 6},
    {"template write", &TfrmModule::btnPutTemplate, "Write Template Ok.",
     (100 + 100 + 10 + 10 + 10) * 1000.0, 5},
};

struct Run {
  bool ok = false;
  double took_us = 0, floor_us = 0, exchanges_floor_us = 0, bursts_us = 0;
};

Run TimeTransfer(TfrmModule& form, HeadlessPlatform& p, const Transfer& t, const LineModel& line) {
  p.ports.Clear();
  p.tone.report_at.reset();
  const auto start = BenchClock::now();
  (form.*t.button).UserClick();
  Run run;
  if (!p.tone.report_at || form.pnMsg.Caption() != t.ok_text) return run;
  run.took_us = MicrosecondsBetween(start, *p.tone.report_at);
  for (const ExchangeRecord& x : p.ports.Exchanges()) {
    run.exchanges_floor_us += FloorOf(x, line).floor_us;
    run.bursts_us += EmulatorBurstDelayUs(x, line);
  }
  run.floor_us = t.fixed_pauses_us + run.exchanges_floor_us;
  // A second attempt would add exchanges and a pause the floor knows nothing of.
  run.ok = p.ports.Exchanges().size() == t.exchanges;
  return run;
}

void BenchTransfer(TfrmModule& form, HeadlessPlatform& p, const Transfer& t, const LineModel& line,
                   int runs, double goal_ratio, const std::string& settings) {
  std::vector<double> took, ratios;
  Run last;
  int failed = 0;
  for (int i = 0; i < runs; ++i) {
    const Run run = TimeTransfer(form, p, t, line);
    if (!run.ok) {
      ++failed;
      continue;
    }
    took.push_back(run.took_us);
    ratios.push_back(run.took_us / run.floor_us);
    last = run;
  }
  if (took.empty()) {
    PrintDetail(std::string(t.name) + ": no run succeeded (" + form.pnMsg.Caption() + ")");
    PrintRow({std::string(t.name) + ", " + settings, "failed", "-", "-",
              "<= " + Fixed(goal_ratio, 2) + " x floor", false});
    return;
  }
  for (const ExchangeRecord& x : p.ports.Exchanges()) PrintDetail(Explain(x, line));
  PrintDetail(std::string(t.name) + " floor = " + Ms(t.fixed_pauses_us, 0) + " fixed pauses + " +
              Ms(last.exchanges_floor_us) + " for " + std::to_string(t.exchanges) +
              " exchanges = " + Ms(last.floor_us) + "; runs " + std::to_string(took.size()) +
              ", failed " + std::to_string(failed) + ", fastest " + Ms(Quantile(took, 0)) +
              ", slowest " + Ms(Quantile(took, 1)) + "; the emulator's bursts add " +
              Ms(last.bursts_us) + " of the overhead");
  const double ratio = Median(ratios);
  PrintRow(
      {std::string(t.name) + ", " + settings + " (median of " + std::to_string(took.size()) + ")",
       Ms(Median(took)) + " (" + SignedMs(Median(took) - last.floor_us) + ")", Ms(last.floor_us),
       Fixed(ratio, 3), "<= " + Fixed(goal_ratio, 2) + " x floor",
       failed == 0 && ratio <= goal_ratio});
}

double CpuUs(const rusage& r) {
  const auto us = [](const timeval& t) { return double(t.tv_sec) * 1e6 + double(t.tv_usec); };
  return us(r.ru_utime) + us(r.ru_stime);
}

// CPU time used while `work` runs, in percent of one core over its wall time.
struct CpuShare {
  double cpu_us = 0, wall_us = 0;
  double Percent() const { return 100.0 * cpu_us / wall_us; }
};

template <typename Work>
CpuShare MeasureCpu(Work&& work) {
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = BenchClock::now();
  work();
  const double wall_us = MicrosecondsBetween(start, BenchClock::now());
  getrusage(RUSAGE_SELF, &after);
  return {CpuUs(after) - CpuUs(before), wall_us};
}

// The monitor's floor: what its waiting alone costs on this machine. The
// same passes with nothing but their sleeps on the same clock: 80 x 1 ms
// between polls, the request's pauses, and the reply's wait in 1 ms reads.
// No port, no logic; a wake-up a millisecond is what the monitor is built on.
CpuShare SleepsAlone(Clock& clock, const std::vector<ExchangeRecord>& polls,
                     const LineModel& line) {
  constexpr uint32_t kRequestPausesMs[] = {1, 5, 1, 1, 1};
  return MeasureCpu([&] {
    for (const ExchangeRecord& x : polls) {
      for (int i = 0; i < 80; ++i) clock.Sleep(1);
      for (uint32_t ms : kRequestPausesMs) clock.Sleep(ms);
      const ExchangeFloor f = FloorOf(x, line);
      for (double waited = f.pauses_us; waited < f.reply_end_us; waited += 1000) clock.Sleep(1);
    }
  });
}

// The goal is a ratio to the floor, not a share of a core: on a busy
// machine every wake-up costs more, the monitor's and its floor's alike.
void BenchMonitor(TfrmModule& form, HeadlessPlatform& p, const LineModel& line, int seconds,
                  double goal_ratio) {
  p.ports.Clear();
  // The operator's second click, made from inside the monitor's own message
  // processing, as a real click would arrive.
  BenchClock::time_point started;
  bool stop_clicked = false;
  p.pump.hook = [&] {
    if (!stop_clicked && BenchClock::now() - started >= std::chrono::seconds(seconds)) {
      stop_clicked = true;
      form.btnReadCard.UserClick();
    }
  };
  const CpuShare monitor = MeasureCpu([&] {
    started = BenchClock::now();
    form.btnReadCard.UserClick();
  });
  p.pump.hook = nullptr;
  // Stopped by the click, the monitor ends with a yellow lamp; a failed
  // exchange would have ended it red, early.
  const bool ran_to_the_stop = stop_clicked && form.shComm.BrushColor() == clYellow;
  const std::vector<ExchangeRecord> polls = p.ports.Exchanges();
  const CpuShare sleeps = SleepsAlone(p.clock, polls, line);

  PrintDetail("ID monitor: " + std::to_string(polls.size()) + " I00F polls in " +
              Fixed(monitor.wall_us / 1e6, 2) + " s, " + Ms(monitor.cpu_us, 1) +
              " of CPU (user+sys)" +
              (ran_to_the_stop ? "" : "; ENDED BEFORE THE STOP CLICK: " + form.pnMsg.Caption()));
  PrintDetail("floor: the same " + std::to_string(polls.size()) +
              " passes with their sleeps alone took " + Ms(sleeps.cpu_us, 1) + " of CPU in " +
              Fixed(sleeps.wall_us / 1e6, 2) + " s");
  const double ratio = monitor.Percent() / sleeps.Percent();
  PrintRow({"ID monitor CPU, " + std::to_string(seconds) + " s without cards",
            Fixed(monitor.Percent(), 2) + " % of a core",
            Fixed(sleeps.Percent(), 2) + " % (its sleeps alone)", Fixed(ratio, 3),
            "<= " + Fixed(goal_ratio, 2) + " x floor", ran_to_the_stop && ratio <= goal_ratio});
}

}  // namespace

int main(int argc, char** argv) {
  const BenchArgs args(argc, argv,
                       {{"com", "1"},
                        {"settings-index", "11"},
                        {"runs", "5"},
                        {"monitor-seconds", "10"},
                        {"processing-delay-us", "1000"},
                        {"goal-ratio-percent", "105"},
                        {"goal-monitor-ratio-percent", "120"},
                        {"latency-ms", "0"},
                        {"only-read", "0"}});
  const int index = args.Int("settings-index");
  if (index < 0 || index >= cmd::kSettingsCount) {
    std::fprintf(stderr, "settings index 0..13\n");
    return 2;
  }
  const std::string settings = cmd::kSettingsTable[size_t(index)];
  const LineModel line{double(ParseLineSettings(settings)->ByteTimeUs()),
                       double(args.Int("processing-delay-us")), args.Int("latency-ms") * 1000.0};
  const std::string shown_settings =
      settings + (line.adapter_latency_us > 0
                      ? " through " + std::to_string(args.Int("latency-ms")) + " ms bursts"
                      : std::string());

  HeadlessPlatform p;
  TfrmModule form(p.platform);
  // Where a scan would have found the reader; the scan itself is no figure.
  form.conn.nComPort = args.Int("com");
  form.conn.strComSetting = settings;
  form.conn.nBaudIndex = index;
  form.conn.bReaderReady = true;

  // One of each first: the edits then hold whole 256-character blocks, and
  // the first open of the port is out of the way.
  for (const Transfer& t : kTransfers) TimeTransfer(form, p, t, line);
  const double goal_ratio = args.Int("goal-ratio-percent") / 100.0;
  for (const Transfer& t : kTransfers) {
    if (args.Int("only-read") && &t != &kTransfers[0]) continue;
    BenchTransfer(form, p, t, line, args.Int("runs"), goal_ratio, shown_settings);
  }

  if (args.Int("monitor-seconds") > 0)
    BenchMonitor(form, p, line, args.Int("monitor-seconds"),
                 args.Int("goal-monitor-ratio-percent") / 100.0);
  return 0;
}
