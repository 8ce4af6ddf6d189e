#pragma once
#include <optional>
#include <string>
#include <vector>

#include "emulator/reader_emulator.h"

namespace tolvex::emu {

// Puts the reply body to a command on the line as the active faults make it
// go out, paced at byte_time_us; nullopt when nothing goes out (NoReply).
// Vanish and Garbage replace the reply; the other faults combine.
std::optional<Transmission> ShapeReply(const std::string& command, std::string body,
                                       unsigned byte_time_us,
                                       const std::vector<const Fault*>& faults);

}  // namespace tolvex::emu
