#pragma once
#include <optional>
#include <string>

#include "files/age/header.h"
#include "files/age/secret.h"

namespace tolvex::age {

// The random key of one file, wrapped for each recipient in the header.
inline constexpr size_t kFileKeySize = 16;

// What became of one stanza tried with one key: its file key, not for this
// key (another recipient, a wrong passphrase), or a stanza that breaks the
// format's rules, which makes the whole file unusable.
enum class Unwrap { FileKey, NotMine, Malformed };

// Seals the file key with ChaCha20-Poly1305 under key and the all-zero
// nonce (each wrapping key is used once), and opens it again.
std::vector<uint8_t> WrapFileKey(const Secret& key, const Secret& file_key);
Unwrap UnwrapFileKey(const Secret& key, const std::vector<uint8_t>& body, Secret& file_key);

}  // namespace tolvex::age
