// COM<N> URL files in the ports directory: read only while they are the
// user's own one-line files naming one of the two URL forms.
#include "platform/net/url_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/unix/com_names.h"
#include "tests/unix/pty_support.h"

namespace tolvex {
namespace {
namespace fs = std::filesystem;

// One COM3 file to lay out. content is written as is, mode is applied by chmod, and other_owner
// hands the file to another user id. The case's url is "" when nothing may be opened, and its
// problem is a piece of the reason, not the whole text.
struct UrlFileCase {
  const char* name;
  std::string content;
  mode_t mode;
  bool other_owner;
  const char* url;      // what it opens, "" for nothing
  const char* problem;  // part of the reason, "" for none
};

class UrlFileTest : public ::testing::TestWithParam<UrlFileCase> {};

// Every case checks the same things. path names the file even when it is refused, url is set only
// for a taken file, and problem is empty exactly when url is set.
TEST_P(UrlFileTest, IsTakenOnlyWhenSafe) {
  const UrlFileCase& c = GetParam();
  testing::TempDir dir;
  // Only the ports folder is made. The dev and sys roots stay absent, so COM3 can only be found as
  // a URL file.
  PortRoots roots{dir / "ports", dir / "dev", dir / "sys"};
  fs::create_directories(roots.ports_dir);
  const std::string file = roots.ports_dir + "/COM3";
  // Binary mode writes the bytes as given, so the RawCrLf case really ends in "\r\n".
  std::ofstream(file, std::ios::binary) << c.content;
  // The stream created the file with the umask's mode, so the case's mode is set afterwards.
  chmod(file.c_str(), c.mode);
  if (c.other_owner) {
    // getuid() + 4242 is simply a user id that is not the test's own, so the owner check must
    // refuse the file.
    ASSERT_EQ(chown(file.c_str(), getuid() + 4242, getgid()), 0);
  }

  const ComEntry e = LookUpCom(3, roots);
  EXPECT_EQ(e.path, file);
  EXPECT_EQ(e.url, c.url);
  // find("") returns 0, so this check alone passes for any problem when the case expects none. The
  // next line then requires the problem to be empty.
  EXPECT_NE(e.problem.find(c.problem), std::string::npos) << e.problem;
  EXPECT_EQ(e.problem.empty(), std::string(c.problem).empty()) << e.problem;
}

// Only write bits for others count: RawCrLf at 0644 is taken, while GroupWritable at 0620 is
// refused. TooLong holds 6 + 600 + 2 = 608 bytes, over the 512 limit.
INSTANTIATE_TEST_SUITE_P(
    Entries, UrlFileTest,
    ::testing::Values(
        UrlFileCase{"Rfc2217", "rfc2217://127.0.0.1:4001\n", 0600, false,
                    "rfc2217://127.0.0.1:4001", ""},
        UrlFileCase{"RawCrLf", "tcp://door:7000\r\n", 0644, false, "tcp://door:7000", ""},
        UrlFileCase{"OtherOwner", "tcp://door:7000\n", 0600, true, "", "not to you"},
        UrlFileCase{"GroupWritable", "tcp://door:7000\n", 0620, false, "",
                    "can be written by others"},
        UrlFileCase{"TwoLines", "tcp://door:7000\ntcp://other:1\n", 0600, false, "", "one line"},
        UrlFileCase{"Blank", "tcp://door:7000 ; rm -rf /\n", 0600, false, "", "one line"},
        UrlFileCase{"OtherScheme", "file:///etc/passwd\n", 0600, false, "", "unknown scheme"},
        UrlFileCase{"TooLong", "tcp://" + std::string(600, 'a') + ":1\n", 0600, false, "",
                    "longer than 512 bytes"},
        UrlFileCase{"Empty", "", 0600, false, "", "not a device URL"}),
    [](const auto& info) { return std::string(info.param.name); });

// COM2 is a link to a readable file holding a valid URL. The lookup still gives no URL and no
// problem, and returns the link's own path as a device.
TEST(UrlFileLinks, ALinkStillNamesADeviceEvenToAFileHoldingAUrl) {
  testing::TempDir dir;
  PortRoots roots{dir / "ports", dir / "dev", dir / "sys"};
  fs::create_directories(roots.ports_dir);
  const std::string elsewhere = dir / "url.txt";
  std::ofstream(elsewhere) << "tcp://door:7000\n";
  fs::create_symlink(elsewhere, roots.ports_dir + "/COM2");
  const ComEntry e = LookUpCom(2, roots);
  EXPECT_EQ(e.url, "");
  EXPECT_EQ(e.problem, "");
  EXPECT_EQ(e.path, roots.ports_dir + "/COM2");
}

// What is opened is what is checked: a name that leads to a link, a FIFO or
// someone else's file is refused from the one descriptor the read uses, so
// a file swapped in after a check by name is never followed, and a FIFO
// never holds the program.
struct SwappedIn {
  // make builds whatever the check should meet at the COM3 path, given that path and the good file
  // to link or copy.
  const char* name;
  std::function<void(const std::string& file, const std::string& good)> make;
  const char* problem;
};
class UrlFileOpenTest : public ::testing::TestWithParam<SwappedIn> {};

// ReadUrlFile is called on the path directly. The good file's content and mode are valid, so each
// refusal can only come from what stands at the path.
TEST_P(UrlFileOpenTest, ChecksWhatItOpened) {
  testing::TempDir dir;
  const std::string good = dir / "good", file = dir / "COM3";
  std::ofstream(good) << "tcp://door:7000\n";
  chmod(good.c_str(), 0600);
  GetParam().make(file, good);
  std::string error;
  EXPECT_FALSE(ReadUrlFile(file, error));
  EXPECT_NE(error.find(GetParam().problem), std::string::npos) << error;
}
INSTANTIATE_TEST_SUITE_P(
    Entries, UrlFileOpenTest,
    ::testing::Values(SwappedIn{"Link",
                                [](auto& file, auto& good) { fs::create_symlink(good, file); },
                                "is a link"},
                      SwappedIn{"Fifo",
                                [](auto& file, auto&) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); },
                                "is not a plain file"},
                      SwappedIn{"OtherOwner",
                                [](auto& file, auto& good) {
                                  // A copy, not a link, so only the owner differs from the good
                                  // file.
                                  fs::copy_file(good, file);
                                  ASSERT_EQ(chown(file.c_str(), getuid() + 4242, getgid()), 0);
                                },
                                "not to you"},
                      SwappedIn{"OthersMayWrite",
                                [](auto& file, auto& good) {
                                  fs::copy_file(good, file);
                                  // 0602 gives write to others while the group has none.
                                  chmod(file.c_str(), 0602);
                                },
                                "can be written by others"}),
    [](const auto& info) { return std::string(info.param.name); });

