/*
 * Converts decimal text to int with the class library's error message, and formats printf-style
 * text through a fixed 256-byte buffer.
 */
#include "platform/convert.h"

#include <cstdarg>
#include <cstdio>
#include <limits>

namespace tolvex {

int StrToInt(const std::string& text) {
  const auto fail = [&] { return EConvertError("'" + text + "' is not a valid integer value"); };
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) throw fail();
  long long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') throw fail();
    v = v * 10 + (text[i] - '0');
    // The bound admits INT_MAX + 1 so that "-2147483648" parses; the check after the sign is
    // applied rejects "2147483648".
    if (v > std::numeric_limits<int>::max() + 1LL) throw fail();
  }
  v = negative ? -v : v;
  if (v > std::numeric_limits<int>::max()) throw fail();
  return int(v);
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char buffer[256];
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // Output longer than 255 characters is cut to the 255 that fit before the terminator.
  return n < 0 ? std::string()
               : std::string(buffer, size_t(n) < sizeof buffer ? size_t(n) : sizeof buffer - 1);
}

}  // namespace tolvex
