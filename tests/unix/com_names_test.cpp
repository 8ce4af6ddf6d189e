// COM numbers to device paths, on a made-up /dev and /sys.
#include "platform/unix/com_names.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>

#include "platform/unix/uucp_lock.h"
#include "tests/unix/pty_support.h"

namespace tolvex {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

void Touch(const std::string& path, const std::string& text = "") {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

// A machine with USB adapters, an ACM modem and four ttyS ports, of which
// only ttyS0 (a UART of type 4) and ttyS10 (no type to read) have hardware.
class ComNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"ttyUSB10", "ttyUSB2", "ttyACM0", "ttyS0", "ttyS1", "ttyS2", "ttyS10",
                             "ttyUSB", "ttyUSBx1", "tty0", "console", "ttyAMA0"}) {
      Touch(dir / ("dev/" + std::string(name)));
    }
    const std::string tty = dir / "sys/class/tty/";
    fs::create_directories(tty + "ttyS0/device");
    Touch(tty + "ttyS0/type", "4\n");
    fs::create_directories(tty + "ttyS1/device");
    Touch(tty + "ttyS1/type", "0\n");
    Touch(tty + "ttyS2/type", "4\n");  // no device behind it
    fs::create_directories(tty + "ttyS10/device");
    fs::create_directories(dir / "ports");
    roots = PortRoots{dir / "ports", dir / "dev", dir / "sys"};
  }

  std::string Dev(const std::string& name) const { return (fs::path(roots.dev) / name).string(); }

  TempDir dir;
  PortRoots roots;
};

TEST_F(ComNamesTest, TheFirstFreeNumberComesAfterTheDevicesAndTheLinks) {
  // Five devices take COM1..COM5; links take COM6 and COM8.
  EXPECT_EQ(FirstFreeComNumber(roots), 6);
  fs::create_symlink("/nowhere", fs::path(roots.ports_dir) / "COM6");
  fs::create_symlink("/nowhere", fs::path(roots.ports_dir) / "COM8");
  EXPECT_EQ(FirstFreeComNumber(roots), 7);
  for (int n : {7, 9, 10, 11, 12, 13, 14, 15, 16})
    fs::create_symlink("/nowhere", fs::path(roots.ports_dir) / ("COM" + std::to_string(n)));
  EXPECT_EQ(FirstFreeComNumber(roots), 0);
}

TEST_F(ComNamesTest, DevicesComeInGroupOrderThenNumericOrder) {
  const std::vector<std::string> expected = {Dev("ttyUSB2"), Dev("ttyUSB10"), Dev("ttyACM0"),
                                             Dev("ttyS0"), Dev("ttyS10")};
  EXPECT_EQ(ListSerialDevices(roots), expected);
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(ComDevicePath(int(i + 1), roots), expected[i]) << "COM" << i + 1;
  }
  EXPECT_EQ(ComDevicePath(6, roots), "");
}

TEST_F(ComNamesTest, LinksInThePortsDirectoryTakeTheirNumbers) {
  fs::create_symlink(Dev("ttyS0"), dir / "ports/COM2");
  fs::create_symlink(dir / "nothing-there", dir / "ports/COM16");
  Touch(dir / "ports/COM7");
  Touch(dir / "ports/COM17");

  EXPECT_EQ(ComDevicePath(1, roots), Dev("ttyUSB2")) << "no link: the machine's first device";
  EXPECT_EQ(ComDevicePath(2, roots), dir / "ports/COM2");
  EXPECT_EQ(ComDevicePath(3, roots), Dev("ttyACM0")) << "numbering of devices is unchanged";
  EXPECT_EQ(ComDevicePath(7, roots), dir / "ports/COM7");
  EXPECT_EQ(ComDevicePath(16, roots), dir / "ports/COM16") << "a stale link still claims it";
  for (int number : {0, 17, -3}) EXPECT_EQ(ComDevicePath(number, roots), "") << number;
}

TEST_F(ComNamesTest, TheKernelConsoleIsLeftOutUnlessALinkNamesIt) {
  // The kernel writes its console to the screen and to ttyS0.
  Touch(dir / "sys/class/tty/console/active", "tty0 ttyS0\n");
  const std::vector<std::string> expected = {Dev("ttyUSB2"), Dev("ttyUSB10"), Dev("ttyACM0"),
                                             Dev("ttyS10")};
  EXPECT_EQ(ListSerialDevices(roots), expected);
  EXPECT_EQ(ComDevicePath(4, roots), Dev("ttyS10"));
  EXPECT_EQ(ComDevicePath(5, roots), "");
  EXPECT_EQ(ConsoleDevices(roots), std::vector<std::string>{Dev("ttyS0")});
  // The operator asked for it by name.
  fs::create_symlink(Dev("ttyS0"), dir / "ports/COM5");
  EXPECT_EQ(ComDevicePath(5, roots), dir / "ports/COM5");

  // Without the file every device keeps its number.
  fs::remove(dir / "sys/class/tty/console/active");
  EXPECT_TRUE(ConsoleDevices(roots).empty());
  EXPECT_EQ(ListSerialDevices(roots).size(), 5u);
}

