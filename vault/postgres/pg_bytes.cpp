/*
 * Converts bytes to lowercase hex pairs and back; decoding accepts either letter case and rejects
 * odd lengths or non-hex characters.
 */
#include "vault/postgres/pg_bytes.h"

namespace tolvex::vault::pg {
namespace {

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string HexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char b : bytes) {
    const auto u = static_cast<unsigned char>(b);
    // High nibble first: byte 0xA7 (167) gives 167>>4 = 10, 'a', then 167&15 = 7, '7', so "a7".
    out += kDigits[u >> 4];
    out += kDigits[u & 15];
  }
  return out;
}

std::optional<std::string> BytesOfHex(std::string_view hex) {
  // An odd length leaves a half pair, so it fails before any decoding.
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = Nibble(hex[i]), lo = Nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += char(hi * 16 + lo);
  }
  return out;
}

}  // namespace tolvex::vault::pg
