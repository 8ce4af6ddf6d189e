#pragma once
#include <string>

namespace tolvex {

// Substring from a 1-based position, clipped at the end of the text; empty
// when it starts beyond the end.
inline std::string Copy(const std::string& s, int pos, int len) {
  if (pos < 1 || len <= 0 || size_t(pos) > s.size()) return "";
  return s.substr(size_t(pos - 1), size_t(len));
}

// Removes every character of value 20h or less from both ends.
inline std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return s.substr(b, e - b);
}

}  // namespace tolvex
