#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_env.h"
#include "cli/text_out.h"
#include "link/reader_client.h"

namespace tolvex::cli {

// What one port's search saw, for the scan's report.
struct PortSearchReport {
  enum class Seen {
    NotOpened,          // absent, or held by another program
    Nothing,            // opened; not a byte came back
    BytesWithoutFrame,  // bytes came that never made a frame: wrong parity or baud rate?
    BadFrames,          // frames came, with a wrong pair, too short or of the wrong length
    Reader,             // a reader answered the probe
  };
  int port = 0;
  Seen seen = Seen::NotOpened;
  std::vector<std::string> garbled_at;     // settings at which bytes made no frame
  std::vector<std::string> bad_frames_at;  // settings at which bad frames came
  std::optional<FoundReader> found;
  bool stopped = false;  // ended early: a lower port number had answered
  uint32_t ms = 0;       // how long its search took
};

Json PortReportJson(const PortSearchReport& report);
std::string PortReportText(const PortSearchReport& report);

struct ParallelSearchResult {
  std::optional<FoundReader> found;  // the lowest port number that answered
  bool any_opened = false;
  std::vector<PortSearchReport> ports;  // in the order given
};

// Searches the ports side by side, one worker per port, each trying the
// settings in order with two probes as the one-port search does. The lowest
// port number that answers wins, as the window's search in port order would
// choose; a worker stops as soon as a lower port has answered, and a higher
// one that answered first still waits for the lower ones to finish.
// trace, when set, gets every exchange (one call at a time).
ParallelSearchResult ParallelSearch(CliEnv& env, SerialPorts& ports,
                                    const std::vector<int>& port_numbers,
                                    const std::vector<int>& settings_indexes,
                                    const std::function<void(const ExchangeReport&)>& trace);

}  // namespace tolvex::cli
