#pragma once
#include <string>

namespace tolvex::vault {

// SHA-256 of bytes, as 64 lower-case hex digits (libsodium's, on both
// systems, so that a record's hash is the same everywhere).
std::string Sha256Hex(const std::string& bytes);

}  // namespace tolvex::vault
