#pragma once
#include <cstdint>
#include <string>

namespace tolvex {

// Value of the first eight characters as upper-case hex; any other character,
// or a missing one, counts as a zero digit. Wraps to a signed 32-bit value.
int32_t HexToInt(const std::string& s);

// Puts the eight byte pairs of a finger ID in reverse order (pieces clipped
// at the end of the text; characters after the sixteenth are dropped).
std::string ReverseHexBytes(const std::string& s);

}  // namespace tolvex
