/*
 * Derives an enrolled finger's three template blocks from the reader's serial and the finger
 * number, and parses finger lists. Seed hashes the text "serial:finger", and Next draws 64-bit
 * values from it, each split into 16 hex digits until a block holds 256. Enrol stores those blocks
 * in the finger's record. ParseFingerList splits its text at commas, and each part is one number
 * or a lo-hi range.
 */
#include "emulator/enrolment.h"

#include <cstdint>

namespace tolvex::emu {
namespace {

// SplitMix64: a well-spread stream from one seed; no secret in it.
uint64_t Next(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// FNV-1a over the text, as the stream's seed.
uint64_t Seed(const std::string& text) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001B3ull;
  return h;
}

// At most four digits, so stoi cannot overflow; "0" and "1001" pass the digit check but fail the
// range.
std::optional<int> Finger(const std::string& text) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const int n = std::stoi(text);
  if (n < 1 || n > 1000) return std::nullopt;
  return n;
}

}  // namespace

std::array<std::string, 3> EnrolledBlocks(const std::string& serial, int finger) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The colon keeps seeds apart: serial "AB1" finger 23 hashes "AB1:23", while serial "AB12"
  // finger 3 hashes "AB12:3".
  uint64_t state = Seed(serial + ":" + std::to_string(finger));
  std::array<std::string, 3> blocks;
  for (std::string& block : blocks) {
    while (block.size() < 256) {
      const uint64_t v = Next(state);
      // Each value yields 16 digits, so a block takes exactly 16 values.
      for (int shift = 60; shift >= 0 && block.size() < 256; shift -= 4)
        block.push_back(kHex[(v >> shift) & 0xF]);
    }
    // One fixed digit keeps even an unlucky stream from reading as blank.
    block[0] = 'A';
  }
  return blocks;
}

void Enrol(ReaderState& state, int finger) {
  // A number beyond the records the reader has is ignored, not an error.
  if (finger < 1 || size_t(finger) > state.records.size()) return;
  FingerRecord& r = state.records[size_t(finger - 1)];
  r.enrolled = true;
  r.blocks = EnrolledBlocks(state.serial, finger);
}

std::optional<std::vector<int>> ParseFingerList(const std::string& text) {
  std::vector<int> out;
  size_t start = 0;
  // The <= lets an empty text yield one empty part, which Finger rejects, so "" gives nullopt, as
  // does "1,".
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const std::string part =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const size_t dash = part.find('-');
    const auto lo = Finger(part.substr(0, dash));
    const auto hi = dash == std::string::npos ? lo : Finger(part.substr(dash + 1));
    // A reversed range such as "5-3" fails the whole list; "20-22" adds 20, 21 and 22, and repeats
    // like "1,1" are kept twice.
    if (!lo || !hi || *hi < *lo) return std::nullopt;
    for (int n = *lo; n <= *hi; ++n) out.push_back(n);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace tolvex::emu
