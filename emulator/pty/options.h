#pragma once
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "emulator/reader_emulator.h"

namespace tolvex::emu {

// The command line of tolvex-emulator.
struct Options {
  int com = 1;            // 0: the first COM number that names no device yet
  std::string ports_dir;  // empty: the default ports directory
  std::string trace_path;
  std::string control_path;
  // Start state; unset fields keep the reader's defaults.
  std::optional<std::string> serial, version;
  std::optional<int> address, settings_index;
  // Time from hearing a request to the start of its reply.
  std::optional<int> processing_delay_us;
  // Replies reach the program in bursts this many ms apart, as through a USB adapter.
  std::optional<int> latency_ms;
  std::optional<std::array<int, 3>> mode;
  std::vector<Fault> faults;
  std::vector<int> records;  // fingers enrolled at the start
  bool help = false;

  // Lays the start state and the faults over a reader.
  void ApplyTo(ReaderEmulator& reader) const;
};

// Reads argv[1..]; on a mistake, nullopt with error set.
std::optional<Options> ParseOptions(int argc, const char* const* argv, std::string& error);

std::string HelpText();

}  // namespace tolvex::emu
