/*
 * Hashes bytes with libsodium's SHA-256 and returns the digest as lower-case hex.
 */
#include "vault/sha256.h"

#include <sodium.h>

namespace tolvex::vault {

std::string Sha256Hex(const std::string& bytes) {
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // 64 digits plus the terminating NUL that sodium_bin2hex writes.
  char hex[2 * sizeof hash + 1];
  sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
  return hex;
}

}  // namespace tolvex::vault
