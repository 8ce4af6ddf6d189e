#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace tolvex {

// A COM<N> entry that names a device server is a plain file holding one
// line with its URL. It is outside input: read up to a small bound, one
// line of printable text, and only the two URL forms are taken (nothing is
// run, no other scheme is followed).
constexpr size_t kMaxUrlFileBytes = 512;

// The URL in a URL file's text (at most kMaxUrlFileBytes + 1 bytes of it,
// so that a longer file is told as such); nullopt with why in error, naming
// the file.
std::optional<std::string> UrlFromFileText(const std::string& path, const std::string& text,
                                           std::string& error);

#ifndef _WIN32
// Opens the file once, without following a link or waiting on a FIFO or a
// device, checks what was opened (a plain file, the user's own, not
// writable by group or others) and reads its URL from that same
// descriptor: a file swapped in after a check by name is never read.
std::optional<std::string> ReadUrlFile(const std::string& path, std::string& error);
#endif

}  // namespace tolvex
