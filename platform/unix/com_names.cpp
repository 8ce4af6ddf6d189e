#include "platform/unix/com_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

#include "platform/net/url_file.h"
#include "platform/unix/uucp_lock.h"

namespace tolvex {
namespace fs = std::filesystem;
namespace {

// Device name prefixes in COM order. Built-in UARTs come last: most machines
// register ttyS ports that have no chip behind them, and a USB adapter is
// what a reader is usually plugged into.
struct DeviceGroup {
  const char* prefix;
  bool needs_hardware_check;
};
constexpr DeviceGroup kGroups[] = {{"ttyUSB", false}, {"ttyACM", false}, {"ttyS", true}};

std::optional<unsigned> NumberAfter(const std::string& name, const std::string& prefix) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) {
    return std::nullopt;
  }
  unsigned n = 0;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9' || i - prefix.size() >= 6) return std::nullopt;
    n = n * 10 + unsigned(name[i] - '0');
  }
  return n;
}

// A ttyS port has a UART when the kernel ties it to a device and, where the
// driver reports the UART type, that type is not 0 ("unknown": the 8250
// driver registers such placeholders for ports it did not find).
bool HasHardware(const PortRoots& roots, const std::string& name) {
  const fs::path tty = fs::path(roots.sys) / "class" / "tty" / name;
  std::error_code ec;
  if (!fs::exists(tty / "device", ec)) return false;
  std::ifstream type(tty / "type");
  int value = -1;
  if (type >> value) return value != 0;
  return true;
}

std::vector<std::string> ActiveConsoleNames(const PortRoots& roots) {
  std::ifstream in(fs::path(roots.sys) / "class" / "tty" / "console" / "active");
  std::vector<std::string> names;
  for (std::string name; in >> name;) names.push_back(name);
  return names;
}

// The serial devices in COM order, with or without the active console.
std::vector<std::string> SerialDevices(const PortRoots& roots, bool consoles_only) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(roots.dev, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  const std::vector<std::string> consoles = ActiveConsoleNames(roots);
  std::vector<std::string> devices;
  for (const DeviceGroup& group : kGroups) {
    std::vector<std::pair<unsigned, std::string>> found;
    for (const std::string& name : names) {
      const auto n = NumberAfter(name, group.prefix);
      if (!n) continue;
      if (group.needs_hardware_check && !HasHardware(roots, name)) continue;
      const bool console = std::find(consoles.begin(), consoles.end(), name) != consoles.end();
      if (console != consoles_only) continue;
      found.emplace_back(*n, name);
    }
    std::sort(found.begin(), found.end());
    for (const auto& [n, name] : found) devices.push_back((fs::path(roots.dev) / name).string());
  }
  return devices;
}

}  // namespace

bool PortsDirIsFallback() {
  const char* ports = std::getenv("TOLVEX_PORTS");
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  return !(ports && *ports) && !(xdg && *xdg);
}

std::string DefaultPortsDir(const std::string& tmp) {
  if (const char* v = std::getenv("TOLVEX_PORTS"); v && *v) return v;
  if (const char* v = std::getenv("XDG_RUNTIME_DIR"); v && *v) {
    return (fs::path(v) / "tolvex" / "ports").string();
  }
  return (fs::path(tmp) / ("tolvex-" + std::to_string(getuid())) / "ports").string();
}

std::string PrivateDirProblem(const std::string& ports_dir) {
  const fs::path dir(ports_dir);
  for (const fs::path& p : {dir.parent_path(), dir}) {
    struct stat st {};
    // lstat: a link there could lead anywhere.
    if (lstat(p.c_str(), &st) != 0) return p.string() + " does not exist";
    if (!S_ISDIR(st.st_mode)) return p.string() + " is not a directory";
    if (st.st_uid != getuid()) {
      return p.string() + " belongs to user " + std::to_string(st.st_uid) + ", not to you";
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return p.string() + " can be written by others";
  }
  return {};
}

PortRoots PortRoots::FromEnvironment(const std::string& tmp) {
  PortRoots roots;
  roots.ports_dir = DefaultPortsDir(tmp);
  // A made-up sysfs tree for tests of the adapter attributes.
  if (const char* v = std::getenv("TOLVEX_SYSFS_ROOT"); v && *v) roots.sys = v;
  roots.lock_dirs = LockDirsFromEnvironment();
  if (!PortsDirIsFallback()) return roots;
  struct stat st {};
  const bool absent = lstat(fs::path(roots.ports_dir).parent_path().c_str(), &st) != 0;
  if (const std::string problem = PrivateDirProblem(roots.ports_dir); !problem.empty()) {
    // Said once for each problem: a scan looks the names up 16 times.
    static std::string said;
    const std::string message = "tolvex: not reading COM links from " + roots.ports_dir + ": " +
                                problem + "; using the numbered devices\n";
    if (!absent && message != said) {
      said = message;
      std::fputs(message.c_str(), stderr);
    }
    roots.ports_dir.clear();
  }
  return roots;
}

std::vector<std::string> ListSerialDevices(const PortRoots& roots) {
  return SerialDevices(roots, false);
}

std::vector<std::string> ConsoleDevices(const PortRoots& roots) {
  return SerialDevices(roots, true);
}

std::string ComDevicePath(int number, const PortRoots& roots) {
  if (number < kFirstComNumber || number > kLastComNumber) return {};
  if (!roots.ports_dir.empty()) {
    const fs::path link = fs::path(roots.ports_dir) / ("COM" + std::to_string(number));
    std::error_code ec;
    // symlink_status: a link whose target has gone still claims the number,
    // so a stopped emulator's port fails to open instead of turning into
    // some other device.
    if (fs::exists(fs::symlink_status(link, ec))) return link.string();
  }
  const auto devices = ListSerialDevices(roots);
  if (size_t(number) > devices.size()) return {};
  return devices[size_t(number - 1)];
}

std::string PortsFolderProblem(const std::string& ports_dir) {
  struct stat st {};
  // lstat: a link there could lead anywhere.
  if (lstat(ports_dir.c_str(), &st) != 0) return ports_dir + " does not exist";
  if (!S_ISDIR(st.st_mode)) return ports_dir + " is not a directory";
  if (st.st_uid != getuid())
    return ports_dir + " belongs to user " + std::to_string(st.st_uid) + ", not to you";
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return ports_dir + " can be written by others";
  return {};
}

ComEntry LookUpCom(int number, const PortRoots& roots) {
  ComEntry entry;
  entry.path = ComDevicePath(number, roots);
  if (entry.path.empty() || roots.ports_dir.empty()) return entry;
  const fs::path file = fs::path(roots.ports_dir) / ("COM" + std::to_string(number));
  struct stat st {};
  if (entry.path != file.string() || lstat(file.c_str(), &st) != 0 || S_ISLNK(st.st_mode))
    return entry;
  // Not a link: a URL file, read only from a folder that only the user can
  // change, wherever its name came from (an environment variable too). What
  // is opened is checked again by ReadUrlFile, on the descriptor it reads.
  entry.problem = PortsFolderProblem(roots.ports_dir);
  if (!entry.problem.empty()) return entry;
  if (const auto url = ReadUrlFile(entry.path, entry.problem)) entry.url = *url;
  return entry;
}

int FirstFreeComNumber(const PortRoots& roots) {
  for (int number = kFirstComNumber; number <= kLastComNumber; ++number) {
    if (ComDevicePath(number, roots).empty()) return number;
  }
  return 0;
}

}  // namespace tolvex
