/*
 * Bech32Encode lowercases the prefix, regroups the data bytes into 5-bit values, computes a
 * checksum over the expanded prefix, those values and six zeros, and writes prefix, '1', the
 * values and six checksum characters. Bech32Decode takes only printable text of one case and
 * splits it at the last '1'. It maps each character back to its value and requires the checksum
 * over everything to come out as 1. It then drops the six checksum values and regroups the rest
 * into bytes, refusing leftover bits that are not zero.
 */
#include "files/age/bech32.h"

#include <array>
#include <cctype>

namespace tolvex::age {
namespace {

constexpr char kAlphabet[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

uint32_t Polymod(const std::vector<uint8_t>& values) {
  constexpr std::array<uint32_t, 5> kGenerator = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd,
                                                  0x2a1462b3};
  uint32_t chk = 1;
  for (uint8_t v : values) {
    // The five bits shifted out of the 30-bit state pick which generator values are folded back
    // in, so chk never grows past 30 bits.
    const uint32_t top = chk >> 25;
    chk = (chk & 0x1ffffff) << 5 ^ v;
    for (size_t i = 0; i < 5; ++i)
      if ((top >> i) & 1) chk ^= kGenerator[i];
  }
  return chk;
}

// High three bits of each prefix character, a zero, then the low five bits, so the prefix is bound
// into the checksum.
std::vector<uint8_t> HrpExpanded(const std::string& hrp) {
  std::vector<uint8_t> out;
  for (char c : hrp) out.push_back(uint8_t(c) >> 5);
  out.push_back(0);
  for (char c : hrp) out.push_back(uint8_t(c) & 31);
  return out;
}

// Regroups bits; from 8 to 5 pads the last group, from 5 to 8 refuses
// leftover bits that are not zero or make a whole group.
std::optional<std::vector<uint8_t>> Regroup(const std::vector<uint8_t>& in, int from, int to,
                                            bool pad) {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int bits = 0;
  const uint32_t mask = (1u << to) - 1;
  for (uint8_t v : in) {
    acc = acc << from | v;
    bits += from;
    while (bits >= to) {
      bits -= to;
      out.push_back(uint8_t(acc >> bits & mask));
    }
  }
  if (pad) {
    if (bits) out.push_back(uint8_t(acc << (to - bits) & mask));
  } else if (bits >= from || (acc << (to - bits) & mask)) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::string Bech32Encode(const std::string& hrp, const std::vector<uint8_t>& data) {
  std::string lower;
  for (char c : hrp) lower += char(std::tolower(uint8_t(c)));
  // Padding never fails, so the dereference holds.
  const std::vector<uint8_t> five = *Regroup(data, 8, 5, true);
  std::vector<uint8_t> values = HrpExpanded(lower);
  values.insert(values.end(), five.begin(), five.end());
  values.insert(values.end(), 6, 0);
  // XOR with 1 makes Polymod over the prefix, values and checksum come out as 1, which
  // Bech32Decode checks.
  const uint32_t checksum = Polymod(values) ^ 1;
  std::string out = lower + "1";
  for (uint8_t v : five) out += kAlphabet[v];
  for (int i = 0; i < 6; ++i) out += kAlphabet[(checksum >> (5 * (5 - i))) & 31];
  return out;
}

std::optional<Bech32> Bech32Decode(const std::string& text) {
  bool lower = false, upper = false;
  for (char c : text) {
    if (c < 33 || c > 126) return std::nullopt;
    lower |= std::islower(uint8_t(c)) != 0;
    upper |= std::isupper(uint8_t(c)) != 0;
  }
  if (lower && upper) return std::nullopt;
  const size_t separator = text.rfind('1');
  // The last '1' is taken because the prefix may itself hold '1'; at least six characters must
  // follow it for the checksum.
  if (separator == std::string::npos || separator == 0 || separator + 7 > text.size())
    return std::nullopt;
  Bech32 out;
  for (size_t i = 0; i < separator; ++i) out.hrp += char(std::tolower(uint8_t(text[i])));
  std::vector<uint8_t> values = HrpExpanded(out.hrp);
  std::vector<uint8_t> five;
  for (size_t i = separator + 1; i < text.size(); ++i) {
    const char c = char(std::tolower(uint8_t(text[i])));
    const char* at = std::char_traits<char>::find(kAlphabet, 32, c);
    if (!at) return std::nullopt;
    five.push_back(uint8_t(at - kAlphabet));
  }
  values.insert(values.end(), five.begin(), five.end());
  if (Polymod(values) != 1) return std::nullopt;
  // The six checksum values are dropped before regrouping.
  five.resize(five.size() - 6);
  auto data = Regroup(five, 5, 8, false);
  if (!data) return std::nullopt;
  out.data = std::move(*data);
  return out;
}

}  // namespace tolvex::age
