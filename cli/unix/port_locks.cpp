#include "cli/unix/port_locks.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tolvex::cli {
namespace fs = std::filesystem;
namespace {

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  char buf[256];
  if (in) text.assign(buf, size_t(in.read(buf, sizeof buf).gcount()));
  return text;
}

bool Alive(const LockRoots& roots, int pid) {
  std::error_code ec;
  return pid > 0 && fs::exists(fs::path(roots.proc) / std::to_string(pid), ec);
}

std::string Describe(const LockRoots& roots, int pid) {
  std::string name = ReadSmallFile(roots.proc + "/" + std::to_string(pid) + "/comm");
  while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) name.pop_back();
  return name.empty() ? "pid " + std::to_string(pid) : name + " (pid " + std::to_string(pid) + ")";
}

// The name a lock file takes for a device: its path below /dev with any
// further slashes made underscores (pts/3 -> pts_3).
std::string LockName(const std::string& device) {
  std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : fs::path(device).filename().string();
  for (char& c : name)
    if (c == '/') c = '_';
  return "LCK.." + name;
}

}  // namespace

int LockFilePid(const std::string& contents) {
  if (contents.size() == sizeof(int) && (contents[0] < '0' || contents[0] > '9') &&
      contents[0] != ' ') {
    int pid = 0;
    std::memcpy(&pid, contents.data(), sizeof pid);
    return pid > 0 ? pid : 0;
  }
  std::istringstream in(contents);
  long pid = 0;
  if (!(in >> pid) || pid <= 0 || pid > 1 << 30) return 0;
  return int(pid);
}

std::string DeviceHolder(const std::string& device, const LockRoots& roots, bool& held) {
  held = false;
  for (const std::string& dir : roots.lock_dirs) {
    const int pid = LockFilePid(ReadSmallFile(dir + "/" + LockName(device)));
    if (Alive(roots, pid)) {  // a stale lock of a dead process holds nothing
      held = true;
      return Describe(roots, pid);
    }
  }
  // flock locks: "1: FLOCK  ADVISORY  WRITE 1234 00:05:123 0 EOF", the
  // device as major:minor in hex and the inode in decimal.
  struct stat st {};
  if (stat(device.c_str(), &st) != 0) return "";
  std::ifstream locks(roots.proc + "/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos) continue;  // a waiter, not a holder
    std::istringstream in(line);
    std::string id, kind, mode, access, where;
    int pid = 0;
    if (!(in >> id >> kind >> mode >> access >> pid >> where)) continue;
    unsigned maj = 0, min = 0;
    unsigned long ino = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%lu", &maj, &min, &ino) != 3) continue;
    if (maj == major(st.st_dev) && min == minor(st.st_dev) && ino == st.st_ino) {
      held = true;
      return Describe(roots, pid);
    }
  }
  return "";
}

}  // namespace tolvex::cli
