// Owner-only files on Windows: the access list read back from the file
// itself grants the user and SYSTEM alone (a file made the usual way grants
// Everyone reading too), and an existing file's list is left as it was.
// windows.h first: aclapi.h and sddl.h need its macros.
#include <windows.h>
// (kept apart so that sorting keeps the order)
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "files/owner_only.h"

namespace tolvex {
namespace {

// The file's access list in SDDL ("D:P(A;;FA;;;S-1-5-...)(A;;FA;;;SY)").
std::string DaclOf(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return "(unreadable)";
  char* text = nullptr;
  std::string result = "(unconvertible)";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorA(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    result = text;
    LocalFree(text);
  }
  LocalFree(descriptor);
  return result;
}

// The entries of an SDDL access list, "(A;;FA;;;SY)" each, in any order.
// Wine builds a file's list afresh from what it keeps (the grants, not
// their order or the protected flag), so the grants are what is compared.
std::set<std::string> Grants(const std::string& sddl) {
  std::set<std::string> grants;
  for (size_t open = sddl.find('('); open != std::string::npos; open = sddl.find('(', open + 1))
    grants.insert(sddl.substr(open, sddl.find(')', open) - open + 1));
  return grants;
}

std::string UserSid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  char buffer[256];
  DWORD size = sizeof buffer;
  std::string text;
  char* sid = nullptr;
  if (GetTokenInformation(token, TokenUser, buffer, size, &size) &&
      ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
    text = sid;
    LocalFree(sid);
  }
  CloseHandle(token);
  return text;
}

class OwnerOnlyWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("tolvex-owner-only-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string Path(const char* name) const { return (folder_ / name).string(); }
  std::filesystem::path folder_;
};

TEST_F(OwnerOnlyWin32, NewFilesGrantTheUserAndSystemAlone) {
  const std::string user = UserSid();
  ASSERT_FALSE(user.empty());
  const std::set<std::string> expected = {"(A;;FA;;;" + user + ")", "(A;;FA;;;SY)"};

  std::FILE* f = files::CreateNewOwnerOnly(Path("backup.jsonl"));
  ASSERT_NE(f, nullptr);
  std::fputs("{}\n", f);
  std::fclose(f);
  EXPECT_EQ(Grants(DaclOf(Path("backup.jsonl"))), expected) << DaclOf(Path("backup.jsonl"));

  ASSERT_EQ(files::PrepareOwnerOnly(Path("site.db")), 0);
  EXPECT_EQ(Grants(DaclOf(Path("site.db"))), expected) << DaclOf(Path("site.db"));
  // A name that is taken is never reused.
  EXPECT_EQ(files::CreateNewOwnerOnly(Path("backup.jsonl")), nullptr);
}

TEST_F(OwnerOnlyWin32, AnExistingFileKeepsItsListAndItsContent) {
  const std::string path = Path("old.db");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("kept", f);
  std::fclose(f);
  const std::string before = DaclOf(path);
  ASSERT_EQ(files::PrepareOwnerOnly(path), 0);
  EXPECT_EQ(DaclOf(path), before);
  EXPECT_EQ(std::filesystem::file_size(path), 4u);
}

}  // namespace
}  // namespace tolvex
