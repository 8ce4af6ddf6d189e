#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_env.h"
#include "platform/clock.h"
#include "platform/serial_port.h"

// What the program takes from the operating system, one file per system
// (unix/ here; a Windows build brings its own).
namespace tolvex::cli::sys {

std::unique_ptr<Clock> MachineClock();
std::unique_ptr<SerialPorts> MachinePorts();
// One device path, opened under any COM number.
std::unique_ptr<SerialPorts> DevicePorts(const std::string& path);
std::vector<PortEntry> ListPorts();
// Sets the latency timer of the USB adapter behind a listed port.
LatencySet SetLatency(const PortEntry& port, int ms);
std::optional<int> LatencyOf(int com, const std::string& device);
bool StderrIsTerminal();
// SIGINT and SIGTERM (Ctrl-C, Ctrl-Break) ask the run to stop; a second one
// ends the program at once.
void InstallStopHandlers();
bool StopRequested();
std::string UtcNow();

}  // namespace tolvex::cli::sys
