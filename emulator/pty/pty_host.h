#pragma once
#include <cstdint>
#include <string>

#include "emulator/reader_emulator.h"

namespace tolvex::emu {

struct HostSetup {
  int com = 1;
  std::string ports_dir;            // where the COM<com> link goes
  std::string trace_path;           // empty: no trace
  std::string control_path;         // empty: control lines from stdin only
  uint32_t adapter_latency_ms = 0;  // replies handed over in bursts this often
};

// Puts the reader on a new pseudo-terminal, links it as COM<com> and serves
// it until a quit line, SIGINT, SIGTERM or SIGHUP, or a vanish fault; then
// removes the link. Returns the process exit status.
int RunPtyHost(ReaderEmulator& reader, const HostSetup& setup);

}  // namespace tolvex::emu
