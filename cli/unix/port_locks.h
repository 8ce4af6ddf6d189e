#pragma once
#include <string>
#include <vector>

#include "platform/unix/uucp_lock.h"

namespace tolvex::cli {

// Where other programs leave word that they hold a serial device.
struct LockRoots {
  std::vector<std::string> lock_dirs = kSystemLockDirs;
  std::string proc = "/proc";
};

// Who holds a serial device, from what other programs leave where all can
// see it: a UUCP lock file naming a live process, or an flock listed in
// /proc/locks. Nothing is opened, so no holder is disturbed. "" with held
// false when nobody does; a description such as "minicom (pid 1234)" else.
std::string DeviceHolder(const std::string& device, const LockRoots& roots, bool& held);

}  // namespace tolvex::cli
