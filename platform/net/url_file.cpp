#include "platform/net/url_file.h"

#include <fstream>

#include "platform/net/device_url.h"

namespace tolvex {

std::optional<std::string> ReadUrlFile(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + " cannot be read";
    return std::nullopt;
  }
  std::string text(kMaxUrlFileBytes + 1, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  text.resize(size_t(in.gcount()));
  if (text.size() > kMaxUrlFileBytes) {
    error = path + " is longer than " + std::to_string(kMaxUrlFileBytes) + " bytes";
    return std::nullopt;
  }
  // One line: a final newline (LF or CR LF) is allowed, nothing after it.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x21 || u > 0x7E) {
      error = path + " must hold one line with a URL and nothing else";
      return std::nullopt;
    }
  }
  std::string why;
  if (!ParseDeviceUrl(text, why)) {
    error = path + ": " + why;
    return std::nullopt;
  }
  return text;
}

}  // namespace tolvex
