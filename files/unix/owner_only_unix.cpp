// Owner-only files on Linux: the mode is given to open(), so the umask can
// only take bits away from 0600, never add any.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/owner_only.h"

namespace tolvex::files {

std::FILE* CreateNewOwnerOnly(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::FILE* f = fdopen(fd, "wb");
  if (!f) {
    const int e = errno;
    close(fd);
    unlink(path.c_str());
    errno = e;
  }
  return f;
}

int PrepareOwnerOnly(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return close(fd) == 0 ? 0 : errno;
  // Already there: its mode is the owner's choice and stays.
  return errno == EEXIST ? 0 : errno;
}

}  // namespace tolvex::files
