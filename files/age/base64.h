#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::age {

// Base64 with the standard alphabet, as the format writes it: without
// padding in the header, with padding in the armour. Decoding accepts only
// the one canonical spelling (unused bits zero, no stray characters), so a
// file has exactly one encoding and an altered one is refused.
std::string Base64(const uint8_t* data, size_t size, bool padded = false);
inline std::string Base64(const std::vector<uint8_t>& bytes, bool padded = false) {
  return Base64(bytes.data(), bytes.size(), padded);
}
std::optional<std::vector<uint8_t>> FromBase64(std::string_view text, bool padded = false);

}  // namespace tolvex::age
