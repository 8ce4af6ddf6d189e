#pragma once
#include <string>
#include <vector>

namespace tolvex::cli {

// Who holds a serial device, from what other programs leave where all can
// see it: UUCP lock files (LCK..<name> holding a process id) and flock
// locks listed in /proc/locks. Nothing is opened, so no holder is disturbed.
struct LockRoots {
  std::vector<std::string> lock_dirs = {"/run/lock", "/var/lock"};
  std::string proc = "/proc";
};

// "" when nobody holds it; else a description such as "minicom (pid 1234)"
// or "pid 1234". held_out tells a holder that could not be named.
std::string DeviceHolder(const std::string& device, const LockRoots& roots, bool& held_out);

// The process id a UUCP lock file names: ten ASCII digits (the usual form)
// or a binary int (the old one). 0 when it names none.
int LockFilePid(const std::string& contents);

}  // namespace tolvex::cli
