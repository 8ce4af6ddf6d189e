/*
 * Turns the emulator's command line into an Options value and lays that value over a
 * ReaderEmulator. ParseOptions walks argv, splits each argument at its first '=' or else takes the
 * next argument as the value, and looks the name up in a static table of ValueOption entries. Each
 * entry's setter checks and stores the value and returns an error text, or an empty string on
 * success. The first error ends the parse. ApplyTo then copies only the fields that were given
 * onto the reader, enrols the listed fingers once the serial is in place, and hands over the
 * faults.
 */
#include "emulator/pty/options.h"

#include <cctype>
#include <functional>

#include "emulator/enrolment.h"
#include "emulator/pty/fault_text.h"

namespace tolvex::emu {
namespace {

// Takes plain digits only, with no sign or blanks; leading zeros are fine ("007" gives 7). The
// six-digit cap keeps v within int before the range test, so "100000" passes for 0..100000 but
// "1000000" is refused on its length.
std::optional<int> Decimal(const std::string& text, int lo, int hi) {
  if (text.empty() || text.size() > 6) return std::nullopt;
  int v = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

// Eight printable characters without blanks, as the reply fields carry them.
bool IsField8(const std::string& text) {
  // Any byte outside '!'..'~' fails, whether char is signed or not: negative values fall under the
  // first test.
  if (text.size() != 8) return false;
  for (char c : text) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

// One option taking a value: sets it, or returns why it cannot.
struct ValueOption {
  const char* name;
  // Returns the error text, or an empty string when the value was taken.
  std::function<std::string(Options&, const std::string&)> set;
};

// On a refused value the field ends up empty, so a bad repeat of an option also drops an earlier
// good value; the message names the range, e.g. "--address must be 1..99".
std::string SetRange(std::optional<int>& field, const std::string& v, int lo, int hi,
                     const char* what) {
  field = Decimal(v, lo, hi);
  if (!field)
    return std::string(what) + " must be " + std::to_string(lo) + ".." + std::to_string(hi);
  return "";
}

// Built on the first call and kept for the whole run, so ParseOptions can hold a pointer into it.
const std::vector<ValueOption>& ValueOptions() {
  static const std::vector<ValueOption> options = {
      {"--com",
       [](Options& o, const std::string& v) {
         // 0 stands for auto; main replaces it with the first free COM number.
         if (v == "auto") {
           o.com = 0;
           return std::string();
         }
         // A separate optional because Options::com is a plain int: on a bad value the earlier com
         // stays and only the error goes back.
         std::optional<int> com;
         const std::string e = SetRange(com, v, 1, 16, "--com");
         if (com) o.com = *com;
         return e;
       }},
      {"--ports-dir",
       [](Options& o, const std::string& v) {
         o.ports_dir = v;
         return std::string(v.empty() ? "--ports-dir needs a directory" : "");
       }},
      {"--serial",
       [](Options& o, const std::string& v) {
         o.serial = v;
         return std::string(IsField8(v) ? "" : "--serial must be 8 characters");
       }},
      {"--version",
       [](Options& o, const std::string& v) {
         o.version = v;
         return std::string(IsField8(v) ? "" : "--version must be 8 characters");
       }},
      {"--address",
       [](Options& o, const std::string& v) { return SetRange(o.address, v, 1, 99, "--address"); }},
      {"--settings-index",
       [](Options& o, const std::string& v) {
         return SetRange(o.settings_index, v, 0, 13, "--settings-index");
       }},
      {"--processing-delay-us",
       [](Options& o, const std::string& v) {
         return SetRange(o.processing_delay_us, v, 0, 100000, "--processing-delay-us");
       }},
      {"--latency-ms",
       [](Options& o, const std::string& v) {
         return SetRange(o.latency_ms, v, 0, 1000, "--latency-ms");
       }},
      {"--mode",
       [](Options& o, const std::string& v) {
         // Output mode 0..1, Wiegand format 0..2, RS485 format 0..2.
         constexpr char kMax[] = {'1', '2', '2'};
         // Each digit has its own maximum: "012" gives {0,1,2}, "201" fails on the first digit and
         // "003" on the third.
         if (v.size() != 3) return std::string("--mode takes 3 digits, e.g. 001");
         std::array<int, 3> mode{};
         for (size_t i = 0; i < 3; ++i) {
           if (v[i] < '0' || v[i] > kMax[i]) return std::string("--mode digits: 0-1, 0-2, 0-2");
           mode[i] = v[i] - '0';
         }
         o.mode = mode;
         return std::string();
       }},
      {"--trace",
       [](Options& o, const std::string& v) {
         o.trace_path = v;
         return std::string(v.empty() ? "--trace needs a file" : "");
       }},
      {"--control",
       [](Options& o, const std::string& v) {
         o.control_path = v;
         return std::string(v.empty() ? "--control needs a path" : "");
       }},
      {"--records",
       [](Options& o, const std::string& v) {
         const auto fingers = ParseFingerList(v);
         // The lists of repeated --records options are appended one after another.
         if (fingers) o.records.insert(o.records.end(), fingers->begin(), fingers->end());
         return std::string(
             fingers ? "" : "--records takes finger numbers 1..1000, e.g. 1-200 or 1-10,17");
       }},
      {"--fault",
       [](Options& o, const std::string& v) {
         std::string error;
         if (auto f = ParseFaultText(v, error)) o.faults.push_back(*f);
         // An empty error goes back as is; otherwise the option and its text are put in front so
         // the message says which --fault failed.
         return error.empty() ? error : "--fault " + v + ": " + error;
       }},
  };
  return options;
}

}  // namespace

void Options::ApplyTo(ReaderEmulator& reader) const {
  // Only options that were given overwrite the reader's state; the rest keep the ReaderEmulator
  // defaults.
  ReaderState& s = reader.state;
  if (serial) s.serial = *serial;
  if (version) s.version = *version;
  if (address) s.address = *address;
  if (settings_index) s.settings_index = *settings_index;
  // The three --mode digits go, in order, to output mode, Wiegand format and RS485 format.
  if (mode) s.mode = (*mode)[0], s.wiegand = (*mode)[1], s.rs485 = (*mode)[2];
  if (processing_delay_us) reader.processing_delay_us = uint32_t(*processing_delay_us);
  // After the serial number: the templates are made from it.
  for (int finger : records) Enrol(s, finger);
  reader.SetFaults(faults);
}

std::optional<Options> ParseOptions(int argc, const char* const* argv, std::string& error) {
  Options o;
  // --help only sets a flag and parsing goes on, so a later bad option still fails the whole
  // command line.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      continue;
    }
    std::optional<std::string> value;
    // Splits at the first '=' only, so "--fault=split:I00B,bytes=4" keeps "split:I00B,bytes=4" as
    // the value.
    if (const size_t eq = arg.find('='); eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
    }
    const ValueOption* option = nullptr;
    // Names must match exactly; no prefixes or short forms apart from -h.
    for (const ValueOption& candidate : ValueOptions()) {
      if (arg == candidate.name) option = &candidate;
    }
    if (!option) {
      error = "unknown option " + arg;
      return std::nullopt;
    }
    // Without '=', the next argument is the value even when it starts with "--": "--serial --help"
    // sets the serial to "--help", which then fails the eight-character test.
    if (!value) {
      if (i + 1 >= argc) {
        error = arg + " needs a value";
        return std::nullopt;
      }
      value = argv[++i];
    }
    // On success error is left empty, so the caller sees no stale text from the loop.
    error = option->set(o, *value);
    if (!error.empty()) return std::nullopt;
  }
  return o;
}

std::string HelpText() {
  // The default delay is read from a freshly made ReaderEmulator, so the help shows the value the
  // reader really starts with.
  return std::string(
             "Usage: tolvex-emulator [options]\n"
             "An emulated fingerprint and card reader on a pseudo-terminal, linked as COM<N>\n"
             "in the ports directory so that the program finds it as that port.\n"
             "\n"
             "Options:\n"
             "  --com N             port number 1..16 (default 1), or auto: the first number\n"
             "                      that names no device yet, so a real reader stays visible\n"
             "  --ports-dir DIR     where the COM<N> link goes (default: $TOLVEX_PORTS, else\n"
             "                      $XDG_RUNTIME_DIR/tolvex/ports, else /tmp/tolvex-<uid>/ports)\n"
             "  --serial XXXXXXXX   serial number, 8 characters (default 1234ABCD)\n"
             "  --address N         reader address 1..99 (default 1)\n"
             "  --version XXXXXXXX  firmware version, 8 characters\n"
             "  --mode DDD          output mode, Wiegand format, RS485 format (default 001)\n"
             "  --settings-index N  line settings 0..13 (default 5, 19200,e,8,1):\n"
             "                      0 4800,n  1 4800,e  2 9600,n  3 9600,e  4 19200,n\n"
             "                      5 19200,e  6 38400,n  7 38400,e  8 57600,n  9 57600,e\n"
             "                      10 115200,n  11 115200,e  12 230400,n  13 230400,e\n"
             "                      Baud codes of I00E: the index in decimal, then A..D for\n"
             "                      10..13 (C is 230400,n and D is 230400,e).\n"
             "  --processing-delay-us N\n"
             "                      time from hearing a request to the start of its reply,\n"
             "                      0..100000 microseconds (default " +
             std::to_string(ReaderEmulator{}.processing_delay_us) +
             ")\n"
             "  --latency-ms N      hand reply bytes over in bursts every N ms, as a USB serial\n"
             "                      adapter does (16 on the common ones; default 0: each byte\n"
             "                      as it has crossed the wire)\n"
             "  --records LIST      start with these fingers enrolled, e.g. 1-200 or 1-10,17;\n"
             "                      each template is made from the serial and finger number\n"
             "  --trace FILE        one line per request heard: ms since start, command text,\n"
             "                      yes/no for answered (and bad-pair for a refused request),\n"
             "                      baud=RATE: the rate the request came at\n"
             "  --fault FAULT       inject a fault (repeatable); FAULT is\n"
             "      ") +
         kFaultTextHelp +
         "  --control PATH      also read control lines from a FIFO at PATH (made when absent)\n"
         "  --help              this text\n"
         "\n"
         "Control lines, on stdin or the FIFO; each gets one answer line on stdout:\n"
         "  card HEX    queue a card ID (1..8 hex digits) for the next I00F\n"
         "  key TEXT    queue a key text for the next I00F\n"
         "  fault FAULT add a fault (syntax above)\n"
         "  nofaults    remove every fault\n"
         "  state       print the reader's state\n"
         "  quit        remove the link and exit (so do SIGINT and SIGTERM)\n"
         "\n"
         "Line settings: the reader hears a request only at its own line settings. A Linux\n"
         "pseudo-terminal reports the baud rate the program set but not its parity, so this\n"
         "emulator matches the baud rate only. Replies are paced at the reader's baud rate.\n";
}

}  // namespace tolvex::emu
