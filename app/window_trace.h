#pragma once
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "link/pcapng_writer.h"
#include "link/redaction.h"
#include "link/wire_trace.h"

namespace tolvex {

// The window's own options beyond --help and --version.
struct WindowOptions {
  std::string trace_file;        // --trace FILE: the wire trace, pcapng
  bool trace_templates = false;  // --trace-templates: template data shown in it
};

// Reads --trace FILE (or --trace=FILE) before the toolkit starts; the rest
// is left to the toolkit. Prints a usage error on err and returns the exit
// status when the program should end, nullopt to go on.
std::optional<int> ReadWindowOptions(int argc, const char* const* argv, WindowOptions& options,
                                     std::ostream& err);

// --trace FILE: every byte the window's operations put on the line or read
// from it, written to FILE as pcapng as it happens, so that the trace of a
// session that ends badly is complete up to its end.
class WindowTrace {
 public:
  // epoch_us: the wall time now, in microseconds since 1970; application
  // names the program in the file.
  // Template blocks and finger IDs are hidden unless show_templates.
  WindowTrace(SerialPorts& ports, Clock& clock, const std::string& file, int64_t epoch_us,
              const std::string& application, bool show_templates = false);
  bool Ok() const { return writer_ != nullptr; }
  // The ports the window opens instead of the machine's.
  SerialPorts& ports() { return *tap_; }

 private:
  std::ofstream file_;
  std::unique_ptr<PcapngWriter> writer_;
  WireTee sinks_;
  std::unique_ptr<RedactingSink> redacting_;
  std::unique_ptr<WireTap> tap_;
};

}  // namespace tolvex
