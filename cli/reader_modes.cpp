/*
 * Maps output modes between three-digit settings and names through kModeNames.
 */
#include "cli/reader_modes.h"

namespace tolvex::cli {

std::string ModeNameOf(const std::string& digits) {
  if (digits.size() != 3) return "";
  const int mode = digits[0] - '0';
  // The format digit is the second for mode 0 and the third otherwise: "102" gives mode 1, format
  // 2, which is rs485-40.
  const int format = (mode == 0 ? digits[1] : digits[2]) - '0';
  for (const ModeName& m : kModeNames)
    if (m.mode == mode && m.format == format) return m.name;
  return "";
}

std::optional<ModeName> FindMode(const std::string& name) {
  for (const ModeName& m : kModeNames)
    if (name == m.name) return m;
  return std::nullopt;
}

}  // namespace tolvex::cli
