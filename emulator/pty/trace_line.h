#pragma once
#include <string>

#include "emulator/reader_emulator.h"

namespace tolvex::emu {

// One line of the --trace file, without its newline:
//   <ms since start> <command text> yes|no [bad-pair]
// Bytes outside printable ASCII, and blanks, are written as \xHH so that a
// line always has its fields in place.
std::string TraceLine(const TraceEntry& entry);

}  // namespace tolvex::emu
