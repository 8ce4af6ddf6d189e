/*
 * Both readers pass each key line to a parser callback and collect what it returns. EachKeyLine
 * splits the text at LF, drops a trailing CR, and skips empty and '#' lines. It stops at the first
 * line the callback refuses and prefixes that line's number to the callback's error.
 */
#include "files/age/key_files.h"

#include <sodium.h>

namespace tolvex::age {
namespace {

// Calls take(line) for each key line; false from it stops with the line's
// number in error.
template <typename Take>
bool EachKeyLine(std::string_view text, std::string& error, Take take) {
  size_t at = 0;
  int number = 0;
  bool any = false;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    // A last line without LF is still read; at then passes the end and the loop stops.
    if (nl == std::string_view::npos) nl = text.size();
    std::string line(text.substr(at, nl - at));
    at = nl + 1;
    // Skipped lines are counted too, so the number matches the line in the file.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const bool taken = take(line);
    // The copy is wiped because it may hold a secret key.
    sodium_memzero(line.data(), line.size());
    if (!taken) {
      error = "line " + std::to_string(number) + ": " + error;
      return false;
    }
    any = true;
  }
  // Text with only blank or comment lines fails.
  if (!any) error = "holds no key";
  return any;
}

}  // namespace

std::optional<std::vector<X25519Identity>> ReadIdentities(std::string_view text,
                                                          std::string& error) {
  std::vector<X25519Identity> out;
  const bool ok = EachKeyLine(text, error, [&](const std::string& line) {
    auto id = X25519Identity::Parse(line);
    if (!id) {
      // The line itself is never shown: it may be a damaged secret key.
      error = line.rfind("AGE-SECRET-KEY-1", 0) == 0
                  ? "the secret key does not decode (its checksum is wrong)"
                  : "not an age identity (AGE-SECRET-KEY-1…); only X25519 identities are taken";
      return false;
    }
    out.push_back(std::move(*id));
    return true;
  });
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::vector<X25519Recipient>> ReadRecipients(std::string_view text,
                                                           std::string& error) {
  std::vector<X25519Recipient> out;
  const bool ok = EachKeyLine(text, error, [&](const std::string& line) {
    const auto r = ParseRecipient(line);
    if (!r) {
      error = "not an age recipient (age1…)";
      return false;
    }
    out.push_back(*r);
    return true;
  });
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace tolvex::age
