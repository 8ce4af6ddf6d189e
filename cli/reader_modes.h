#pragma once
#include <optional>
#include <string>

namespace tolvex::cli {

// The output modes by name, and the mode digit each sets: the output mode,
// then the Wiegand or the RS485 format.
struct ModeName {
  const char* name;
  int mode;
  int format;  // Wiegand format when mode is 0, RS485 format when it is 1
};
inline constexpr ModeName kModeNames[] = {
    {"wiegand26", 0, 0}, {"wiegand34", 0, 1}, {"wiegand42", 0, 2},
    {"rs485-24", 1, 0},  {"rs485-32", 1, 1},  {"rs485-40", 1, 2},
};

// The name of the mode three digits select ("" when they select none).
std::string ModeNameOf(const std::string& digits);
std::optional<ModeName> FindMode(const std::string& name);

}  // namespace tolvex::cli
