// tolvex: the reader from the command line, on the machine's own ports,
// clock and signals.
#include <iostream>

#include "cli/cli_app.h"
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
  const auto clock = sys::MachineClock();
  NoMessages pump;
  const auto ports = sys::MachinePorts();
  CliEnv env{*ports, *clock, pump, std::cout, std::cerr};
  env.err_is_terminal = sys::StderrIsTerminal();
  env.stop_requested = sys::StopRequested;
  env.device_ports = sys::DevicePorts;
  env.list_ports = sys::ListPorts;
  env.utc_now = sys::UtcNow;
  // Each fleet worker gets ports of its own; the clock and the pump keep no
  // state, so the workers share them.
  env.worker_line = [&](const std::string& kind, const std::string& where) {
    WorkerLine line;
    line.clock = clock.get();
    line.pump = &pump;
    if (kind == "port")
      line.ports = sys::MachinePorts();
    else if (kind == "device")
      line.ports = sys::DevicePorts(where);
    else
      line.error = "url entries (network links) are not supported yet";
    return line;
  };
  return RunCli(std::vector<std::string>(argv, argv + argc), env);
}
