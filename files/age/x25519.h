#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "files/age/file_key.h"
#include "files/age/header.h"
#include "files/age/secret.h"

namespace tolvex::age {

// An "age1…" public key: whom a file is encrypted to.
struct X25519Recipient {
  std::array<uint8_t, 32> key{};
};
std::optional<X25519Recipient> ParseRecipient(const std::string& text);
std::string RecipientText(const X25519Recipient& r);

// An "AGE-SECRET-KEY-1…" key: who can open such a file. The secret is
// wiped when the identity goes.
class X25519Identity {
 public:
  static std::optional<X25519Identity> Parse(const std::string& text);
  static X25519Identity Generate();
  X25519Recipient Recipient() const;
  // The key as age-keygen writes it; for tests and key files only.
  std::string SecretText() const;
  const Secret& secret() const { return secret_; }

 private:
  Secret secret_;
};

// "-> X25519 <ephemeral share>" with the file key sealed under a key
// derived from the shared secret, the share and the recipient. nullopt
// for a key of low order, which would make a file anyone could open.
std::optional<Stanza> WrapX25519(const Secret& file_key, const X25519Recipient& to);
// Stanzas of another type are NotMine.
Unwrap UnwrapX25519(const Stanza& stanza, const X25519Identity& identity, Secret& file_key);

}  // namespace tolvex::age
