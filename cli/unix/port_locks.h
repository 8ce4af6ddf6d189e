#pragma once
#include <optional>
#include <string>
#include <vector>

#include "cli/port_problem.h"
#include "platform/unix/uucp_lock.h"

namespace tolvex::cli {

// Where other programs leave word that they hold a serial device.
struct LockRoots {
  std::vector<std::string> lock_dirs = LockDirsFromEnvironment();
  std::string proc = "/proc";
};

// Who holds a serial device, from what other programs leave where all can
// see it: a UUCP lock file naming a live process, or an flock listed in
// /proc/locks. Nothing is opened, so no holder is disturbed. nullopt when
// nobody does.
std::optional<PortHolder> DeviceHolder(const std::string& device, const LockRoots& roots);

}  // namespace tolvex::cli
