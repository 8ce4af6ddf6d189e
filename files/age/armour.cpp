/*
 * Writes and reads the armoured form: base64 text of the binary file, 64 columns to a line,
 * between begin and end marker lines. ArmourWriter buffers bytes until a full 48-byte line can go
 * out and flushes the rest at End. Dearmour checks the markers and the shape of each line strictly
 * before it decodes.
 */
#include "files/age/armour.h"

#include <vector>

#include "files/age/base64.h"

namespace tolvex::age {
namespace {
constexpr size_t kLineBytes = 48;  // 64 base64 columns
constexpr size_t kColumns = 64;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
}  // namespace

bool LooksArmoured(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  return text.substr(i, kArmourBegin.size()) == kArmourBegin;
}

std::string ArmourWriter::Add(std::string_view binary) {
  pending_.append(binary);
  std::string out;
  size_t at = 0;
  // For example, 100 pending bytes give two 64-column lines and keep 4 bytes for the next call.
  for (; pending_.size() - at >= kLineBytes; at += kLineBytes)
    out += Base64(reinterpret_cast<const uint8_t*>(pending_.data() + at), kLineBytes, true) + "\n";
  pending_.erase(0, at);
  return out;
}

std::string ArmourWriter::End() {
  std::string out;
  if (!pending_.empty())
    out = Base64(reinterpret_cast<const uint8_t*>(pending_.data()), pending_.size(), true) + "\n";
  pending_.clear();
  return out + std::string(kArmourEnd) + "\n";
}

std::optional<std::string> Dearmour(std::string_view text, std::string& error) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  text = text.substr(begin, end - begin);
  // Lines, each without its LF or CRLF.
  std::vector<std::string_view> lines;
  // The <= gives an empty text one empty line, which then fails the two-line check.
  for (size_t at = 0; at <= text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(at, nl - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    at = nl + 1;
  }
  error = "the armour is damaged";
  if (lines.size() < 2 || lines.front() != kArmourBegin || lines.back() != kArmourEnd)
    return std::nullopt;
  std::string binary;
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string_view line = lines[i];
    // The last line is the one before the end marker, and only that line may be short or padded.
    const bool last = i + 2 == lines.size();
    // Every line but the last is full; the last is not empty.
    if (line.empty() || line.size() > kColumns || (!last && line.size() != kColumns))
      return std::nullopt;
    // Padding only at the very end.
    if (!last && line.find('=') != std::string_view::npos) return std::nullopt;
    const auto bytes = FromBase64(line, true);
    if (!bytes) return std::nullopt;
    binary.append(bytes->begin(), bytes->end());
  }
  error.clear();
  return binary;
}

}  // namespace tolvex::age
