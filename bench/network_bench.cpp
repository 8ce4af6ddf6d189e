// Figures 6 and 7: the network link through ser2net on 127.0.0.1 (RFC 2217)
// against the same work on the emulator's pseudo-terminal directly, in one
// run. The port is opened by one side at a time: ser2net has the line only
// while a client is connected, and two readers of one pseudo-terminal would
// share its bytes.
//   6. one probe exchange: ser2net's overhead, and the part of it that is
//      ser2net's own forwarding delay (a second server with chardelay off)
//   7. tolvex backup of 20 fingers, through ser2net against directly
//   With --url-tls (the chardelay-off server inside TLS, rfc2217s://): the
//   probe exchange over TLS beside the plain one, and the time an open
//   takes with its handshake.
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "bench/bench_args.h"
#include "bench/bench_report.h"
#include "bench/headless_platform.h"
#include "cli/cli_app.h"
#include "cli/system.h"
#include "link/com_link.h"
#include "link/commands.h"
#include "link/frame_exchange.h"
#include "platform/net/net_serial_port.h"

using namespace tolvex;
using namespace tolvex::bench;

namespace {

class NoMessages : public MessagePump {
 public:
  void ProcessMessages() override {}
};

// count probe exchanges on one open of the port; their times in us. The
// open's own time goes to open_us when given.
std::vector<double> Probes(SerialPorts& ports, Clock& clock, const std::string& settings, int count,
                           std::vector<double>* open_us = nullptr) {
  NoMessages pump;
  ComLink link(ports, clock);
  FrameExchange exchange(link, clock, pump);
  std::vector<double> took;
  const auto opening = BenchClock::now();
  if (!link.OpenComPort(1, settings)) return took;
  if (open_us) open_us->push_back(MicrosecondsBetween(opening, BenchClock::now()));
  for (int i = 0; i < 3; ++i) exchange.SendCommand(cmd::kProbe);  // warm
  for (int i = 0; i < count; ++i) {
    const auto start = BenchClock::now();
    const bool ok = exchange.SendCommand(cmd::kProbe);
    if (ok) took.push_back(MicrosecondsBetween(start, BenchClock::now()));
  }
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  const BenchArgs args(argc, argv,
                       {{"com", "3"},
                        {"url", ""},
                        {"url-nodelay", ""},
                        {"url-tls", ""},
                        {"settings", "115200,e,8,1"},
                        {"count", "100"},
                        {"rounds", "3"},
                        {"fingers", "20"}});
  const std::string settings = args.Text("settings");
  SteadyClock clock;
  UnixSerialPorts direct;
  std::string error;
  auto via = NetDevicePorts::Create(args.Text("url"), error);
  auto nodelay = NetDevicePorts::Create(args.Text("url-nodelay"), error);
  if (!via || !nodelay) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  std::unique_ptr<NetDevicePorts> tls;
  if (!args.Text("url-tls").empty() &&
      !(tls = NetDevicePorts::Create(args.Text("url-tls"), error))) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  // COM<com> of the ports directory, opened under number 1.
  class OneNumber : public SerialPorts {
   public:
    OneNumber(SerialPorts& inner, int number) : inner_(inner), number_(number) {}
    std::unique_ptr<SerialPort> Open(int, const std::string& s) override {
      return inner_.Open(number_, s);
    }
    SerialPorts& inner_;
    int number_;
  } direct_com(direct, args.Int("com"));

  std::vector<double> d, n, z, t, z_open, t_open;
  for (int r = 0; r < args.Int("rounds"); ++r) {
    struct Side {
      SerialPorts* ports;
      std::vector<double>* into;
      std::vector<double>* open_us;
    };
    for (const Side& side : {Side{&direct_com, &d, nullptr}, Side{via.get(), &n, nullptr},
                             Side{nodelay.get(), &z, &z_open}, Side{tls.get(), &t, &t_open}}) {
      if (!side.ports) continue;
      const auto took = Probes(*side.ports, clock, settings, args.Int("count"), side.open_us);
      side.into->insert(side.into->end(), took.begin(), took.end());
      // The kept connections close, so that the direct rounds have the
      // line (and each TLS open has its handshake); ser2net lets go of the
      // line a moment after its client has gone.
      via->CloseIdle();
      nodelay->CloseIdle();
      if (tls) tls->CloseIdle();
      clock.Sleep(300);
    }
  }
  const int expected = args.Int("rounds") * args.Int("count");
  const bool all =
      int(d.size()) == expected && int(n.size()) == expected && int(z.size()) == expected;
  const double md = Median(d), mn = Median(n), mz = Median(z);
  PrintDetail("probe exchange, median of " + std::to_string(expected) + " each: direct " + Ms(md) +
              ", ser2net " + Ms(mn) + ", ser2net with chardelay off " + Ms(mz) +
              (all ? "" : " (some exchanges failed)"));
  PrintDetail("ser2net's forwarding delay (chardelay) is " + Ms(mn - mz) + " of the " +
              Ms(mn - md) + "; the rest (" + Ms(mz - md) +
              ") is the relay through ser2net and TCP on loopback");
  PrintRow({"probe exchange through ser2net (RFC 2217), " + settings,
            Ms(mn) + " (" + SignedMs(mn - md) + ")", Ms(md) + " (the pty directly)",
            Fixed(mn / md, 3), "overhead <= 3 ms", all && mn - md <= 3000});

  if (tls) {
    const double mt = Median(t);
    const bool tls_all = int(t.size()) == expected;
    PrintDetail("open with its TLS handshake (rfc2217s), median of " +
                std::to_string(t_open.size()) + ": " + Ms(Median(t_open)) + ", without TLS " +
                Ms(Median(z_open)) + ": the handshake and its checks take " +
                SignedMs(Median(t_open) - Median(z_open)));
    PrintRow({"probe exchange through ser2net over TLS (rfc2217s), " + settings,
              Ms(mt) + " (" + SignedMs(mt - mz) + ")", Ms(mz) + " (rfc2217, chardelay off)",
              Fixed(mt / mz, 3), "within 1 ms of rfc2217", tls_all && mt - mz <= 1000});
  }

  // The backup, through each side once.
  NoMessages pump;
  const auto backup = [&](const std::vector<std::string>& where) {
    std::ostringstream out, err;
    cli::CliEnv env(direct, clock, pump, out, err);
    env.device_ports = cli::sys::DevicePorts;
    env.utc_now = [] { return std::string("bench"); };
    const std::string file = "/tmp/tolvex-bench-net-" + std::to_string(getpid()) + ".jsonl";
    std::vector<std::string> cmd = {
        "tolvex", "backup", "--settings", settings,
        "-o",     file,     "--fingers",  "1-" + std::to_string(args.Int("fingers"))};
    cmd.insert(cmd.end(), where.begin(), where.end());
    const auto start = BenchClock::now();
    const int code = cli::RunCli(cmd, env);
    const double us = MicrosecondsBetween(start, BenchClock::now());
    std::remove(file.c_str());
    if (code != 0) PrintDetail("backup failed: " + err.str());
    return code == 0 ? us : -1.0;
  };
  const double direct_us = backup({"--com", std::to_string(args.Int("com"))});
  clock.Sleep(300);
  const double net_us = backup({"--device", args.Text("url")});
  clock.Sleep(300);
  const double nodelay_us = backup({"--device", args.Text("url-nodelay")});
  PrintDetail("backup through ser2net with chardelay off: " + Ms(nodelay_us, 0));
  const std::string fingers = std::to_string(args.Int("fingers"));
  PrintRow({"backup of " + fingers + " fingers through ser2net, " + settings, Ms(net_us, 0),
            Ms(direct_us, 0) + " (the pty directly)", Fixed(net_us / direct_us, 3),
            "<= 1.10 x direct", direct_us > 0 && net_us > 0 && net_us <= 1.1 * direct_us});
  return 0;
}
