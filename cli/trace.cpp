/*
 * Renders one ExchangeReport for --trace, as a text line or a JSON object, with its time counted
 * from the run's start.
 */
#include "cli/trace.h"

#include <cstdio>

#include "link/frame_exchange.h"

namespace tolvex::cli {

std::string TraceText(const ExchangeReport& r, uint32_t run_started_ms, const TracePlace& at) {
  char head[64];
  // Elapsed ms as seconds with three decimals, padded to width 8: 1234 ms gives "[   1.234 s] ".
  std::snprintf(head, sizeof head, "[%8.3f s] ", double(r.started_ms - run_started_ms) / 1000.0);
  std::string line = head + at.port + " " + at.settings + " " + PlainText(r.command) + " (" +
                     r.pair + ") -> \"" + PlainText(r.reply) + "\" " + std::to_string(r.length) +
                     " bytes: " + VerdictText(r.verdict);
  // In text the required length shows only for WrongLength; in JSON whenever it is nonzero.
  if (r.verdict == Verdict::WrongLength) line += " (needs " + std::to_string(r.required) + ")";
  line += ", " + std::to_string(r.reply_ms) + " ms of " + std::to_string(r.limit_ms);
  // Late bytes are shown only when some were dropped.
  if (r.discarded_length)
    line += "; then " + std::to_string(r.discarded_length) + " late bytes dropped: \"" +
            PlainText(r.discarded) + "\"";
  return line;
}

Json TraceJson(const ExchangeReport& r, uint32_t run_started_ms, const TracePlace& at) {
  // Command and reply stay raw here, not escaped; JsonLine turns bytes that are not UTF-8 into
  // U+FFFD.
  Json j{{"trace_ms", r.started_ms - run_started_ms},
         {"port", at.port},
         {"settings", at.settings},
         {"request", r.command},
         {"pair", r.pair},
         {"reply", r.reply},
         {"length", r.length},
         {"verdict", VerdictText(r.verdict)},
         {"reply_ms", r.reply_ms},
         {"limit_ms", r.limit_ms}};
  if (r.required) j["required_length"] = r.required;
  if (r.discarded_length) {
    j["dropped"] = r.discarded;
    j["dropped_length"] = r.discarded_length;
  }
  return j;
}

}  // namespace tolvex::cli
