#pragma once
#include <string>

#include "emulator/reader_emulator.h"

namespace tolvex::emu {

// One line of the --trace file, without its newline:
//   <ms since start> <command text> yes|no [bad-pair] [baud=<rate>]
// Bytes outside printable ASCII, and blanks, are written as \xHH so that a
// line always has its fields in place. baud is the rate the request came at
// as the pseudo-terminal reports it (what the program, or a device server
// in front of it, has set); left out when 0. Only the rate: a
// pseudo-terminal does not keep parity.
std::string TraceLine(const TraceEntry& entry, unsigned baud = 0);

}  // namespace tolvex::emu
