// libsodium 1.0.18 (Debian 12's) has no HKDF of its own: HKDF is composed
// here from libsodium's HMAC-SHA-256 in its two documented steps, extract
// and expand. Nothing else of the hash or the MAC is written out.
#include "files/age/hkdf.h"

#include <sodium.h>

#include <algorithm>

namespace tolvex::age {

Secret Hkdf(const uint8_t* ikm, size_t ikm_size, const uint8_t* salt, size_t salt_size,
            std::string_view info, size_t length) {
  // Extract: PRK = HMAC(salt, IKM). An empty salt is HashLen zero bytes,
  // which HMAC's key padding makes the same as an empty key.
  uint8_t prk[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_state state;
  // libsodium takes no null key, even of length 0.
  static const uint8_t kNoSalt[1] = {0};
  crypto_auth_hmacsha256_init(&state, salt ? salt : kNoSalt, salt_size);
  crypto_auth_hmacsha256_update(&state, ikm, ikm_size);
  crypto_auth_hmacsha256_final(&state, prk);

  // Expand: T(i) = HMAC(PRK, T(i-1) | info | i), concatenated.
  Secret out(length);
  uint8_t block[crypto_auth_hmacsha256_BYTES];
  size_t done = 0;
  for (uint8_t i = 1; done < length; ++i) {
    crypto_auth_hmacsha256_init(&state, prk, sizeof prk);
    if (i > 1) crypto_auth_hmacsha256_update(&state, block, sizeof block);
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const uint8_t*>(info.data()),
                                  info.size());
    crypto_auth_hmacsha256_update(&state, &i, 1);
    crypto_auth_hmacsha256_final(&state, block);
    const size_t n = std::min(sizeof block, length - done);
    std::copy(block, block + n, out.data() + done);
    done += n;
  }
  sodium_memzero(prk, sizeof prk);
  sodium_memzero(block, sizeof block);
  sodium_memzero(&state, sizeof state);
  return out;
}

}  // namespace tolvex::age
