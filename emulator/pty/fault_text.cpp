/*
 * Turns fault text such as "split:I00B,bytes=4,gap=30" into a Fault. The part before the first
 * comma gives the kind, and after a colon the command prefix it applies to. Each later
 * comma-separated part is a key=value setting, looked up in a table that gives the value's number
 * base, its inclusive range and the field it sets. The first bad part stops the parse, fills error
 * and returns nullopt.
 */
#include "emulator/pty/fault_text.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace tolvex::emu {
namespace {

struct KindName {
  const char* name;
  Fault::Kind kind;
};
constexpr KindName kKinds[] = {
    {"noreply", Fault::Kind::NoReply},    {"badsum", Fault::Kind::BadChecksum},
    {"length", Fault::Kind::WrongLength}, {"stray", Fault::Kind::StrayByte},
    {"delay", Fault::Kind::Delay},        {"split", Fault::Kind::Split},
    {"garbage", Fault::Kind::Garbage},    {"baddigits", Fault::Kind::BadDigits},
    {"vanish", Fault::Kind::Vanish},
};

// One key=value setting: where it goes and the range it takes.
struct Key {
  const char* name;
  long lo, hi;
  int base;
  void (*set)(Fault&, long);
};
// Ranges are inclusive. Only byte is read in base 16, so "byte=FF" gives 255, while "ms=FF" is a
// bad value.
constexpr Key kKeys[] = {
    {"skip", 0, 1000000, 10, [](Fault& f, long v) { f.skip = int(v); }},
    {"times", -1, 1000000, 10, [](Fault& f, long v) { f.times = int(v); }},
    {"delta", -1000, 1000, 10, [](Fault& f, long v) { f.length_delta = int(v); }},
    {"byte", 0, 255, 16, [](Fault& f, long v) { f.stray_byte = uint8_t(v); }},
    {"ms", 0, 600000, 10, [](Fault& f, long v) { f.delay_ms = uint32_t(v); }},
    {"bytes", 1, 1024, 10, [](Fault& f, long v) { f.split_bytes = int(v); }},
    {"gap", 0, 600000, 10, [](Fault& f, long v) { f.gap_ms = uint32_t(v); }},
};

std::optional<long> ParseLong(const std::string& text, int base) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  // strtol skips leading blanks and takes a sign, so " 5" and "+5" pass. "4x" fails because end
  // stops at the x, and overflow fails through errno.
  const long v = std::strtol(text.c_str(), &end, base);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return v;
}

bool ApplyKey(Fault& fault, const std::string& setting, std::string& error) {
  // With no '=' the whole setting is the name. A known name then gets no value and is reported as
  // a bad value.
  const size_t eq = setting.find('=');
  const std::string name = setting.substr(0, eq);
  for (const Key& key : kKeys) {
    // A key given twice is applied twice, so the later value wins.
    if (name != key.name) continue;
    const auto v =
        eq == std::string::npos ? std::nullopt : ParseLong(setting.substr(eq + 1), key.base);
    if (!v || *v < key.lo || *v > key.hi) {
      error = "bad value in '" + setting + "'";
      return false;
    }
    key.set(fault, *v);
    return true;
  }
  error = "unknown fault setting '" + name + "'";
  return false;
}

}  // namespace

const char* const kFaultTextHelp =
    "KIND[:COMMAND][,key=value...]\n"
    "      KIND: noreply badsum length stray delay split garbage baddigits vanish\n"
    "      COMMAND: the command texts it applies to, by prefix (I00A, I00F, I00P...);\n"
    "               none: every command\n"
    "      keys: skip=N (answer N matching requests first), times=N (then apply N times),\n"
    "            delta=N (length: body N bytes longer, negative shorter),\n"
    "            byte=HH (stray: the byte sent before the reply, hex), ms=N (delay),\n"
    "            bytes=N,gap=MS (split: pieces of N bytes, MS apart)\n"
    "      e.g. noreply:I00A   split:I00B,bytes=4,gap=30   noreply:I00F,skip=3\n";

std::optional<Fault> ParseFaultText(const std::string& text, std::string& error) {
  std::istringstream parts(text);
  std::string head;
  // Empty text leaves head empty, and it is reported as unknown fault ''.
  std::getline(parts, head, ',');
  const size_t colon = head.find(':');
  const std::string kind = head.substr(0, colon);
  Fault fault;
  bool known = false;
  for (const KindName& k : kKinds) {
    if (kind == k.name) fault.kind = k.kind, known = true;
  }
  if (!known) {
    error = "unknown fault '" + kind + "'";
    return std::nullopt;
  }
  // A colon with nothing after it sets command to "".
  if (colon != std::string::npos) fault.command = head.substr(colon + 1);
  // A doubled comma, as in "noreply,,skip=1", yields an empty setting, which is rejected as an
  // unknown setting ''.
  for (std::string setting; std::getline(parts, setting, ',');) {
    if (!ApplyKey(fault, setting, error)) return std::nullopt;
  }
  return fault;
}

}  // namespace tolvex::emu
