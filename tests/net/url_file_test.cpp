// COM<N> URL files in the ports directory: read only while they are the
// user's own one-line files naming one of the two URL forms.
#include "platform/net/url_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/unix/com_names.h"
#include "tests/unix/pty_support.h"

namespace tolvex {
namespace {
namespace fs = std::filesystem;

struct UrlFileCase {
  const char* name;
  std::string content;
  mode_t mode;
  bool other_owner;
  const char* url;      // what it opens, "" for nothing
  const char* problem;  // part of the reason, "" for none
};

class UrlFileTest : public ::testing::TestWithParam<UrlFileCase> {};

TEST_P(UrlFileTest, IsTakenOnlyWhenSafe) {
  const UrlFileCase& c = GetParam();
  testing::TempDir dir;
  PortRoots roots{dir / "ports", dir / "dev", dir / "sys"};
  fs::create_directories(roots.ports_dir);
  const std::string file = roots.ports_dir + "/COM3";
  std::ofstream(file, std::ios::binary) << c.content;
  chmod(file.c_str(), c.mode);
  if (c.other_owner) {
    ASSERT_EQ(chown(file.c_str(), getuid() + 4242, getgid()), 0);
  }

  const ComEntry e = LookUpCom(3, roots);
  EXPECT_EQ(e.path, file);
  EXPECT_EQ(e.url, c.url);
  EXPECT_NE(e.problem.find(c.problem), std::string::npos) << e.problem;
  EXPECT_EQ(e.problem.empty(), std::string(c.problem).empty()) << e.problem;
}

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

}  // namespace
}  // namespace tolvex
