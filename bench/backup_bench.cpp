// Figure 5: `tolvex backup` of 100 fingers, run through the command's own
// code on the real clock and serial ports, against its floor: the fixed
// pauses (the opening probe's and version read's, then 50 + 10 + 10 + 10 ms
// per finger) plus the floor of every exchange it made. Beside it, the time
// per finger, and one template read with the window's frame for comparison.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_args.h"
#include "bench/bench_report.h"
#include "bench/exchange_floor.h"
#include "bench/headless_platform.h"
#include "cli/cli_app.h"
#include "link/commands.h"
#include "link/reader_client.h"
#include "platform/line_settings.h"

using namespace tolvex;
using namespace tolvex::bench;

namespace {

class NoMessages : public MessagePump {
 public:
  void ProcessMessages() override {}
};

double FloorOfAll(const std::vector<ExchangeRecord>& exchanges, const LineModel& line,
                  double* bursts_us = nullptr) {
  double floor_us = 0;
  for (const ExchangeRecord& x : exchanges) {
    floor_us += FloorOf(x, line).floor_us;
    if (bursts_us) *bursts_us += EmulatorBurstDelayUs(x, line);
  }
  return floor_us;
}

// "p50 X, p90 Y, max Z" of a list of microseconds, in ms.
std::string Spread(std::vector<double> us) {
  if (us.empty()) return "-";
  std::sort(us.begin(), us.end());
  const auto at = [&](double f) { return us[size_t(f * double(us.size() - 1))]; };
  return "p50 " + Ms(at(0.5)) + ", p90 " + Ms(at(0.9)) + ", max " + Ms(us.back());
}

// How far each exchange went over its own floor, and how long its request's
// pauses took against their 8 ms: the second is nothing but sleeping, so
// where it spreads too the machine's timers, not the program, set the time.
void PrintSpread(const std::vector<ExchangeRecord>& exchanges, const LineModel& line) {
  std::vector<double> over, pauses;
  for (const ExchangeRecord& x : exchanges) {
    if (x.write_times.empty()) continue;
    over.push_back(MicrosecondsBetween(x.write_times.front(), x.last_read) -
                   FloorOf(x, line).floor_us);
    pauses.push_back(MicrosecondsBetween(x.write_times.front(), x.write_times.back()));
  }
  PrintDetail("each exchange over its floor: " + Spread(over) +
              "; its request's first to last write (8 ms of pauses): " + Spread(pauses));
}

}  // namespace

int main(int argc, char** argv) {
  const BenchArgs args(argc, argv,
                       {{"com", "3"},
                        {"settings-index", "11"},
                        {"fingers", "100"},
                        {"processing-delay-us", "1000"},
                        {"goal-ratio-percent", "105"}});
  const int index = args.Int("settings-index");
  if (index < 0 || index >= cmd::kSettingsCount) {
    std::fprintf(stderr, "settings index 0..13\n");
    return 2;
  }
  const std::string settings = cmd::kSettingsTable[size_t(index)];
  const LineModel line{double(ParseLineSettings(settings)->ByteTimeUs()),
                       double(args.Int("processing-delay-us")), 0};
  const int fingers = args.Int("fingers");
  const std::string com = std::to_string(args.Int("com"));

  SteadyClock clock;
  NoMessages pump;
  UnixSerialPorts unix_ports;
  PortTap ports{unix_ports};
  std::ostringstream out, err;
  cli::CliEnv env(ports, clock, pump, out, err);
  env.utc_now = [] { return std::string("bench"); };
  const std::string file = "/tmp/tolvex-bench-backup-" + std::to_string(getpid()) + ".jsonl";

  const auto start = BenchClock::now();
  const int code = cli::RunCli({"tolvex", "backup", "--com", com, "--settings", settings, "-o",
                                file, "--fingers", "1-" + std::to_string(fingers)},
                               env);
  const double took_us = MicrosecondsBetween(start, BenchClock::now());
  std::remove(file.c_str());
  const std::vector<ExchangeRecord> exchanges = ports.Exchanges();
  // Every finger once: I00O, I00L0, four blocks, I00L1; before them the probe
  // and the version read. More exchanges mean an attempt was repeated.
  const size_t expected = 2 + size_t(fingers) * 7;
  const bool clean = code == 0 && exchanges.size() == expected;

  const double fixed_us =
      (ReaderClient::kFramePauseMs + ReaderClient::kInfoPauseMs) * 1000.0 +
      fingers * (ReaderClient::kAfterHeaderMs + 3 * ReaderClient::kAfterBlockMs) * 1000.0;
  double bursts_us = 0;
  const double exchanges_us = FloorOfAll(exchanges, line, &bursts_us);
  const double floor_us = fixed_us + exchanges_us;
  const double goal = args.Int("goal-ratio-percent") / 100.0;
  PrintDetail("backup: exit " + std::to_string(code) + ", " + std::to_string(exchanges.size()) +
              " exchanges (" + std::to_string(expected) + " expected)" +
              (clean ? "" : ": " + err.str() + out.str()));
  PrintSpread(exchanges, line);
  PrintDetail("backup floor = " + Ms(fixed_us, 0) + " fixed pauses + " + Ms(exchanges_us) +
              " for the exchanges = " + Ms(floor_us) + "; the emulator's bursts add " +
              Ms(bursts_us) + " of the overhead");
  PrintRow({"backup of " + std::to_string(fingers) + " fingers, " + settings,
            Ms(took_us, 0) + " (" + SignedMs(took_us - floor_us, 0) + ")", Ms(floor_us, 0),
            Fixed(took_us / floor_us, 3), "<= " + Fixed(goal, 2) + " x floor",
            clean && took_us <= goal * floor_us});

  // Per finger, and one template read with the window's frame (two 100 ms
  // pauses and the template opening) on the same line, for comparison.
  const double per_finger_us = took_us / fingers;
  ReaderClient client(ports, clock, pump);
  double read_us = 0;
  if (client.Open(args.Int("com"), settings)) {
    ports.Clear();
    const auto t0 = BenchClock::now();
    const bool ok = client.ReadTemplate(1).has_value();
    read_us = MicrosecondsBetween(t0, BenchClock::now());
    client.Close();
    if (!ok) read_us = 0;
  }
  PrintRow(
      {"backup time per finger, " + settings, Ms(per_finger_us, 1), Ms(floor_us / fingers, 1),
       Fixed(took_us / floor_us, 3),
       "beside one framed template read: " + (read_us > 0 ? Ms(read_us, 1) : std::string("failed")),
       clean && read_us > 0 && per_finger_us < read_us});
  return 0;
}
