/*
 * WrapScrypt draws a random 16-byte salt, puts it in unpadded base64 with log_n into the stanza,
 * and seals the file key under a key derived from the passphrase. UnwrapScrypt checks the type,
 * argument count, salt size, log_n range and body length before running scrypt. A malformed stanza
 * therefore costs no derivation work.
 */
#include "files/age/scrypt.h"

#include <sodium.h>

#include "files/age/base64.h"

namespace tolvex::age {
namespace {
constexpr size_t kSaltSize = 16;
constexpr char kLabel[] = "age-encryption.org/v1/scrypt";

// scrypt with r = 8 and p = 1, as the format fixes them; the low-level
// libsodium call, which takes N itself rather than a budget.
std::optional<Secret> Derive(const Secret& passphrase, const uint8_t* salt, int log_n) {
  // The label goes in without its terminating NUL, followed by the raw salt bytes.
  std::vector<uint8_t> labelled(kLabel, kLabel + sizeof kLabel - 1);
  labelled.insert(labelled.end(), salt, salt + kSaltSize);
  Secret key(32);
  if (crypto_pwhash_scryptsalsa208sha256_ll(passphrase.data(), passphrase.size(), labelled.data(),
                                            labelled.size(), uint64_t(1) << log_n, 8, 1, key.data(),
                                            key.size()) != 0)
    return std::nullopt;
  return key;
}

// "1".."22" without sign, leading zeros or anything else.
std::optional<int> LogN(const std::string& text) {
  // A first digit of 1–9 excludes "0" and leading zeros; two digits allow up to 99, and the caller
  // applies kMaxScryptLogN.
  if (text.empty() || text.size() > 2 || text[0] < '1' || text[0] > '9') return std::nullopt;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}
}  // namespace

std::optional<Stanza> WrapScrypt(const Secret& file_key, const Secret& passphrase, int log_n) {
  uint8_t salt[kSaltSize];
  randombytes_buf(salt, sizeof salt);
  Stanza s;
  s.type = kScryptType;
  s.args = {Base64(salt, sizeof salt), std::to_string(log_n)};
  const auto key = Derive(passphrase, salt, log_n);
  if (!key) return std::nullopt;
  s.body = WrapFileKey(*key, file_key);
  return s;
}

Unwrap UnwrapScrypt(const Stanza& stanza, const Secret& passphrase, Secret& file_key) {
  // Another type belongs to some other recipient, not to this passphrase.
  if (stanza.type != kScryptType) return Unwrap::NotMine;
  if (stanza.args.size() != 2) return Unwrap::Malformed;
  const auto salt = FromBase64(stanza.args[0]);
  const auto log_n = LogN(stanza.args[1]);
  // The body must be the 16-byte file key plus its 16-byte tag, checked here so no scrypt run is
  // wasted.
  if (!salt || salt->size() != kSaltSize || !log_n || *log_n > kMaxScryptLogN ||
      stanza.body.size() != kFileKeySize + 16)
    return Unwrap::Malformed;
  const auto key = Derive(passphrase, salt->data(), *log_n);
  // A derivation that cannot run is reported as Malformed, which makes the whole file unusable.
  if (!key) return Unwrap::Malformed;
  return UnwrapFileKey(*key, stanza.body, file_key);
}

}  // namespace tolvex::age