// The ports folder's own checks hold wherever its name came from
// ($TOLVEX_PORTS, $XDG_RUNTIME_DIR or the default).
struct FolderCase {
  const char* name;
  mode_t mode;
  bool other_owner;
  const char* problem;
};
class PortsFolderTest : public ::testing::TestWithParam<FolderCase> {};

// COM3 itself is a valid 0600 file, so any refusal here comes from the ports folder's mode or
// owner.
TEST_P(PortsFolderTest, UrlFilesAreReadOnlyFromAPrivateFolder) {
  testing::TempDir dir;
  PortRoots roots{dir / "ports", dir / "dev", dir / "sys"};
  fs::create_directories(roots.ports_dir);
  const std::string file = roots.ports_dir + "/COM3";
  std::ofstream(file) << "tcp://door:7000\n";
  chmod(file.c_str(), 0600);
  // Both test modes leave the owner's write bit, so chmod could come before or after the write.
  // chown must come after it: once the folder belongs to another user, its 0700 mode would shut
  // the test out.
  chmod(roots.ports_dir.c_str(), GetParam().mode);
  if (GetParam().other_owner) {
    ASSERT_EQ(chown(roots.ports_dir.c_str(), getuid() + 4242, getgid()), 0);
  }
  const ComEntry e = LookUpCom(3, roots);
  // A URL is expected only for a case with no problem. For Private, the next check passes whatever
  // problem is given, since find("") is 0.
  EXPECT_EQ(e.url, std::string(GetParam().problem).empty() ? "tcp://door:7000" : "");
  EXPECT_NE(e.problem.find(GetParam().problem), std::string::npos) << e.problem;
}
INSTANTIATE_TEST_SUITE_P(Folders, PortsFolderTest,
                         ::testing::Values(FolderCase{"Private", 0700, false, ""},
                                           FolderCase{"GroupWritable", 0770, false,
                                                      "can be written by others"},
                                           FolderCase{"OtherOwner", 0700, true, "not to you"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvex
