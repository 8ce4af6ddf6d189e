/*
 * Maps the reader's settings indexes and one-character baud codes to line settings, and decides
 * whether two line settings agree enough for bytes to be heard.
 */
#include "emulator/reader_line.h"

#include <array>
#include <string_view>

namespace tolvex::emu {
namespace {

constexpr std::array<unsigned, kLineSettingsCount / 2> kBauds = {4800,  9600,   19200, 38400,
                                                                 57600, 115200, 230400};
// Each baud comes without parity, then with even parity.
constexpr std::string_view kCodes = "0123456789ABCD";

}  // namespace

LineSettings ReaderLineSettings(int index) {
  if (index < 0) index = 0;
  if (index >= kLineSettingsCount) index = kLineSettingsCount - 1;
  // Index 5: kBauds[2] is 19200 and the odd index gives 'e', so 19200,e,8,1.
  return LineSettings{kBauds[size_t(index / 2)], index % 2 ? 'e' : 'n', 8, 1};
}

std::optional<int> SettingsIndexForCode(char code) {
  const size_t at = kCodes.find(code);
  if (at == std::string_view::npos) return std::nullopt;
  return int(at);
}

bool SameLine(const LineSettings& a, const LineSettings& b) {
  return a.baud == b.baud && a.parity == b.parity;
}

}  // namespace tolvex::emu
