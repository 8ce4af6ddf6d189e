/*
 * Parses and prints the four-field mode text: the text is split at commas, each part trimmed, each
 * number checked against its range and the parity letter, lower-cased, against n, e, o, m and s.
 */
#include "platform/line_settings.h"

#include <cctype>
#include <sstream>
#include <vector>

namespace tolvex {
namespace {

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, ',')) {
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.front())))
      part.erase(0, 1);
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back()))) part.pop_back();
    parts.push_back(part);
  }
  return parts;
}

std::optional<unsigned> Number(const std::string& s, unsigned lo, unsigned hi) {
  // At most seven digits keep v below 10,000,000, so the sum cannot overflow unsigned before the
  // range check.
  if (s.empty() || s.size() > 7) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    v = v * 10 + unsigned(c - '0');
  }
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

}  // namespace

std::string LineSettings::ToText() const {
  return std::to_string(baud) + "," + parity + "," + std::to_string(data_bits) + "," +
         std::to_string(stop_bits);
}

std::optional<LineSettings> ParseLineSettings(const std::string& text) {
  const auto parts = SplitCommas(text);
  // The parity field must be exactly one character; " 19200 , E ,8,1" passes after trimming and
  // yields parity 'e', which ToText writes back as "19200,e,8,1".
  if (parts.size() != 4 || parts[1].size() != 1) return std::nullopt;
  LineSettings s;
  const auto baud = Number(parts[0], 50, 4000000);
  const auto data = Number(parts[2], 5, 8);
  const auto stop = Number(parts[3], 1, 2);
  const char parity = char(std::tolower(static_cast<unsigned char>(parts[1][0])));
  // Nothing is stored unless every field has passed, so a bad text yields nullopt and no partial
  // settings.
  if (!baud || !data || !stop) return std::nullopt;
  if (std::string("neoms").find(parity) == std::string::npos) return std::nullopt;
  s.baud = *baud;
  s.parity = parity;
  s.data_bits = *data;
  s.stop_bits = *stop;
  return s;
}

}  // namespace tolvex
