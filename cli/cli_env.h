#pragma once
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/message_pump.h"
#include "platform/serial_port.h"

namespace tolvex::cli {

// One COM number as `tolvex ports` shows it.
struct PortEntry {
  int number = 0;
  std::string path;      // what COM<number> opens
  std::string device;    // the device it leads to, when that differs
  bool present = false;  // the device exists
  std::string adapter;   // maker, product and serial number where known
  bool held = false;     // another program has it
  std::string holder;    // who, when a lock names them
};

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
  // Progress lines go to err only when it is a terminal.
  bool err_is_terminal = false;
  // Set by SIGINT or SIGTERM: long runs end cleanly at the next step.
  std::function<bool()> stop_requested = [] { return false; };
  // The ports a --device path opens: that one device under any number.
  std::function<std::unique_ptr<SerialPorts>(const std::string& path)> device_ports;
  std::function<std::vector<PortEntry>()> list_ports;
  // A worker's line: kind is "port" (where is "COM<n>"), "device" (a path)
  // or "url". Called from the worker's own thread.
  std::function<WorkerLine(const std::string& kind, const std::string& where)> worker_line;
  // The time now, in UTC, as ISO 8601 text (for the backup header).
  std::function<std::string()> utc_now = [] { return std::string(); };
};

}  // namespace tolvex::cli
