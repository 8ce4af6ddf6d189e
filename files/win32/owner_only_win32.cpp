// Owner-only files on Windows: the file is created with an access list that
// grants full control to the user running the program and to SYSTEM and to
// no one else; "P" marks it protected, so nothing is inherited from the
// folder (whose list commonly grants Users read access).
// windows.h first: sddl.h needs its macros.
#include <windows.h>
// (kept apart so that sorting keeps the order)
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <cerrno>
#include <memory>
#include <string>

#include "files/owner_only.h"
#include "files/win32/win32_errno.h"

namespace tolvex::files {
namespace {

// "D:P(A;;FA;;;<user's SID>)(A;;FA;;;SY)", or "" when the user's SID cannot
// be read.
std::string OwnerOnlyDescriptor() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::unique_ptr<BYTE[]> buffer(new BYTE[size ? size : 1]);
  std::string text;
  if (size && GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) {
    char* sid = nullptr;
    if (ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &sid)) {
      text = std::string("D:P(A;;FA;;;") + sid + ")(A;;FA;;;SY)";
      LocalFree(sid);
    }
  }
  CloseHandle(token);
  return text;
}

// A new file with the owner-only list; INVALID_HANDLE_VALUE with errno set
// on failure (EEXIST when the name is taken).
HANDLE CreateOwnerOnlyHandle(const std::string& path) {
  const std::string sddl = OwnerOnlyDescriptor();
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (sddl.empty() || !ConvertStringSecurityDescriptorToSecurityDescriptorA(
                          sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    // Without the user's own list the file is not made at all: a file
    // others could read is what this function exists to prevent.
    errno = EACCES;
    return INVALID_HANDLE_VALUE;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  // Shared while it is open: another process that finds the new name at
  // this moment (a second tolvex making the same vault) must see a file it
  // may open, not a sharing violation it would take for a read-only one.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD error = GetLastError();
  LocalFree(descriptor);
  if (h == INVALID_HANDLE_VALUE) errno = ErrnoOfWin32Error(error);
  return h;
}

}  // namespace

int ErrnoOfWin32Error(unsigned long error) {
  switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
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

std::FILE* CreateNewOwnerOnly(const std::string& path) {
  HANDLE h = CreateOwnerOnlyHandle(path);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    DeleteFileA(path.c_str());
    errno = EIO;
    return nullptr;
  }
  std::FILE* f = _fdopen(fd, "wb");
  if (!f) {
    const int e = errno;
    _close(fd);
    DeleteFileA(path.c_str());
    errno = e;
  }
  return f;
}

int PrepareOwnerOnly(const std::string& path) {
  HANDLE h = CreateOwnerOnlyHandle(path);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return 0;
  }
  // Already there: its access list stays as its owner left it.
  return errno == EEXIST ? 0 : errno;
}

}  // namespace tolvex::files
