#pragma once
#include <optional>
#include <string>

#include "files/age/file_key.h"
#include "files/age/header.h"
#include "files/age/secret.h"

namespace tolvex::age {

// A passphrase: "-> scrypt <salt> <log2 of the work factor>", the file key
// sealed under scrypt(passphrase, label | salt). Such a stanza must be the
// only one in its header.
inline constexpr char kScryptType[] = "scrypt";
// age's own default: about a second on a desktop, 256 MiB.
inline constexpr int kDefaultScryptLogN = 18;
// Higher ones are refused when opening a file: a hostile file could
// otherwise ask for minutes and gigabytes.
inline constexpr int kMaxScryptLogN = 22;

// nullopt when scrypt cannot run (its memory cannot be had).
std::optional<Stanza> WrapScrypt(const Secret& file_key, const Secret& passphrase, int log_n);
Unwrap UnwrapScrypt(const Stanza& stanza, const Secret& passphrase, Secret& file_key);

}  // namespace tolvex::age
