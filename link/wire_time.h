#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/line_settings.h"

namespace tolvex {

// When the last byte of a request that began going out at start_ms has
// crossed the wire at these line settings (rounded up to the millisecond).
// A write call may return long before that: a pseudo-terminal, many USB
// adapters and virtual COM drivers take the bytes at once.
uint32_t WireEndMs(uint32_t start_ms, size_t bytes, const LineSettings& line);

// The later of two clock readings taken less than 2^31 ms apart.
inline uint32_t LaterMs(uint32_t a, uint32_t b) {
  return int32_t(b - a) > 0 ? b : a;
}

}  // namespace tolvex
