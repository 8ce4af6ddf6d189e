/*
 * Reads the trace options and builds the trace chain. A wire tap wraps the machine's ports and
 * feeds a tee that holds the pcapng writer for the file. Unless templates are to be shown, a
 * redacting sink sits between the tap and the tee. Arguments that are not trace options are
 * ignored here and left to the toolkit.
 */
#include "app/window_trace.h"

#include <string_view>

#include "files/owner_only.h"

namespace tolvex {

std::optional<int> ReadWindowOptions(int argc, const char* const* argv, WindowOptions& options,
                                     std::ostream& err) {
  // Both "--trace FILE" and "--trace=FILE" are accepted. A repeated option overrides the earlier
  // one, so the last file named wins.
  constexpr std::string_view kTrace = "--trace", kTraceIs = "--trace=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--trace-templates") {
      options.trace_templates = true;
    } else if (arg == kTrace) {
      // A missing or empty next argument ends the program with status 2. Otherwise the name is
      // consumed, so it is not read again as an option.
      if (i + 1 >= argc || std::string_view(argv[i + 1]).empty()) {
        err << "tolvex-reader: --trace needs a file name\n";
        return 2;
      }
      options.trace_file = argv[++i];
    } else if (arg.substr(0, kTraceIs.size()) == kTraceIs) {
      options.trace_file = std::string(arg.substr(kTraceIs.size()));
      if (options.trace_file.empty()) {
        err << "tolvex-reader: --trace needs a file name\n";
        return 2;
      }
    }
  }
  return std::nullopt;
}

WindowTrace::WindowTrace(SerialPorts& ports, Clock& clock, const std::string& file,
                         int64_t epoch_us, const std::string& application, bool show_templates) {
  // Owner-only before it is opened: the exchanges may carry templates.
  if (files::PrepareOwnerOnly(file) == 0) file_.open(file, std::ios::binary | std::ios::trunc);
  if (file_.is_open()) {
    writer_ =
        std::make_unique<PcapngWriter>(file_, epoch_us - int64_t(clock.MicrosNow()), application);
    sinks_.Add(writer_.get());
  }
  // The tap is built even without a writer, but main discards the whole trace when Ok() is false.
  if (!show_templates) redacting_ = std::make_unique<RedactingSink>(sinks_);
  tap_ = std::make_unique<WireTap>(ports, clock,
                                   redacting_ ? static_cast<WireSink&>(*redacting_) : sinks_);
}

}  // namespace tolvex
