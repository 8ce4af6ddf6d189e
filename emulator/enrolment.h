#pragma once
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "emulator/reader_emulator.h"

namespace tolvex::emu {

// The template a reader makes when a finger is enrolled. A real reader's
// comes from the finger on its glass; the emulator's is a function of the
// reader's serial number and the finger number alone, so that a test knows
// it in advance and two readers' templates differ. Upper-case hex, 256
// characters a block, never all zeros (which is how an empty slot reads).
std::array<std::string, 3> EnrolledBlocks(const std::string& serial, int finger);

// Enrols finger 1..1000 of the reader: enrolled, with its template.
void Enrol(ReaderState& state, int finger);

// "1-200" or "1-10,17,20-22": finger numbers 1..1000, or nullopt.
std::optional<std::vector<int>> ParseFingerList(const std::string& text);

}  // namespace tolvex::emu
