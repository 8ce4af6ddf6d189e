#pragma once
#include <cstdint>
#include <string>

#include "cli/text_out.h"
#include "link/reader_client.h"

namespace tolvex::cli {

// One exchange for --trace: when it started (ms since the run began), the
// request and its checksum pair, the reply with control bytes escaped, its
// length, the verdict and how long the reply took against the limit.
std::string TraceText(const ExchangeReport& r, uint32_t run_started_ms);
Json TraceJson(const ExchangeReport& r, uint32_t run_started_ms);

}  // namespace tolvex::cli
