#include "platform/unix/uucp_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/exit_cleanup.h"

namespace tolvex {
namespace fs = std::filesystem;
namespace {

// The device itself, links followed; the path as given when that fails.
std::string RealDevice(const std::string& path) {
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  return ec ? path : real.string();
}

// The process id in a lock file; nullopt when there is no readable one.
std::optional<int> ReadPid(const std::string& file) {
  FILE* f = std::fopen(file.c_str(), "re");
  if (!f) return std::nullopt;
  int pid = 0;
  const bool read = std::fscanf(f, "%d", &pid) == 1;
  std::fclose(f);
  if (!read || pid <= 0) return std::nullopt;
  return pid;
}

bool Alive(int pid) {
  return kill(pid, 0) == 0 || errno == EPERM;
}

// Writes our lock in a file of its own, then links it to the lock name: the
// link fails when the name exists, so two programs cannot both win.
enum class Made { Ours, Taken, Unwritable };
Made MakeLock(const std::string& dir, const std::string& file) {
  // One temporary file per attempt, not per process: the fleet's workers
  // take locks side by side, and a shared one would be truncated under
  // another thread's link (leaving a lock with no pid in it, never removed).
  static std::atomic<unsigned> attempt{0};
  const std::string temp =
      dir + "/LTMP." + std::to_string(getpid()) + "." + std::to_string(attempt++);
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Made::Unwritable;
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%10d\n", int(getpid()));
  const bool written = write(fd, text, size_t(n)) == n;
  close(fd);
  if (!written) {
    unlink(temp.c_str());
    return Made::Unwritable;
  }
  const int linked = link(temp.c_str(), file.c_str());
  const int link_errno = errno;
  unlink(temp.c_str());
  if (linked == 0) return Made::Ours;
  return link_errno == EEXIST ? Made::Taken : Made::Unwritable;
}

// The first lock directory that exists.
std::optional<std::string> LockDir(const std::vector<std::string>& lock_dirs) {
  for (const std::string& dir : lock_dirs) {
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dir;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> LockDirsFromEnvironment() {
  if (const char* v = std::getenv("TOLVEX_LOCK_DIR"); v && *v) return {v};
  return kSystemLockDirs;
}

std::string LockFileName(const std::string& device_path) {
  std::string name = device_path;
  if (name.rfind("/dev/", 0) == 0) {
    name.erase(0, 5);
  } else {
    name = fs::path(name).filename().string();
  }
  for (char& c : name)
    if (c == '/') c = '_';
  return "LCK.." + name;
}

std::optional<int> LockHolder(const std::string& device_path,
                              const std::vector<std::string>& lock_dirs) {
  const std::string name = LockFileName(RealDevice(device_path));
  for (const std::string& dir : lock_dirs) {
    if (const auto pid = ReadPid(dir + "/" + name); pid && Alive(*pid)) return pid;
  }
  return std::nullopt;
}

std::unique_ptr<UucpLock> UucpLock::Take(const std::string& device_path,
                                         const std::vector<std::string>& lock_dirs) {
  if (LockHolder(device_path, lock_dirs)) return nullptr;
  const auto dir = LockDir(lock_dirs);
  if (!dir) return std::unique_ptr<UucpLock>(new UucpLock(""));
  const std::string file = *dir + "/" + LockFileName(RealDevice(device_path));
  for (int tries = 0; tries < 2; ++tries) {
    switch (MakeLock(*dir, file)) {
      case Made::Ours:
        return std::unique_ptr<UucpLock>(new UucpLock(file));
      case Made::Unwritable:
        return std::unique_ptr<UucpLock>(new UucpLock(""));
      case Made::Taken: {
        // Held by a live process, or left behind by one that has ended.
        const auto pid = ReadPid(file);
        if (pid && Alive(*pid)) return nullptr;
        unlink(file.c_str());
        break;
      }
    }
  }
  return nullptr;
}

UucpLock::UucpLock(std::string file) : file_(std::move(file)) {
  if (!file_.empty()) cleanup_slot_ = AddExitCleanup(file_);
}

UucpLock::~UucpLock() {
  RemoveExitCleanup(cleanup_slot_);
  // Only our own: a lock someone else has put there since stays.
  if (!file_.empty() && ReadPid(file_) == getpid()) unlink(file_.c_str());
}

}  // namespace tolvex
