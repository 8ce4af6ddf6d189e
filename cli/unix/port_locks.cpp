/*
 * Finds the process holding a serial device. It asks LockHolder for lock-file holders first, then
 * scans the locks table under the proc root for a lock on the device's file. Either way the holder
 * is named from that pid's comm file.
 */
#include "cli/unix/port_locks.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace tolvex::cli {
namespace {

PortHolder Describe(const LockRoots& roots, int pid) {
  // A missing comm file gives an empty name, but the pid is still returned.
  std::ifstream in(roots.proc + "/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return PortHolder{name, pid};
}

}  // namespace

std::optional<PortHolder> DeviceHolder(const std::string& device, const LockRoots& roots) {
  if (const auto pid = LockHolder(device, roots.lock_dirs)) return Describe(roots, *pid);
  // flock locks: "1: FLOCK  ADVISORY  WRITE 1234 00:05:123 0 EOF", the
  // device as major:minor in hex and the inode in decimal.
  struct stat st {};
  if (stat(device.c_str(), &st) != 0) return std::nullopt;
  std::ifstream locks(roots.proc + "/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos) continue;  // a waiter, not a holder
    std::istringstream in(line);
    std::string id, kind, mode, access, where;
    int pid = 0;
    // Lines that lack these six fields are skipped.
    if (!(in >> id >> kind >> mode >> access >> pid >> where)) continue;
    unsigned maj = 0, min = 0;
    unsigned long ino = 0;
    // The device numbers are hex and the inode decimal; a field in another form is skipped.
    if (std::sscanf(where.c_str(), "%x:%x:%lu", &maj, &min, &ino) != 3) continue;
    // A match needs the major number, minor number and inode of the stat'ed path.
    if (maj == major(st.st_dev) && min == minor(st.st_dev) && ino == st.st_ino)
      return Describe(roots, pid);
  }
  return std::nullopt;
}

}  // namespace tolvex::cli
