#pragma once
#include <cstdint>
#include <string>

namespace tolvex::emu {

inline constexpr uint8_t kTab = 0x09, kLf = 0x0A, kCr = 0x0D;

// XOR of every byte of text, started from seed.
inline uint8_t XorOf(const std::string& text, uint8_t seed) {
  for (char c : text) seed ^= uint8_t(c);
  return seed;
}

// A checksum byte as two upper-case hex characters, high nibble first.
inline std::string Pair(uint8_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  return {kDigits[value >> 4], kDigits[value & 0x0F]};
}

}  // namespace tolvex::emu
