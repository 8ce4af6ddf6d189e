// tolvex: the reader from the command line, on the machine's own ports,
// clock and signals.
#include <chrono>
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
  env.set_latency = sys::SetLatency;
  env.latency_of = sys::LatencyOf;
  env.utc_now = sys::UtcNow;
  env.epoch_us = [] {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  };
  return RunCli(std::vector<std::string>(argv, argv + argc), env);
}
