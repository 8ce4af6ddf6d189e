#include "files/age/file_key.h"

#include <sodium.h>

namespace tolvex::age {
namespace {
const uint8_t kZeroNonce[crypto_aead_chacha20poly1305_ietf_NPUBBYTES] = {};
}

std::vector<uint8_t> WrapFileKey(const Secret& key, const Secret& file_key) {
  std::vector<uint8_t> body(file_key.size() + crypto_aead_chacha20poly1305_ietf_ABYTES);
  crypto_aead_chacha20poly1305_ietf_encrypt(body.data(), nullptr, file_key.data(), file_key.size(),
                                            nullptr, 0, nullptr, kZeroNonce, key.data());
  return body;
}

Unwrap UnwrapFileKey(const Secret& key, const std::vector<uint8_t>& body, Secret& file_key) {
  // The length is checked before anything is decrypted: a longer key is a
  // broken file, not one for someone else.
  if (body.size() != kFileKeySize + crypto_aead_chacha20poly1305_ietf_ABYTES)
    return Unwrap::Malformed;
  Secret out(kFileKeySize);
  if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), nullptr, nullptr, body.data(),
                                                body.size(), nullptr, 0, kZeroNonce,
                                                key.data()) != 0)
    return Unwrap::NotMine;
  file_key = std::move(out);
  return Unwrap::FileKey;
}

}  // namespace tolvex::age
