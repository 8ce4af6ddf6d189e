#pragma once
#include <optional>
#include <string>

#include "emulator/reader_emulator.h"

namespace tolvex::emu {

// A fault written as KIND[:COMMAND][,key=value...], e.g. "noreply:I00A",
// "split:I00B,bytes=4,gap=30", "noreply:I00F,skip=3,times=1".
// Kinds: noreply badsum length stray delay split garbage baddigits vanish.
// Keys: skip times delta(length) byte(stray, hex) ms(delay) bytes gap(split, ms).
std::optional<Fault> ParseFaultText(const std::string& text, std::string& error);

// The syntax above, for --help.
extern const char* const kFaultTextHelp;

}  // namespace tolvex::emu
