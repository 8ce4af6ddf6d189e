#pragma once
#include <optional>
#include <ostream>
#include <string>

namespace tolvex {

// The window program's own options, answered before Qt starts so that they
// need no display: --help and --version print their text and end the
// program. Every other argument is left to Qt (-platform, -style, ...).
// Returns the exit status when the program should end, nullopt to go on.
std::optional<int> AnswerInfoOptions(int argc, const char* const* argv, std::ostream& out);
// "tolvex-reader <version>", as --version prints it.
std::string ProgramAndVersion();

}  // namespace tolvex
