#pragma once
#include <cstdint>
#include <string>

namespace tolvex {

// The date and time of day from Windows' own 64-bit count (FILETIME: 100 ns
// steps since 1601-01-01 UTC). The 32-bit build's C library has a 32-bit
// time_t, and its std::chrono::system_clock goes through one: both run out
// on 2038-01-19. Nothing here passes through a time_t.

// 100 ns steps since 1601 for 1970-01-01T00:00:00Z.
constexpr uint64_t kFileTimeOf1970 = 116444736000000000ull;

// Microseconds since 1970-01-01 UTC of a FILETIME count.
constexpr int64_t MicrosSince1970(uint64_t filetime) {
  return (int64_t(filetime) - int64_t(kFileTimeOf1970)) / 10;
}
// "YYYY-MM-DDTHH:MM:SSZ" of a FILETIME count.
std::string UtcText(uint64_t filetime);

// Now, as a FILETIME count.
uint64_t FileTimeNow();
// Now, in microseconds since 1970-01-01 UTC.
inline int64_t WallClockMicros() {
  return MicrosSince1970(FileTimeNow());
}

}  // namespace tolvex
