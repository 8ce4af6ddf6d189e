// tolvex: the reader from the command line, on the machine's own ports,
// clock and signals.
#include <iostream>

#include "cli/cli_app.h"
#include "cli/stdio_stream.h"
#include "cli/system.h"

namespace {
// No window: there are no messages to serve while an exchange waits.
class NoMessages : public tolvex::MessagePump {
 public:
  void ProcessMessages() override {}
};
}  // namespace

int main(int argc, char** argv) {
  using namespace tolvex::cli;
  sys::InstallStopHandlers();
  sys::UseBinaryStandardStreams();
  const auto clock = sys::MachineClock();
  NoMessages pump;
  const auto ports = sys::MachinePorts();
  // Standard output through a stream that keeps why it failed.
  StdioStreamBuf out_buf(stdout);
  std::ostream out(&out_buf);
  CliEnv env{*ports, *clock, pump, out, std::cerr};
  env.in = &std::cin;
  env.out_error = [&out_buf] { return out_buf.Error(); };
  env.diagnose_port = sys::DiagnosePort;
  env.local_now = sys::LocalNow;
  if (const std::string warning = sys::PortsDirWarning(); !warning.empty())
    std::cerr << warning << '\n';
  env.err_is_terminal = sys::StderrIsTerminal();
  env.stop_requested = sys::StopRequested;
  env.ask_secret = sys::AskSecret;
  env.device_ports = sys::DevicePorts;
  env.list_ports = sys::ListPorts;
  env.set_latency = sys::SetLatency;
  env.latency_of = sys::LatencyOf;
  env.utc_now = sys::UtcNow;
  env.host_name = sys::HostName;
  env.resolve_place = sys::ResolvePlace;
  env.epoch_us = sys::EpochMicros;
  // Each fleet worker gets ports of its own; the clock and the pump keep no
  // state, so the workers share them.
  env.worker_line = [&](const std::string& kind, const std::string& where) {
    WorkerLine line;
    line.clock = clock.get();
    line.pump = &pump;
    if (kind == "port")
      line.ports = sys::MachinePorts();
    else
      line.ports = sys::DevicePorts(where, line.error);  // a device path or a server's URL
    return line;
  };
  return RunCli(std::vector<std::string>(argv, argv + argc), env);
}
