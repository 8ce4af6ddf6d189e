#pragma once
#include <string>

namespace tolvex::cli {

// SHA-256 of bytes, as 64 lower-case hex digits. Written out here because
// the Windows build has no crypto library to take it from, and a record's
// hash must be the same on both systems.
std::string Sha256Hex(const std::string& bytes);

}  // namespace tolvex::cli
