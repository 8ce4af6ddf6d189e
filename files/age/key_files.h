#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/age/x25519.h"

namespace tolvex::age {

// The files users keep keys in, read as age itself reads them: one key a
// line, empty lines and lines starting with '#' left out. error names the
// first line that is not a key (without showing a secret).

// An identity file, as age-keygen writes it: AGE-SECRET-KEY-1… lines.
std::optional<std::vector<X25519Identity>> ReadIdentities(std::string_view text,
                                                          std::string& error);
// A recipients file (age -R): age1… lines.
std::optional<std::vector<X25519Recipient>> ReadRecipients(std::string_view text,
                                                           std::string& error);

}  // namespace tolvex::age
