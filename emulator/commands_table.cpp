// The reader's answers, one row per command letter. Every reply body starts
// with the command letter and the reader's own address (positions 2 to 4 of
// the reply); replies that carry data put a comma at position 5 and the data
// from position 6 on; an acknowledgement is the letter, the address and "Y",
// which frames to 8 bytes.
#include <algorithm>
#include <cstdio>

#include "emulator/enrolment.h"
#include "emulator/reader_emulator.h"
#include "emulator/reader_line.h"

namespace tolvex::emu {
namespace {

using Reply = std::optional<std::string>;
using Handler = Reply (*)(ReaderState&, const std::string& args);

bool AllDigits(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string Address(const ReaderState& s) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", std::clamp(s.address, 0, 99));
  return text;
}

std::string Head(char letter, const ReaderState& s) {
  return letter + Address(s) + ",";
}
std::string Ack(char letter, const ReaderState& s) {
  return letter + Address(s) + "Y";
}

// The record of a six-digit finger number 000001..001000 at the start of args.
FingerRecord* Record(ReaderState& s, const std::string& args) {
  if (args.size() < 6 || !AllDigits(args.substr(0, 6))) return nullptr;
  const size_t n = size_t(std::stoi(args.substr(0, 6)));
  if (n < 1 || n > 1000 || n > s.records.size()) return nullptr;
  return &s.records[n - 1];
}

Reply Probe(ReaderState& s, const std::string& args) {
  if (!args.empty()) return std::nullopt;
  return Head('B', s) + s.serial;
}

Reply Version(ReaderState& s, const std::string& args) {
  if (!args.empty()) return std::nullopt;
  return Head('V', s) + s.version;
}

// "I00A" reads the three mode digits; "I00A" + three digits sets them.
Reply Mode(ReaderState& s, const std::string& args) {
  if (args.empty())
    return Head('A', s) + std::to_string(s.mode) + std::to_string(s.wiegand) +
           std::to_string(s.rs485);
  if (args.size() != 3 || !AllDigits(args)) return std::nullopt;
  const int mode = args[0] - '0', wiegand = args[1] - '0', rs485 = args[2] - '0';
  if (mode > 1 || wiegand > 2 || rs485 > 2) return std::nullopt;
  s.mode = mode, s.wiegand = wiegand, s.rs485 = rs485;
  return Ack('A', s);
}

// Serial number and new address; a reader whose serial differs keeps silent,
// so that on a shared line only the named reader answers.
Reply SetAddress(ReaderState& s, const std::string& args) {
  if (args.size() != 10 || args.substr(0, 8) != s.serial) return std::nullopt;
  const std::string id = args.substr(8);
  if (!AllDigits(id) || id == "00") return std::nullopt;
  s.address = std::stoi(id);
  return Ack('C', s);
}

// The caller takes the line settings before this switches them, so the
// acknowledgement still goes out at the old ones.
Reply SetLine(ReaderState& s, const std::string& args) {
  if (args.size() != 1) return std::nullopt;
  const auto index = SettingsIndexForCode(args[0]);
  if (!index) return std::nullopt;
  s.settings_index = *index;
  return Ack('E', s);
}

// Address, mode and line settings are sent separately by the program, and
// the reader keeps no other settings, so this only acknowledges.
Reply FactoryReset(ReaderState& s, const std::string& args) {
  if (args != "00") return std::nullopt;
  return Ack('R', s);
}

// Next queued report: "1" at position 6, then "K" + key text or "C" + card
// ID from position 7; "0" alone when nothing waits (9 bytes in all).
Reply NextReport(ReaderState& s, const std::string& args) {
  if (!args.empty()) return std::nullopt;
  if (s.reports.empty()) return Head('F', s) + "0";
  std::string report = s.reports.front();
  s.reports.pop_front();
  if (report.empty() || report[0] != 'K') report = "C" + report;
  return Head('F', s) + "1" + report;
}

// The reader makes a template of the finger on its glass, as a real one
// does: a record that a backup reads as more than an empty slot.
Reply Enroll(ReaderState& s, const std::string& args) {
  FingerRecord* r = args.size() == 6 ? Record(s, args) : nullptr;
  if (!r) return std::nullopt;
  Enrol(s, std::stoi(args));
  return Ack('M', s);
}

Reply Delete(ReaderState& s, const std::string& args) {
  FingerRecord* r = args.size() == 6 ? Record(s, args) : nullptr;
  if (!r) return std::nullopt;
  *r = FingerRecord{};
  return Ack('N', s);
}

// Read: enrolled digit at 6, finger ID from 7. Write: number, "0", the ID
// stored as sent, whatever its length.
Reply FingerId(ReaderState& s, const std::string& args) {
  FingerRecord* r = Record(s, args);
  if (!r) return std::nullopt;
  if (args.size() == 6) return Head('O', s) + (r->enrolled ? "1" : "0") + r->finger_id;
  if (args[6] != '0') return std::nullopt;
  r->finger_id = args.substr(7);
  return Ack('O', s);
}

// Number, block digit, then a block to store. Digit 0 only opens a read.
// A write of an empty block cannot be told from a read and is answered as one.
Reply TemplateBlock(ReaderState& s, const std::string& args) {
  FingerRecord* r = Record(s, args);
  if (!r || args.size() < 7) return std::nullopt;
  const char digit = args[6];
  const std::string block = args.substr(7);
  if (digit == '0' && block.empty()) return Ack('P', s);
  if (digit < '1' || digit > '3') return std::nullopt;
  std::string& kept = r->blocks[size_t(digit - '1')];
  if (block.empty()) return Head('P', s) + kept;
  kept = block;
  return Ack('P', s);
}

// "0" opens a template transfer, "1" closes it.
Reply TemplateSession(ReaderState& s, const std::string& args) {
  if (args != "0" && args != "1") return std::nullopt;
  return Ack('L', s);
}

struct CommandRow {
  char letter;
  Handler answer;
};

constexpr CommandRow kCommands[] = {
    {'A', Mode},       {'B', Probe},           {'C', SetAddress},   {'E', SetLine},
    {'F', NextReport}, {'L', TemplateSession}, {'M', Enroll},       {'N', Delete},
    {'O', FingerId},   {'P', TemplateBlock},   {'R', FactoryReset}, {'V', Version},
};

}  // namespace

std::optional<std::string> ReaderEmulator::Answer(const std::string& command) {
  if (command.size() < 4 || command[0] != 'I' || !AllDigits(command.substr(1, 2)))
    return std::nullopt;
  const int address = std::stoi(command.substr(1, 2));
  const char letter = command[3];
  const std::string args = command.substr(4);
  const bool finger_id_write = letter == 'O' && args.size() > 6;
  if (address != 0 && address != state.address && !(finger_id_write && address == 1))
    return std::nullopt;
  for (const CommandRow& row : kCommands)
    if (row.letter == letter) return row.answer(state, args);
  return std::nullopt;
}

}  // namespace tolvex::emu
