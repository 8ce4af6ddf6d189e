/*
 * Formats a TraceEntry as one trace line, escaping every byte that is blank, non-printable or a
 * backslash, so the fields stay split by single spaces.
 */
#include "emulator/pty/trace_line.h"

#include <cstdio>

namespace tolvex::emu {

std::string TraceLine(const TraceEntry& entry, unsigned baud) {
  std::string line = std::to_string(entry.at_us / 1000) + " ";
  if (entry.command.empty()) line += "-";
  for (char c : entry.command) {
    const auto u = static_cast<unsigned char>(c);
    // The backslash is escaped too, so a literal backslash cannot be read as the start of an
    // escape.
    if (u > ' ' && u < 0x7F && c != '\\') {
      line += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      line += hex;
    }
  }
  line += entry.answered ? " yes" : " no";
  if (!entry.checksum_ok) line += " bad-pair";
  if (baud) line += " baud=" + std::to_string(baud);
  return line;
}

}  // namespace tolvex::emu
