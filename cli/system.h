#pragma once
#include <memory>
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
// One device, opened under any COM number: a path, or a device server's
// URL (rfc2217://HOST:PORT, tcp://HOST:PORT). nullptr with why in error when
// the URL does not parse or its host does not resolve.
std::unique_ptr<SerialPorts> DevicePorts(const std::string& device, std::string& error);
std::vector<PortEntry> ListPorts();
bool StderrIsTerminal();
// SIGINT and SIGTERM (Ctrl-C, Ctrl-Break) ask the run to stop; a second one
// ends the program at once.
void InstallStopHandlers();
bool StopRequested();
std::string UtcNow();

}  // namespace tolvex::cli::sys
