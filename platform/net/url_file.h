#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace tolvex {

// A COM<N> entry that names a device server is a plain file holding one
// line with its URL. It is outside input: read up to a small bound, one
// line of printable text, and only the two URL forms are taken (nothing is
// run, no other scheme is followed). Who owns the file is checked by the
// system's ports code before it comes here.
constexpr size_t kMaxUrlFileBytes = 512;

// The URL text of such a file; nullopt with why in error (naming the file).
std::optional<std::string> ReadUrlFile(const std::string& path, std::string& error);

}  // namespace tolvex
