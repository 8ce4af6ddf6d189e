#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvex::age {

// Bech32 (BIP 173, the original checksum), as keys are written: "age1…"
// for a recipient and "AGE-SECRET-KEY-1…" for an identity. Unlike BIP 173
// there is no limit of 90 characters.
std::string Bech32Encode(const std::string& hrp, const std::vector<uint8_t>& data);

struct Bech32 {
  std::string hrp;  // lower case
  std::vector<uint8_t> data;
};
// nullopt for mixed case, a character outside the alphabet, a bad checksum
// or padding bits that are not zero.
std::optional<Bech32> Bech32Decode(const std::string& text);

}  // namespace tolvex::age
