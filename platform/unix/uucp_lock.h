#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvex {

// The lock directories terminal programs on Linux look in, in order.
inline const std::vector<std::string> kSystemLockDirs = {"/run/lock", "/var/lock"};

// The lock directories to use: the one $TOLVEX_LOCK_DIR names when set (only
// tests set it, so that their runs leave nothing in the machine's lock
// directory), else kSystemLockDirs.
std::vector<std::string> LockDirsFromEnvironment();

// A serial lock file in the UUCP style that terminal programs honour
// (minicom, screen, cu, picocom): LCK..<device> in the lock directory,
// holding the owner's process id as ten characters and a newline. A lock
// whose process has ended is stale and is removed. The lock file is removed
// when this object goes.
class UucpLock {
 public:
  ~UucpLock();
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;

  // Takes the lock for the device at path (links are followed to the device
  // itself, so two names of one port share one lock). nullptr when a live
  // process holds it. Where no lock directory can be written (none exists,
  // or the user may not write there) no lock file is made and the lock is
  // still given: the port's own exclusive open remains.
  static std::unique_ptr<UucpLock> Take(const std::string& device_path,
                                        const std::vector<std::string>& lock_dirs);

  // The path of the lock file made, or empty when none could be made.
  const std::string& File() const { return file_; }

 private:
  explicit UucpLock(std::string file);
  std::string file_;
  int cleanup_slot_ = -1;  // the lock file also goes when the program must end at once
};

// The lock file name for a device path: "LCK.." and the device's name below
// /dev with "/" turned into "_" (/dev/ttyUSB0 -> LCK..ttyUSB0,
// /dev/pts/3 -> LCK..pts_3).
std::string LockFileName(const std::string& device_path);

// The process that holds the device's lock, when a live one does.
std::optional<int> LockHolder(const std::string& device_path,
                              const std::vector<std::string>& lock_dirs);

}  // namespace tolvex
