#pragma once
#include <optional>
#include <string>
#include <vector>

#include "emulator/reader_emulator.h"
#include "platform/line_settings.h"

namespace tolvex::emu::test {

inline const LineSettings k19200e{19200, 'e', 8, 1};

// Everything one reply puts on the line, pieces joined.
inline std::string Joined(const Transmission& t) {
  std::string s;
  for (const auto& piece : t.pieces) s += piece.bytes;
  return s;
}

// Sends one request frame at the given settings; the reply bytes, or nullopt
// when the reader put nothing on the line.
inline std::optional<std::string> Ask(ReaderEmulator& reader, const std::string& text,
                                      const LineSettings& with = k19200e, uint64_t at_us = 0) {
  const std::string frame = ReaderEmulator::RequestFrame(text);
  auto out = reader.Hear(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), with, at_us);
  if (out.empty()) return std::nullopt;
  return Joined(out.front());
}

// True when s is LF, body, the pair of the XOR of LF and body, CR, the pair
// checked digit by digit without the reader's own helpers.
inline bool IsGoodReplyFrame(const std::string& s) {
  if (s.size() < 4 || s.front() != '\n' || s.back() != '\r') return false;
  unsigned x = 0;
  for (size_t i = 0; i + 3 < s.size(); ++i) x ^= uint8_t(s[i]);
  const char* hex = "0123456789ABCDEF";
  return s[s.size() - 3] == hex[x >> 4] && s[s.size() - 2] == hex[x & 15];
}

// Substring at a 1-based position, clipped.
inline std::string At(const std::string& s, size_t pos, size_t len) {
  return pos - 1 < s.size() ? s.substr(pos - 1, len) : "";
}

}  // namespace tolvex::emu::test