TEST_F(ComNamesTest, MissingRootsNameNothing) {
  const PortRoots nowhere{dir / "none", dir / "none", dir / "none"};
  EXPECT_TRUE(ListSerialDevices(nowhere).empty());
  EXPECT_EQ(ComDevicePath(1, nowhere), "");
}

// Sets or clears an environment variable for the life of the object.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~EnvVar() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ComNamesEnvironment, PortsDirectoryFollowsTheEnvironment) {
  struct Case {
    const char* tolvex_ports;
    const char* xdg_runtime_dir;
    std::string expected;
  };
  const std::string own = "/tmp/tolvex-" + std::to_string(getuid()) + "/ports";
  const Case cases[] = {
      {"/srv/ports", "/run/user/7", "/srv/ports"},
      {nullptr, "/run/user/7", "/run/user/7/tolvex/ports"},
      {"", "/run/user/7", "/run/user/7/tolvex/ports"},
      {nullptr, nullptr, own},
      {nullptr, "", own},
  };
  for (const Case& c : cases) {
    EnvVar ports("TOLVEX_PORTS", c.tolvex_ports);
    EnvVar xdg("XDG_RUNTIME_DIR", c.xdg_runtime_dir);
    EXPECT_EQ(DefaultPortsDir(), c.expected);
    EXPECT_EQ(PortRoots::FromEnvironment().dev, "/dev");
    EXPECT_EQ(PortRoots::FromEnvironment().sys, "/sys");
  }
}

// Tests give the program a lock folder of their own, so that their runs
// leave nothing in the machine's; unset or empty, the system's folders.
TEST(ComNamesEnvironment, LockFoldersFollowTheEnvironment) {
  const struct {
    const char* tolvex_lock_dir;
    std::vector<std::string> expected;
  } cases[] = {
      {"/tmp/test-locks", {"/tmp/test-locks"}},
      {nullptr, {"/run/lock", "/var/lock"}},
      {"", {"/run/lock", "/var/lock"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tolvex_lock_dir ? c.tolvex_lock_dir : "unset");
    EnvVar locks("TOLVEX_LOCK_DIR", c.tolvex_lock_dir);
    EXPECT_EQ(LockDirsFromEnvironment(), c.expected);
    EXPECT_EQ(PortRoots::FromEnvironment().lock_dirs, c.expected);
  }
}

// The fallback under a shared temporary directory is read only while it is
// the user's own: else another user could point COM1 at any terminal.
TEST(ComNamesEnvironment, TheSharedFallbackIsUsedOnlyWhilePrivate) {
  EnvVar ports("TOLVEX_PORTS", nullptr);
  EnvVar xdg("XDG_RUNTIME_DIR", nullptr);
  struct Case {
    const char* name;
    std::function<void(const fs::path& parent)> make;
    const char* problem;  // "" when the directory is used
    bool needs_root = false;  // giving a file to another user takes root
  };
  const Case cases[] = {
      {"private", [](const fs::path&) {}, ""},
      {"parent writable by all", [](const fs::path& p) { fs::permissions(p, fs::perms::all); },
       "can be written by others"},
      {"ports group-writable",
       [](const fs::path& p) {
         fs::permissions(p / "ports", fs::perms::group_write, fs::perm_options::add);
       },
       "can be written by others"},
      {"parent of another user",
       [](const fs::path& p) { ASSERT_EQ(chown(p.c_str(), getuid() + 4242, getgid()), 0); },
       "not to you", true},
      {"parent a link to a private directory",
       [](const fs::path& p) {
         fs::rename(p, p.string() + "-real");
         fs::create_directory_symlink(p.string() + "-real", p);
       },
       "is not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && geteuid() != 0) {
      std::cout << "[  SKIPPED ] the row \"" << c.name << "\" needs root to chown\n";
      continue;
    }
    TempDir tmp;
    const fs::path parent = tmp.path() / ("tolvex-" + std::to_string(getuid()));
    fs::create_directories(parent / "ports");
    fs::permissions(parent, fs::perms::owner_all);
    fs::permissions(parent / "ports", fs::perms::owner_all);
    c.make(parent);
    const std::string dir = (parent / "ports").string();
    ::testing::internal::CaptureStderr();
    const std::string used = PortRoots::FromEnvironment(tmp.path().string()).ports_dir;
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(DefaultPortsDir(tmp.path().string()), dir);
    if (*c.problem) {
      EXPECT_EQ(used, "");
      EXPECT_NE(said.find(c.problem), std::string::npos) << said;
      EXPECT_NE(PrivateDirProblem(dir).find(c.problem), std::string::npos);
    } else {
      EXPECT_EQ(used, dir);
      EXPECT_EQ(said, "");
    }
  }
  // Nothing there yet: nothing to read, and nothing to say.
  TempDir empty;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(PortRoots::FromEnvironment(empty.path().string()).ports_dir, "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace tolvex
