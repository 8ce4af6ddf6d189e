// Owner-only creation with the umask most systems give users (022).
#include "files/owner_only.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tolvex::files {
namespace {
namespace fs = std::filesystem;

// Returns the permission bits, including setuid, setgid and sticky, so 0600 means exactly owner
// read and write. A path that stat cannot read yields 0, because st starts zeroed.
mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

class OwnerOnly : public ::testing::Test {
 protected:
  void SetUp() override {
    // Under 022, a file created with mode 0666 would end up 0644, so a 0600 result shows that the
    // code itself removes group and other access.
    old_umask_ = umask(022);
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folders.
    dir_ = fs::temp_directory_path() / ("tolvex-owner-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    umask(old_umask_);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  mode_t old_umask_ = 0;
};

TEST_F(OwnerOnly, NewFilesAreTheOwnersAloneAndExistingOnesKeepTheirMode) {
  std::FILE* f = CreateNewOwnerOnly((dir_ / "new").string());
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(ModeOf(dir_ / "new"), 0600u);
  // Never reuses a name.
  EXPECT_EQ(CreateNewOwnerOnly((dir_ / "new").string()), nullptr);
  EXPECT_EQ(errno, EEXIST);

  // Returns 0 on success and an errno value otherwise, as the ENOENT check below shows.
  EXPECT_EQ(PrepareOwnerOnly((dir_ / "prepared").string()), 0);
  EXPECT_EQ(ModeOf(dir_ / "prepared"), 0600u);
  EXPECT_EQ(fs::file_size(dir_ / "prepared"), 0u);

  // An existing file keeps both its 0640 mode and its four bytes of content.
  std::ofstream(dir_ / "shared") << "kept";
  chmod((dir_ / "shared").c_str(), 0640);
  EXPECT_EQ(PrepareOwnerOnly((dir_ / "shared").string()), 0);
  EXPECT_EQ(ModeOf(dir_ / "shared"), 0640u);
  EXPECT_EQ(fs::file_size(dir_ / "shared"), 4u);

  EXPECT_EQ(PrepareOwnerOnly((dir_ / "no-such-folder" / "f").string()), ENOENT);
}

}  // namespace
}  // namespace tolvex::files
