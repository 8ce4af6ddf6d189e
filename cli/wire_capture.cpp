#include "cli/wire_capture.h"

#include <cstdio>
#include <filesystem>

#include "cli/exit_codes.h"
#include "cli/safe_file.h"
#include "files/owner_only.h"

namespace tolvex::cli {
namespace {
std::string Application() {
  return std::string("tolvex ") + TOLVEX_VERSION;
}
}  // namespace

WireCapture::WireCapture(CliEnv& env, SerialPorts& inner, const std::string& pcap_file,
                         const std::string& on_failure_file, WireTap::Namer name_of,
                         bool show_templates)
    : env_(env),
      clock_to_epoch_us_(env.epoch_us() - int64_t(env.clock.MicrosNow())),
      on_failure_file_(on_failure_file) {
  if (!pcap_file.empty()) {
    // Written as the run goes: the trace of a run that never ends (a hung
    // adapter, a killed program) is the one most wanted.
    // Owner-only before it is opened: the exchanges may carry templates.
    if (files::PrepareOwnerOnly(pcap_file) == 0)
      file_.open(pcap_file, std::ios::binary | std::ios::trunc);
    if (!file_.is_open())
      problem_ = "cannot write the trace file " + pcap_file;
    else
      writer_ = std::make_unique<PcapngWriter>(file_, clock_to_epoch_us_, Application());
  }
  if (writer_) tee_.Add(writer_.get());
  if (!on_failure_file_.empty()) tee_.Add(&ring_);
  if (!show_templates) redacting_ = std::make_unique<RedactingSink>(tee_);
  tap_ = std::make_unique<WireTap>(inner, env.clock,
                                   redacting_ ? static_cast<WireSink&>(*redacting_) : tee_,
                                   std::move(name_of));
}

std::string WireCapture::Finish(int exit_code) {
  if (file_.is_open()) file_.close();
  if (on_failure_file_.empty() || exit_code == kExitOk) return "";
  // The whole file or none: written beside the target, then renamed.
  const std::string part = on_failure_file_ + ".part";
  // A leftover of an earlier run is not reused with whatever mode it had.
  std::remove(part.c_str());
  if (files::PrepareOwnerOnly(part) != 0)
    return "tolvex: cannot write the trace file " + on_failure_file_;
  file_sys::CopyMode(on_failure_file_, part);  // an older trace's mode is kept
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    PcapngWriter writer(out, clock_to_epoch_us_, Application());
    const auto exchanges = ring_.Exchanges();
    for (const WireExchange& e : exchanges) writer.OnExchange(e);
    out.close();
    if (!out) {
      std::remove(part.c_str());
      return "tolvex: cannot write the trace file " + on_failure_file_;
    }
  }
  std::error_code error;
  std::filesystem::rename(part, on_failure_file_, error);  // replaces an older trace
  if (error) {
    std::remove(part.c_str());
    return "tolvex: cannot write the trace file " + on_failure_file_;
  }
  return "tolvex: the last " + std::to_string(ring_.Exchanges().size()) + " exchanges are in " +
         on_failure_file_;
}

}  // namespace tolvex::cli
