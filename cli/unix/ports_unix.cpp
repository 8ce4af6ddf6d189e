// `tolvex ports` on Linux: the COM mapping, the adapter from sysfs, and the
// holder from lock files.
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cli/system.h"
#include "cli/unix/port_locks.h"
#include "platform/net/device_url.h"
#include "platform/unix/com_names.h"
#include "platform/unix/usb_latency.h"

namespace tolvex::cli::sys {
namespace fs = std::filesystem;
namespace {

std::string Attribute(const fs::path& dir, const char* name) {
  std::ifstream in(dir / name);
  std::string value;
  std::getline(in, value);
  return value;
}

// USB maker, product and serial number of the adapter behind a tty, found
// by walking up from its device to the USB device that names them.
std::string Adapter(const PortRoots& roots, const std::string& device) {
  std::error_code ec;
  fs::path dir =
      fs::canonical(fs::path(roots.sys) / "class/tty" / fs::path(device).filename() / "device", ec);
  for (int up = 0; !ec && up < 6 && !dir.empty() && dir != dir.root_path();
       ++up, dir = dir.parent_path()) {
    if (!fs::exists(dir / "idVendor", ec)) continue;
    std::string text = Attribute(dir, "manufacturer");
    const std::string product = Attribute(dir, "product");
    if (!product.empty()) text += (text.empty() ? "" : " ") + product;
    const std::string serial = Attribute(dir, "serial");
    if (!serial.empty()) text += " (" + serial + ")";
    if (text.empty())
      text = "USB " + Attribute(dir, "idVendor") + ":" + Attribute(dir, "idProduct");
    return text;
  }
  return "";
}

}  // namespace

namespace {

// A host's first IPv4 address, else its first IPv6 one: "localhost" and
// "127.0.0.1" come out the same.
std::string HostAddressText(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return "";
  std::string v4, v6;
  for (const addrinfo* a = list; a; a = a->ai_next) {
    char text[NI_MAXHOST];
    if (getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST))
      continue;
    std::string& slot = a->ai_family == AF_INET ? v4 : v6;
    if (slot.empty()) slot = text;
  }
  freeaddrinfo(list);
  return v4.empty() ? v6 : v4;
}

}  // namespace

std::string ResolvePlace(const std::string& kind, const std::string& where) {
  std::error_code ec;
  if (kind == "url") {
    const size_t colon = where.rfind(':');
    if (colon == std::string::npos) return "";
    const std::string address = HostAddressText(where.substr(0, colon));
    return address.empty() ? "" : address + where.substr(colon);
  }
  std::string path = where;
  if (kind == "port") {
    if (where.size() < 4) return "";
    path = ComDevicePath(std::atoi(where.c_str() + 3), PortRoots::FromEnvironment());
    if (path.empty()) return "";
  }
  const fs::path canonical = fs::weakly_canonical(path, ec);
  return ec ? "" : canonical.string();
}

PortProblem DiagnosePort(int number, const std::string& device) {
  // A device server's URL is no path: why it did not open (refused, another
  // rate, no Telnet) was said when the open failed.
  if (LooksLikeUrl(device)) return {PortProblem::Kind::Unusable, {}};
  const PortRoots roots = PortRoots::FromEnvironment();
  const std::string path = device.empty() ? ComDevicePath(number, roots) : device;
  using Kind = PortProblem::Kind;
  if (path.empty()) return {Kind::Missing, {}};
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    return {errno == EACCES ? Kind::PermissionDenied : Kind::Missing, {}};
  LockRoots locks;
  locks.lock_dirs = roots.lock_dirs;
  if (const auto holder = DeviceHolder(path, locks)) return {Kind::Held, *holder};
  if (access(path.c_str(), R_OK | W_OK) != 0 && errno == EACCES)
    return {Kind::PermissionDenied, {}};
  return {Kind::Unusable, {}};
}

std::vector<PortEntry> ListPorts() {
  const PortRoots roots = PortRoots::FromEnvironment();
  const LockRoots locks;
  std::vector<PortEntry> entries;
  for (int n = kFirstComNumber; n <= kLastComNumber; ++n) {
    PortEntry e;
    e.number = n;
    const ComEntry com = LookUpCom(n, roots);
    e.path = com.path;
    if (e.path.empty()) continue;
    if (!com.url.empty() || !com.problem.empty()) {
      // A URL file: the server it names, or why it is not read. Whether the
      // server answers is not tried here: listing connects to nothing.
      e.device = com.url.empty() ? "(refused: " + com.problem + ")" : com.url;
      e.present = !com.url.empty();
      entries.push_back(e);
      continue;
    }
    std::error_code ec;
    const fs::path real = fs::canonical(e.path, ec);
    e.present = !ec;
    if (e.present && real.string() != e.path) e.device = real.string();
    if (e.present) {
      const std::string device = e.device.empty() ? e.path : e.device;
      e.adapter = Adapter(roots, device);
      if (const auto holder = DeviceHolder(device, locks)) {
        e.held = true;
        e.holder = *holder;
      }
      e.latency_ms = ReadLatencyTimer(roots.sys, device);
    }
    entries.push_back(e);
  }
  for (const std::string& device : ConsoleDevices(roots)) {
    PortEntry e;
    e.path = device;
    e.present = true;
    e.console = true;
    entries.push_back(e);
  }
  return entries;
}

std::optional<int> LatencyOf(int com, const std::string& device) {
  const PortRoots roots = PortRoots::FromEnvironment();
  return ReadLatencyTimer(roots.sys, device.empty() ? ComDevicePath(com, roots) : device);
}

LatencySet SetLatency(const PortEntry& port, int ms) {
  const PortRoots roots = PortRoots::FromEnvironment();
  switch (WriteLatencyTimer(roots.sys, port.device.empty() ? port.path : port.device, ms)) {
    case LatencyWrite::Done:
      return LatencySet::Done;
    case LatencyWrite::NoTimer:
      return LatencySet::NoTimer;
    case LatencyWrite::NotPermitted:
      return LatencySet::NotPermitted;
    case LatencyWrite::Failed:
      break;
  }
  return LatencySet::Failed;
}

}  // namespace tolvex::cli::sys
