// Durable files on Windows: exclusive creation, the file's buffers flushed
// to the disk, and a move that replaces the target.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "cli/safe_file.h"

namespace tolvex::cli::file_sys {

std::FILE* CreateNew(const std::string& path) {
  const int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                       _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* f = _fdopen(fd, "wb");
  if (!f) {
    const int e = errno;
    _close(fd);
    _unlink(path.c_str());
    errno = e;
  }
  return f;
}

int Sync(std::FILE* file) {
  if (_commit(_fileno(file)) == 0) return 0;
  return errno == EBADF || errno == EINVAL ? 0 : errno;
}

void SyncFolder(const std::string&) {
  // MoveFileEx with MOVEFILE_WRITE_THROUGH has already made the move durable.
}

int Replace(const std::string& from, const std::string& to) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return 0;
  switch (GetLastError()) {
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
      return ENOENT;
    case ERROR_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

void CopyMode(const std::string&, const std::string&) {}

}  // namespace tolvex::cli::file_sys
