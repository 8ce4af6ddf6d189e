#pragma once
#include <string>

#include "emulator/reader_emulator.h"

namespace tolvex::emu {

// Control lines typed on stdin or written to the control FIFO while the
// emulator runs: card HEX, key TEXT, fault FAULT, nofaults, state, quit.
struct ControlResult {
  std::string answer;  // one line, without its newline
  bool quit = false;
};
ControlResult RunControlLine(ReaderEmulator& reader, const std::string& line);

// The reader's state on one line.
std::string DescribeState(const ReaderEmulator& reader);

}  // namespace tolvex::emu
