/*
 * Answers --help and --version from the raw argument list before any toolkit starts, writing fixed
 * text to the given stream and returning exit status 0. ProgramAndVersion builds the same
 * name-and-version string that --version prints.
 */
#include "app/command_line.h"

#include <string_view>

namespace tolvex {
namespace {

// Set by the build from the project's version.
constexpr std::string_view kVersion = TOLVEX_VERSION;

// Fixed at compile time and written out whole. Only --help and -h print it.
constexpr std::string_view kHelp =
    "Usage: tolvex-reader [--help] [--version] [--trace FILE] [Qt options]\n"
    "A desktop utility for a fingerprint and card reader on a serial line. It\n"
    "finds the reader on COM1 to COM16 at one of 14 line settings, shows its\n"
    "serial number, address, firmware version and output mode, changes them,\n"
    "watches the card IDs and key texts it reports, enrols and deletes\n"
    "fingerprints, and reads and writes finger IDs and fingerprint templates.\n"
    "\n"
    "Options:\n"
    "  -h, --help     print this text and exit\n"
    "  --version      print the version and exit\n"
    "  --trace FILE   write every byte on the serial line to FILE as pcapng,\n"
    "                 for Wireshark (see docs/trace.md)\n"
    "Other arguments go to Qt, for instance -platform NAME or -style NAME.\n"
    "\n"
    "Environment:\n"
    "  TOLVEX_PORTS   the ports directory, where COM<N> links to a device may\n"
    "                 pin a port number to it (default $XDG_RUNTIME_DIR/tolvex/ports,\n"
    "                 else /tmp/tolvex-<uid>/ports)\n"
    "  TOLVEX_MUTE    when 1, beeps keep their time but make no sound\n"
    "\n"
    "Without a COM<N> link, COM<N> is the N-th serial device of the machine:\n"
    "/dev/ttyUSB*, then /dev/ttyACM*, then the built-in /dev/ttyS* ports. The\n"
    "devices belong to the group dialout.\n";

}  // namespace

std::string ProgramAndVersion() {
  return "tolvex-reader " + std::string(kVersion);
}

// Index 0 is skipped as the program name. The first info option found wins, so "--version --help"
// prints only the version.
std::optional<int> AnswerInfoOptions(int argc, const char* const* argv, std::ostream& out) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      out << kHelp;
      return 0;
    }
    if (arg == "--version") {
      out << "tolvex-reader " << kVersion << "\n";
      return 0;
    }
  }
  // No info option was seen, so the caller goes on; main reads the window options next.
  return std::nullopt;
}

}  // namespace tolvex
