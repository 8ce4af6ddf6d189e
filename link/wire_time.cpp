/*
 * Estimates when a request's bytes have finished crossing the serial line, from its byte count and
 * line settings.
 */
#include "link/wire_time.h"

namespace tolvex {

uint32_t WireEndMs(uint32_t start_ms, size_t bytes, const LineSettings& line) {
  if (line.baud == 0) return start_ms;
  const uint64_t bits = uint64_t(bytes) * line.BitsPerByte();
  return start_ms + uint32_t((bits * 1000 + line.baud - 1) / line.baud);
}

}  // namespace tolvex
