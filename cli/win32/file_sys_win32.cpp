// Durable files on Windows: the file's buffers flushed
// to the disk, and a move that replaces the target.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "cli/safe_file.h"
#include "files/win32/win32_errno.h"

namespace tolvex::cli::file_sys {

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
  return files::ErrnoOfWin32Error(GetLastError());
}

void CopyMode(const std::string&, const std::string&) {}

}  // namespace tolvex::cli::file_sys
