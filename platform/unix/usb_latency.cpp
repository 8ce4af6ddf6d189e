#include "platform/unix/usb_latency.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace tolvex {
namespace fs = std::filesystem;

std::string LatencyTimerPath(const std::string& sys_root, const std::string& device) {
  // /dev/serial/by-id/... and COM links lead to the tty that sysfs names.
  std::error_code ec;
  fs::path real = fs::canonical(device, ec);
  if (ec) real = device;
  const fs::path attribute =
      fs::path(sys_root) / "class" / "tty" / real.filename() / "device" / "latency_timer";
  return fs::is_regular_file(attribute, ec) ? attribute.string() : "";
}

std::optional<int> ReadLatencyTimer(const std::string& sys_root, const std::string& device) {
  const std::string path = LatencyTimerPath(sys_root, device);
  if (path.empty()) return std::nullopt;
  std::ifstream in(path);
  int ms = 0;
  if (!(in >> ms)) return std::nullopt;
  return ms;
}

LatencyWrite WriteLatencyTimer(const std::string& sys_root, const std::string& device, int ms) {
  const std::string path = LatencyTimerPath(sys_root, device);
  if (path.empty()) return LatencyWrite::NoTimer;
  // stdio rather than a stream: the reason a write fails (EACCES, EPERM)
  // decides what the user is told.
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f)
    return errno == EACCES || errno == EPERM ? LatencyWrite::NotPermitted : LatencyWrite::Failed;
  const bool written = std::fprintf(f, "%d\n", ms) > 0;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) return LatencyWrite::Failed;
  return ReadLatencyTimer(sys_root, device) == ms ? LatencyWrite::Done : LatencyWrite::Failed;
}

}  // namespace tolvex
