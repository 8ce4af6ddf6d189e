#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::age {

inline constexpr std::string_view kVersionLine = "age-encryption.org/v1";

// One recipient's part of the header: a type, its arguments, and a body
// (the file key wrapped for that recipient).
struct Stanza {
  std::string type;
  std::vector<std::string> args;
  std::vector<uint8_t> body;
};

// The header as text, from the version line to "---" (without the space
// and the MAC that follow): the bytes the MAC is taken over.
std::string HeaderWithoutMac(const std::vector<Stanza>& stanzas);

struct ParsedHeader {
  std::vector<Stanza> stanzas;
  std::string mac_input;     // the header up to and including "---"
  std::vector<uint8_t> mac;  // 32 bytes
  size_t payload_at = 0;     // where the payload starts in the file
};

// Reads the header at the start of a binary file. Only the canonical form
// is taken (LF line ends, bodies in unpadded base64 of full 64-column lines
// ended by a shorter one, arguments of printable characters), so that the
// MAC covers the one way of writing it. error names what is wrong;
// unsupported is set for another version of the format.
std::optional<ParsedHeader> ParseHeader(std::string_view file, std::string& error,
                                        bool& unsupported);

}  // namespace tolvex::age
