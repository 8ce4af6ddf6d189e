#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files/age/secret.h"

namespace tolvex::age {

// The payload: ChaCha20-Poly1305 over chunks of 64 KiB, each sealed with a
// nonce of an 11-byte big-endian counter and a last-chunk flag, so that
// chunks can be neither reordered, dropped nor cut off unnoticed.
inline constexpr size_t kChunkSize = 64 * 1024;
inline constexpr size_t kTagSize = 16;
inline constexpr size_t kPayloadNonceSize = 16;

// Encrypts as the plaintext comes; a chunk leaves only when it is full, the
// last one at Finish(). What is still held is wiped.
class StreamWriter {
 public:
  explicit StreamWriter(Secret key) : key_(std::move(key)) {}
  std::string Add(std::string_view plain);
  std::string Finish();

 private:
  std::string Seal(bool last);
  Secret key_;
  Secret pending_;
  uint64_t counter_ = 0;
};

enum class StreamFailure { None, Truncated, Altered };

// The whole plaintext, or nullopt with why: the payload ends before its
// last chunk (Truncated), or a chunk does not authenticate, follows the last
// one, or is empty where it may not be (Altered).
std::optional<Secret> DecryptStream(const Secret& key, std::string_view payload,
                                    StreamFailure& failure);

}  // namespace tolvex::age
