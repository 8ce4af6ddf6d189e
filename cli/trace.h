#pragma once
#include <cstdint>
#include <string>

#include "cli/text_out.h"
#include "link/reader_client.h"

namespace tolvex::cli {

// Where an exchange went: the port's name and its line settings.
struct TracePlace {
  std::string port;
  std::string settings;
};

// One exchange for --trace: when it started (ms since the run began), the
// port and settings, the request and its checksum pair, the reply with
// control bytes escaped, how many bytes came (all of them, also beyond the
// buffer), the verdict, how long the reply took against the limit, and the
// late bytes dropped after it.
std::string TraceText(const ExchangeReport& r, uint32_t run_started_ms, const TracePlace& at);
Json TraceJson(const ExchangeReport& r, uint32_t run_started_ms, const TracePlace& at);

}  // namespace tolvex::cli
