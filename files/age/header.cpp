#include "files/age/header.h"

#include "files/age/base64.h"

namespace tolvex::age {
namespace {
constexpr size_t kColumns = 64;
constexpr size_t kMacSize = 32;

bool IsArgument(std::string_view arg) {
  if (arg.empty()) return false;
  for (char c : arg)
    if (c < 33 || c > 126) return false;
  return true;
}

// Splits "a b c" at single spaces; an empty part (two spaces, a space at
// either end) fails the argument check later.
std::vector<std::string> Split(std::string_view text) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (;;) {
    const size_t space = text.find(' ', at);
    parts.emplace_back(text.substr(at, space == std::string_view::npos ? space : space - at));
    if (space == std::string_view::npos) break;
    at = space + 1;
  }
  return parts;
}

// The next line without its LF; nullopt at the end of the input or when
// the line has no LF.
std::optional<std::string_view> NextLine(std::string_view file, size_t& at) {
  const size_t nl = file.find('\n', at);
  if (nl == std::string_view::npos) return std::nullopt;
  std::string_view line = file.substr(at, nl - at);
  at = nl + 1;
  return line;
}

}  // namespace

std::string HeaderWithoutMac(const std::vector<Stanza>& stanzas) {
  std::string out = std::string(kVersionLine) + "\n";
  for (const Stanza& s : stanzas) {
    out += "-> " + s.type;
    for (const std::string& a : s.args) out += " " + a;
    out += "\n";
    const std::string body = Base64(s.body);
    size_t at = 0;
    for (; body.size() - at >= kColumns; at += kColumns) out += body.substr(at, kColumns) + "\n";
    out += body.substr(at) + "\n";  // shorter than a full line, maybe empty
  }
  return out + "---";
}

std::optional<ParsedHeader> ParseHeader(std::string_view file, std::string& error,
                                        bool& unsupported) {
  unsupported = false;
  size_t at = 0;
  const auto version = NextLine(file, at);
  if (!version || *version != kVersionLine) {
    unsupported = version && version->substr(0, 19) == "age-encryption.org/";
    error = unsupported ? "another version of the age format" : "not an age file";
    return std::nullopt;
  }
  error = "the header is damaged";
  ParsedHeader h;
  for (;;) {
    const size_t line_at = at;
    const auto line = NextLine(file, at);
    if (!line) return std::nullopt;
    if (line->substr(0, 4) == "--- ") {
      const auto mac = FromBase64(line->substr(4));
      if (!mac || mac->size() != kMacSize) return std::nullopt;
      h.mac = *mac;
      h.mac_input = std::string(file.substr(0, line_at + 3));
      h.payload_at = at;
      break;
    }
    if (line->substr(0, 3) != "-> ") return std::nullopt;
    const std::vector<std::string> parts = Split(line->substr(3));
    for (const std::string& p : parts)
      if (!IsArgument(p)) return std::nullopt;
    Stanza s;
    s.type = parts.front();
    s.args.assign(parts.begin() + 1, parts.end());
    // Full lines until a shorter one, which may be empty.
    std::string body;
    for (;;) {
      const auto b = NextLine(file, at);
      if (!b || b->size() > kColumns) return std::nullopt;
      body += *b;
      if (b->size() < kColumns) break;
    }
    const auto bytes = FromBase64(body);
    if (!bytes) return std::nullopt;
    s.body = *bytes;
    h.stanzas.push_back(std::move(s));
  }
  if (h.stanzas.empty()) return std::nullopt;
  error.clear();
  return h;
}

}  // namespace tolvex::age
