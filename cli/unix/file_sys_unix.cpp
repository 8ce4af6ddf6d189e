// Durable files on Linux: fsync of the file and of its
// folder, rename over the target.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cli/safe_file.h"

namespace tolvex::cli::file_sys {

int Sync(std::FILE* file) {
  if (fsync(fileno(file)) == 0) return 0;
  // A device or a pipe has nothing to sync.
  return errno == EINVAL || errno == EROFS || errno == ENOTSUP ? 0 : errno;
}

void SyncFolder(const std::string& folder) {
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

int Replace(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void CopyMode(const std::string& model, const std::string& path) {
  struct stat st {};
  if (stat(model.c_str(), &st) == 0) chmod(path.c_str(), st.st_mode & 07777);
}

}  // namespace tolvex::cli::file_sys
