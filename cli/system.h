#pragma once
#include <cstdint>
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
// One device, opened under any COM number: a path, or a device server's
// URL (rfc2217://HOST:PORT, tcp://HOST:PORT). nullptr with why in error when
// the URL does not parse or its host does not resolve.
std::unique_ptr<SerialPorts> DevicePorts(const std::string& device, std::string& error);
std::vector<PortEntry> ListPorts();
// Why COM<number> (or the device path, when given) did not open.
PortProblem DiagnosePort(int number, const std::string& device);
// Sets the latency timer of the USB adapter behind a listed port.
LatencySet SetLatency(const PortEntry& port, int ms);
std::optional<int> LatencyOf(int com, const std::string& device);
bool StderrIsTerminal();
// As CliEnv::resolve_place.
std::string ResolvePlace(const std::string& kind, const std::string& where);
// A line typed on the controlling terminal (the console on Windows) with
// echo off, after prompt; nullopt when there is none or input ended.
std::optional<std::string> AskSecret(const std::string& prompt);
// SIGINT, SIGTERM and SIGHUP (Ctrl-C, Ctrl-Break, a closed console) ask the
// run to stop; a second one puts files right (lock files removed, a file
// being written kept as .partial) and ends the program at once. SIGPIPE
// asks for a stop too, and the write that met the closed pipe fails.
// A file-size limit makes the write fail rather than end the program.
void InstallStopHandlers();
bool StopRequested();
// Standard input and output carry files as they are (an encrypted backup is
// binary): Windows' text mode would turn LF into CR LF on the way out and
// end input at a 0x1A byte. Messages on standard error stay text.
void UseBinaryStandardStreams();
std::string UtcNow();
// The machine's name (up to its first dot), for a station that is not
// named otherwise; "" when the system gives none.
std::string HostName();
// The wall clock in microseconds since 1970-01-01 UTC (trace time stamps).
int64_t EpochMicros();
// Local time with milliseconds and the offset from UTC.
std::string LocalNow();
// A warning when the environment names a ports folder that is not there;
// "" else.
std::string PortsDirWarning();

}  // namespace tolvex::cli::sys
