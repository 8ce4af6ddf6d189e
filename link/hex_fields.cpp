/*
 * Turns hex text into numbers and reorders finger-ID byte pairs, reading characters by 1-based
 * position through Copy.
 */
#include "link/hex_fields.h"

#include "link/text.h"

namespace tolvex {

int32_t HexToInt(const std::string& s) {
  uint32_t r = 0;
  for (int i = 1; i <= 8; ++i) {
    const std::string c = Copy(s, i, 1);
    uint32_t v = 0;
    if (c.size() == 1) {
      if (c[0] >= '0' && c[0] <= '9')
        v = uint32_t(c[0] - '0');
      else if (c[0] >= 'A' && c[0] <= 'F')
        v = uint32_t(c[0] - 'A' + 10);
    }
    // "0000001F" gives 31, and "FFFFFFFF" gives 4294967295, which the cast turns into -1.
    r = r * 16 + v;
  }
  return static_cast<int32_t>(r);
}

std::string ReverseHexBytes(const std::string& s) {
  std::string out;
  for (int pos = 15; pos >= 1; pos -= 2) out += Copy(s, pos, 2);
  return out;
}

}  // namespace tolvex
