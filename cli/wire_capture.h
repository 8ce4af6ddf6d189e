#pragma once
#include <fstream>
#include <memory>
#include <string>

#include "cli/cli_env.h"
#include "link/pcapng_writer.h"
#include "link/redaction.h"
#include "link/wire_trace.h"

namespace tolvex::cli {

// --pcap FILE and --pcap-on-failure FILE: taps the run's ports and writes
// every exchange to FILE as it happens, or keeps the last 64 in memory and
// writes them only when the run fails.
class WireCapture {
 public:
  WireCapture(CliEnv& env, SerialPorts& inner, const std::string& pcap_file,
              const std::string& on_failure_file, WireTap::Namer name_of,
              bool show_templates = false);
  // The ports to open instead of the inner ones.
  SerialPorts& ports() { return *tap_; }
  // "" when the files could be opened, else why not.
  const std::string& Problem() const { return problem_; }
  // The run has ended with this exit status (every port closed): writes the
  // ring when it failed. Returns a note for standard error, "" if none.
  std::string Finish(int exit_code);

 private:
  CliEnv& env_;
  int64_t clock_to_epoch_us_;
  std::string on_failure_file_;
  std::string problem_;
  std::ofstream file_;
  std::unique_ptr<PcapngWriter> writer_;
  WireRing ring_;
  WireTee tee_;
  std::unique_ptr<RedactingSink> redacting_;  // unless templates are to be shown
  std::unique_ptr<WireTap> tap_;
};

}  // namespace tolvex::cli
