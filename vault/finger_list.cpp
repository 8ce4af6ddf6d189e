/*
 * Writes finger numbers as comma-joined text and reads such text back.
 */
#include "vault/finger_list.h"

#include <sstream>

namespace tolvex::vault {

std::string JoinFingerList(const std::vector<int>& numbers) {
  std::string text;
  for (int n : numbers) text += (text.empty() ? "" : ",") + std::to_string(n);
  return text;
}

std::vector<int> SplitFingerList(const std::string& text) {
  std::vector<int> out;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) {
    // Four digits at most keeps stoi from overflowing; empty parts, as from ",,", and signed or
    // spaced ones are skipped.
    if (part.empty() || part.size() > 4 ||
        part.find_first_not_of("0123456789") != std::string::npos)
      continue;
    out.push_back(std::stoi(part));
  }
  return out;
}

}  // namespace tolvex::vault
