#include "platform/win32/url_ports_win32.h"

// windows.h first: the security headers build on it.
// clang-format off
#include <windows.h>
#include <aclapi.h>
// clang-format on

#include <cstdlib>
#include <vector>

#include "platform/net/url_file.h"

namespace tolvex {
namespace {

// Empty when the file belongs to the user this program runs as.
std::string OwnerProblem(const std::string& path) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                            nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS)
    return path + ": its owner cannot be read";
  std::string problem = path + " belongs to another user, not to you";
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size ? size : 1);
    if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid))
      problem.clear();
    CloseHandle(token);
  }
  LocalFree(sd);
  return problem;
}

}  // namespace

std::string UrlPortFileName(int number) {
  return "COM" + std::to_string(number) + "-url.txt";
}

std::string UrlPortsFolder() {
  const char* base = std::getenv("LOCALAPPDATA");
  if (!base || !*base) return {};
  return std::string(base) + "\\Tolvex\\ports";
}

UrlPortEntry LookUpUrlPort(int number) {
  UrlPortEntry entry;
  const std::string folder = UrlPortsFolder();
  if (folder.empty() || number < 1) return entry;
  const std::string path = folder + "\\" + UrlPortFileName(number);
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return entry;
  entry.path = path;
  if (attributes &
      (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) {
    entry.problem = path + " is not a plain file";
    return entry;
  }
  entry.problem = OwnerProblem(path);
  if (!entry.problem.empty()) return entry;
  if (const auto url = ReadUrlFile(path, entry.problem)) entry.url = *url;
  return entry;
}

}  // namespace tolvex
