#include "files/age/stream.h"

#include <sodium.h>

#include <algorithm>
#include <array>

namespace tolvex::age {
namespace {

std::array<uint8_t, crypto_aead_chacha20poly1305_ietf_NPUBBYTES> Nonce(uint64_t counter,
                                                                       bool last) {
  std::array<uint8_t, crypto_aead_chacha20poly1305_ietf_NPUBBYTES> nonce{};
  for (int i = 0; i < 8; ++i) nonce[10 - i] = uint8_t(counter >> (8 * i));
  nonce[11] = last ? 1 : 0;
  return nonce;
}

}  // namespace

std::string StreamWriter::Seal(bool last) {
  const size_t n = std::min(pending_.size(), kChunkSize);
  std::string out(n + kTagSize, '\0');
  const auto nonce = Nonce(counter_++, last);
  unsigned long long written = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(reinterpret_cast<uint8_t*>(out.data()), &written,
                                            pending_.data(), n, nullptr, 0, nullptr, nonce.data(),
                                            key_.data());
  // What is left moves to the front; the sealed plaintext is wiped.
  Secret rest(pending_.data() + n, pending_.size() - n);
  pending_ = std::move(rest);
  return out;
}

std::string StreamWriter::Add(std::string_view plain) {
  std::string out;
  pending_.Append(reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
  // A full chunk is held back until more comes: only the last chunk may be
  // full and flagged last, and that is not known yet.
  while (pending_.size() > kChunkSize) out += Seal(false);
  return out;
}

std::string StreamWriter::Finish() {
  return Seal(true);
}

std::optional<Secret> DecryptStream(const Secret& key, std::string_view payload,
                                    StreamFailure& failure) {
  failure = StreamFailure::None;
  Secret plain;
  uint64_t counter = 0;
  for (size_t at = 0;;) {
    const size_t left = payload.size() - at;
    if (left < kTagSize) {
      failure = StreamFailure::Truncated;
      return std::nullopt;
    }
    // A chunk shorter than a full one can only be the last; a full one may
    // be either, and is tried as the last when nothing follows it.
    const size_t n = std::min(left, kChunkSize + kTagSize);
    const bool last = n == left;
    Secret chunk(n - kTagSize);
    const auto nonce = Nonce(counter++, last);
    const auto* in = reinterpret_cast<const uint8_t*>(payload.data() + at);
    if (crypto_aead_chacha20poly1305_ietf_decrypt(chunk.data(), nullptr, nullptr, in, n, nullptr, 0,
                                                  nonce.data(), key.data()) != 0) {
      // A full chunk with nothing after it that opens only as a middle
      // chunk: the rest of the file is missing.
      if (last && n == kChunkSize + kTagSize &&
          crypto_aead_chacha20poly1305_ietf_decrypt(chunk.data(), nullptr, nullptr, in, n, nullptr,
                                                    0, Nonce(counter - 1, false).data(),
                                                    key.data()) == 0) {
        failure = StreamFailure::Truncated;
        return std::nullopt;
      }
      failure = StreamFailure::Altered;
      return std::nullopt;
    }
    // The last chunk is empty only when it is the only one.
    if (last && chunk.empty() && counter > 1) {
      failure = StreamFailure::Altered;
      return std::nullopt;
    }
    plain.Append(chunk.data(), chunk.size());
    at += n;
    if (last) return plain;
  }
}

}  // namespace tolvex::age
