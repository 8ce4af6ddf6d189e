// Figure 8: `tolvex scan` over COM1..COM16 side by side, with nothing
// answering on COM1..COM15 (pseudo-terminals whose far end stays silent)
// and the reader on COM16 at the last settings, against one port's search:
// 14 settings x 2 probes x the 200 ms reply limit.
#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_args.h"
#include "bench/bench_report.h"
#include "bench/headless_platform.h"
#include "cli/cli_app.h"
#include "link/commands.h"
#include "link/frame_exchange.h"
#include "link/reader_client.h"

using namespace tolvex;
using namespace tolvex::bench;

namespace {

class NoMessages : public MessagePump {
 public:
  void ProcessMessages() override {}
};

// A pseudo-terminal linked as COM<n> in the ports directory; its far end is
// kept open and never answers.
struct SilentPort {
  int master = -1, slave = -1;
  std::string link;
};

}  // namespace

int main(int argc, char** argv) {
  const BenchArgs args(argc, argv, {{"silent-ports", "15"}, {"goal-ratio-percent", "120"}});
  const char* ports_dir = std::getenv("TOLVEX_PORTS");
  if (!ports_dir || !*ports_dir) {
    std::fprintf(stderr, "TOLVEX_PORTS names the ports directory\n");
    return 2;
  }
  const int silent = args.Int("silent-ports");
  std::vector<SilentPort> ports(static_cast<size_t>(silent));
  for (int i = 0; i < silent; ++i) {
    SilentPort& p = ports[size_t(i)];
    char name[256];
    if (openpty(&p.master, &p.slave, name, nullptr, nullptr) != 0) {
      std::perror("openpty");
      return 1;
    }
    p.link = std::string(ports_dir) + "/COM" + std::to_string(i + 1);
    std::filesystem::remove(p.link);
    std::filesystem::create_symlink(name, p.link);
  }

  SteadyClock clock;
  NoMessages pump;
  UnixSerialPorts machine;
  std::ostringstream out, err;
  cli::CliEnv env(machine, clock, pump, out, err);
  const auto start = BenchClock::now();
  const int code = cli::RunCli({"tolvex", "scan", "--verbose"}, env);
  const double took_us = MicrosecondsBetween(start, BenchClock::now());
  for (SilentPort& p : ports) {
    std::filesystem::remove(p.link);
    close(p.slave);
    close(p.master);
  }

  // The scan's own reads after the search (version and mode) are part of
  // the figure; so is the floor's share of them: two 100 ms pauses.
  const double search_floor_us = double(cmd::kSettingsCount) * ReaderClient::kSearchProbes *
                                 FrameExchange::kReplyLimitMs * 1000.0;
  const double floor_us = search_floor_us + 2 * ReaderClient::kInfoPauseMs * 1000.0;
  const double goal = args.Int("goal-ratio-percent") / 100.0;
  const bool found = code == 0 && out.str().find("COM16") != std::string::npos;
  PrintDetail("scan: exit " + std::to_string(code) + (found ? ", found on COM16" : "") + "\n" +
              out.str() + err.str());
  PrintDetail("floor = one port's search, 14 x 2 x " +
              std::to_string(FrameExchange::kReplyLimitMs) + " ms = " + Ms(search_floor_us, 0) +
              ", + the version and mode reads' two 100 ms pauses");
  PrintRow({"scan of 16 ports, reader on COM16", Ms(took_us, 0), Ms(floor_us, 0),
            Fixed(took_us / floor_us, 3), "<= " + Fixed(goal, 2) + " x floor",
            found && took_us <= goal * floor_us});
  return 0;
}
