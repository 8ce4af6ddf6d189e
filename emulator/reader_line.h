#pragma once
#include <optional>

#include "platform/line_settings.h"

namespace tolvex::emu {

// The reader's 14 line settings, in the order of its baud codes.
inline constexpr int kLineSettingsCount = 14;

// Line settings at a settings index, 0..13 (the index is clamped).
LineSettings ReaderLineSettings(int index);
// Settings index for a baud code: "0".."9", then "A".."D" for 10..13.
std::optional<int> SettingsIndexForCode(char code);
// The reader hears a byte only when both sides agree on baud and parity.
bool SameLine(const LineSettings& a, const LineSettings& b);

}  // namespace tolvex::emu
