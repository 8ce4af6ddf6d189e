/*
 * Helpers for output: escapes reader bytes as plain text, probes whether a path can be written,
 * and dumps compact JSON lines.
 */
#include "cli/text_out.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace tolvex::cli {

std::string PlainText(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char hex[8];
          // Example: the UTF-8 bytes of é, 0xC3 0xA9, become "\xC3\xA9".
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else {
          out += char(c);
        }
    }
  }
  return out;
}

bool CanWriteFile(const std::string& path) {
  std::error_code ec;
  const bool existed = std::filesystem::exists(path, ec);
  {
    // Append mode opens without truncating, so an existing file keeps its contents.
    std::ofstream probe(path, std::ios::binary | std::ios::app);
    if (!probe) return false;
  }
  // A file that only the probe created is removed again.
  if (!existed) std::filesystem::remove(path, ec);
  return true;
}

std::string JsonLine(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tolvex::cli
