#include "platform/win32/url_ports_win32.h"

// windows.h first: the security headers build on it.
// clang-format off
#include <windows.h>
#include <aclapi.h>
// clang-format on

#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/net/url_file.h"

namespace tolvex {
namespace {

// The groups of this program's token, deny-only ones too: under UAC an
// administrator's unelevated token holds Administrators only for denial,
// yet files made elevated belong to that group.
bool InAdministrators(HANDLE token) {
  BYTE admins[SECURITY_MAX_SID_SIZE];
  DWORD admins_size = sizeof admins;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &admins_size)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenGroups, nullptr, 0, &size);
  if (!size) return false;
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token, TokenGroups, buffer.data(), size, &size)) return false;
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
  for (DWORD i = 0; i < groups->GroupCount; ++i)
    if (EqualSid(groups->Groups[i].Sid, admins)) return true;
  return false;
}

// Empty when the opened file belongs to the user this program runs as, or
// to the Administrators group with the user one of them.
std::string OwnerProblem(HANDLE file, const std::string& path) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &sd) != ERROR_SUCCESS)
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
    if (!problem.empty() && IsWellKnownSid(owner, WinBuiltinAdministratorsSid) &&
        InAdministrators(token))
      problem.clear();
    CloseHandle(token);
  }
  LocalFree(sd);
  return problem;
}

// Opens the file once, without following a link or other reparse point,
// checks what was opened (a plain file on disk, its owner) and reads the URL
// from that same handle.
std::optional<std::string> ReadUrlFileHandle(const std::string& path, std::string& problem) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    problem = path + " cannot be read";
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  std::string text;
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)))
    problem = path + " is not a plain file";
  else
    problem = OwnerProblem(file, path);
  if (problem.empty()) {
    char buffer[kMaxUrlFileBytes + 1];
    DWORD got = 0, n = 0;
    while (got < sizeof buffer &&
           ReadFile(file, buffer + got, DWORD(sizeof buffer - got), &n, nullptr) && n > 0)
      got += n;
    text.assign(buffer, got);
  }
  CloseHandle(file);
  if (!problem.empty()) return std::nullopt;
  return UrlFromFileText(path, text, problem);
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
  if (const auto url = ReadUrlFileHandle(path, entry.problem)) entry.url = *url;
  return entry;
}

}  // namespace tolvex
