/*
 * Carries out one control line against a running emulator. The line is trimmed and split at its
 * first space into a command name and a trimmed argument, and the name picks an entry in a table
 * of commands. card and key queue reports, which the reader's F command later hands out one at a
 * time. fault adds to the fault list, and nofaults clears it. Every result is one line of text,
 * and only quit sets the quit flag.
 */
#include "emulator/pty/control.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>

#include "emulator/pty/fault_text.h"

namespace tolvex::emu {
namespace {

// Every byte at or below space counts as blank, control characters included; an all-blank line
// trims to "".
std::string Trim(const std::string& text) {
  size_t a = 0, b = text.size();
  while (a < b && static_cast<unsigned char>(text[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(text[b - 1]) <= ' ') --b;
  return text.substr(a, b - a);
}

ControlResult Card(ReaderEmulator& reader, const std::string& arg) {
  const bool hex = !arg.empty() && arg.size() <= 8 &&
                   std::all_of(arg.begin(), arg.end(),
                               [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  if (!hex) return {"error: card takes 1 to 8 hex digits", false};
  // Left-padded to eight digits and upper-cased: "1a2" is queued as "000001A2". It has no leading
  // K, so the F reply puts "C" in front of it.
  std::string id = std::string(8 - arg.size(), '0') + arg;
  for (char& c : id) c = char(std::toupper(static_cast<unsigned char>(c)));
  reader.state.reports.push_back(id);
  return {"queued card " + id + " (" + std::to_string(reader.state.reports.size()) + " waiting)",
          false};
}

ControlResult Key(ReaderEmulator& reader, const std::string& arg) {
  if (arg.empty()) return {"error: key takes a text", false};
  // The K marks key text. No card ID can start with it, because K is not a hex digit.
  reader.state.reports.push_back("K" + arg);
  return {"queued key " + arg + " (" + std::to_string(reader.state.reports.size()) + " waiting)",
          false};
}

ControlResult AddFault(ReaderEmulator& reader, const std::string& arg) {
  std::string error;
  const auto fault = ParseFaultText(arg, error);
  if (!fault) return {"error: " + error, false};
  // New faults join the ones already set; nothing here replaces or merges them.
  reader.faults.push_back(*fault);
  return {"fault " + arg + " added (" + std::to_string(reader.faults.size()) + " in all)", false};
}

struct Command {
  const char* name;
  std::function<ControlResult(ReaderEmulator&, const std::string&)> run;
};

const Command kCommands[] = {
    {"card", Card},
    {"key", Key},
    {"fault", AddFault},
    {"nofaults",
     [](ReaderEmulator& r, const std::string&) {
       r.SetFaults({});
       return ControlResult{"faults removed", false};
     }},
    {"state",
     [](ReaderEmulator& r, const std::string&) {
       return ControlResult{DescribeState(r), false};
     }},
    {"quit",
     [](ReaderEmulator&, const std::string&) {
       return ControlResult{"bye", true};
     }},
};

}  // namespace

ControlResult RunControlLine(ReaderEmulator& reader, const std::string& line) {
  const std::string text = Trim(line);
  const size_t space = text.find(' ');
  // With no space, substr up to npos takes the whole text as the name.
  const std::string name = text.substr(0, space);
  const std::string arg = space == std::string::npos ? "" : Trim(text.substr(space + 1));
  for (const Command& c : kCommands) {
    // Exact, case-sensitive match.
    if (name == c.name) return c.run(reader, arg);
  }
  // An empty line reaches here, and the answer names it as ''.
  return {"error: unknown control '" + name + "' (card, key, fault, nofaults, state, quit)", false};
}

std::string DescribeState(const ReaderEmulator& reader) {
  const ReaderState& s = reader.state;
  const auto enrolled = std::count_if(s.records.begin(), s.records.end(),
                                      [](const FingerRecord& r) { return r.enrolled; });
  char address[8];
  // Two digits, so address 7 shows as "07".
  std::snprintf(address, sizeof address, "%02d", s.address);
  return "state serial=" + s.serial + " address=" + address + " version=" + s.version +
         " mode=" + std::to_string(s.mode) + std::to_string(s.wiegand) + std::to_string(s.rs485) +
         " settings=" + std::to_string(s.settings_index) + " (" + reader.Settings().ToText() +
         ") enrolled=" + std::to_string(enrolled) + " waiting=" + std::to_string(s.reports.size()) +
         " faults=" + std::to_string(reader.faults.size());
}

}  // namespace tolvex::emu
