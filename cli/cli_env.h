#pragma once
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/port_problem.h"
#include "platform/clock.h"
#include "platform/message_pump.h"
#include "platform/serial_port.h"

namespace tolvex::cli {

// One COM number as `tolvex ports` shows it.
struct PortEntry {
  int number = 0;
  std::string path;               // what COM<number> opens
  std::string device;             // the device it leads to, when that differs
  bool present = false;           // the device exists
  std::string adapter;            // maker, product and serial number where known
  bool held = false;              // another program has it
  PortHolder holder;              // who, when a lock names them (pid 0 when none does)
  bool console = false;           // the kernel's console: given no COM number (number 0)
  std::optional<int> latency_ms;  // a USB adapter's latency timer, where it has one
};

// What became of setting an adapter's latency timer.
enum class LatencySet { Done, NoTimer, NotPermitted, Failed };
// A fleet worker's own line to one reader: ports that no other worker
// uses, and the clock and pump it waits with, so that readers run side by
// side on their own threads. ports is null when the line cannot be had, with
// the reason in error.
struct WorkerLine {
  std::unique_ptr<SerialPorts> ports;
  Clock* clock = nullptr;
  MessagePump* pump = nullptr;
  std::string error;
};

// Everything the commands take from their surroundings. The program fills
// it with the machine's services; tests with the simulated world.
struct CliEnv {
  CliEnv(SerialPorts& p, Clock& c, MessagePump& m, std::ostream& o, std::ostream& e)
      : ports(p), clock(c), pump(m), out(o), err(e) {}

  SerialPorts& ports;
  Clock& clock;
  MessagePump& pump;
  std::ostream& out;
  std::ostream& err;
  // Standard input, for `restore -`.
  std::istream* in = nullptr;
  // Why out failed, in the system's words, once it has.
  std::function<std::string()> out_error = [] { return std::string("write error"); };
  // Progress lines go to err only when it is a terminal.
  bool err_is_terminal = false;
  // Set by SIGINT, SIGTERM, SIGHUP or SIGPIPE: runs end cleanly at the next step.
  std::function<bool()> stop_requested = [] { return false; };
  // The ports a --device text opens: that one device (a path or a device
  // server's URL) under any number; nullptr with why in error when the URL
  // does not parse or its host does not resolve.
  std::function<std::unique_ptr<SerialPorts>(const std::string& device, std::string& error)>
      device_ports;
  std::function<std::vector<PortEntry>()> list_ports;
  // Why COM<number> (or the device path, when not empty) did not open.
  std::function<PortProblem(int number, const std::string& device)> diagnose_port;
  std::function<LatencySet(const PortEntry& port, int ms)> set_latency;
  // The latency timer of the USB adapter behind COM<com> (or behind the
  // device path, when one is given), read as a port is opened.
  std::function<std::optional<int>(int com, const std::string& device)> latency_of;
  // A worker's line: kind is "port" (where is "COM<n>"), "device" (a path)
  // or "url". Called from the worker's own thread.
  std::function<WorkerLine(const std::string& kind, const std::string& where)> worker_line;
  // Where a port really is, so that an inventory naming one port twice
  // under two spellings is caught: kind "port" (where "COM<n>": the device
  // it leads to), "device" (a path, links followed) or "url" (where
  // "host:port": the host's address). "" when it cannot be told.
  std::function<std::string(const std::string& kind, const std::string& where)> resolve_place;
  // The time now, in UTC, as ISO 8601 text (for the backup header).
  std::function<std::string()> utc_now = [] { return std::string(); };
  // The machine's name: a station's name unless --station gives one.
  std::function<std::string()> host_name = [] { return std::string(); };
  // The local time now with milliseconds and the offset from UTC
  // (2026-12-15T07:00:00.123+01:00), for logs.
  std::function<std::string()> local_now = [] { return std::string(); };
  // Microseconds since 1970, for the time stamps of wire traces.
  std::function<int64_t()> epoch_us = [] { return int64_t(0); };
  // Asks for a passphrase on the user's terminal, without echo; nullopt
  // when there is no terminal or input ended. Never from standard input:
  // that may be a backup being restored.
  std::function<std::optional<std::string>(const std::string& prompt)> ask_secret;
  // The work factor (log2 of scrypt's N) of the passphrase files written;
  // the format's usual 18, about a second. Tests choose a smaller one.
  int scrypt_log_n = 18;
  // Runs a search's workers side by side; unset, each gets a thread. Tests
  // run them one after another in virtual time instead.
  std::function<void(std::vector<std::function<void()>>& jobs)> side_by_side;
};

}  // namespace tolvex::cli
