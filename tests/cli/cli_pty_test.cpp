// The real tolvex program against tolvex-emulator on pseudo-terminals, in
// real time: the seams and back-ends together, as a script would use them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "cli/unix/port_locks.h"
#include "tests/cli/child_process.h"
#include "tests/cli/cli_fixture.h"
#include "tests/unix/pty_support.h"

namespace tolvex {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using testing::Process;

class CliPtyTest : public ::testing::Test {
 protected:
  // An emulator on COM<n>; waits for its first line, printed once linked.
  std::unique_ptr<Process> Emulator(int com, Strings more = {}) {
    Strings args = {"--com", std::to_string(com), "--ports-dir", ports_dir};
    args.insert(args.end(), more.begin(), more.end());
    auto e = std::make_unique<Process>(TOLVEX_EMULATOR_PATH, args, Strings{});
    const std::string hello = e->ReadLine();
    EXPECT_NE(hello.find("COM" + std::to_string(com) + " is "), std::string::npos) << hello;
    return e;
  }
  std::unique_ptr<Process> Start(const Strings& args) {
    return std::make_unique<Process>(TOLVEX_CLI_PATH, args, Strings{"TOLVEX_PORTS=" + ports_dir});
  }
  struct Result {
    int code;
    std::string out, err;
  };
  Result Tolvex(const Strings& args) {
    auto p = Start(args);
    const int code = p->Wait();
    return {code, p->Out(), p->Err()};
  }

  testing::TempDir dir;
  const std::string ports_dir = dir / "ports";
};

const Strings kFast = {"--settings-index", "11"};  // 115200,e,8,1
Strings At(int com, Strings args) {
  args.insert(args.end(), {"--com", std::to_string(com), "--settings", "115200,e,8,1"});
  return args;
}

TEST_F(CliPtyTest, ScanJsonFindsTheEmulator) {
  auto emulator = Emulator(1, {"--serial", "5A5A0001", "--settings-index", "0"});
  const Result r = Tolvex({"scan", "--com", "1", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["port"], "COM1");
  EXPECT_EQ(j["serial"], "5A5A0001");
  EXPECT_EQ(j["settings"], "4800,n,8,1");
  EXPECT_EQ(j["mode"], "wiegand26");
}

TEST_F(CliPtyTest, MonitorCountTwoJson) {
  auto emulator = Emulator(1, kFast);
  emulator->Send("card 0000abcd");
  EXPECT_NE(emulator->ReadLine().find("0000ABCD"), std::string::npos);
  emulator->Send("key 12");
  emulator->ReadLine();
  const Result r = Tolvex(At(1, {"monitor", "--count", "2", "--json"}));
  ASSERT_EQ(r.code, 0) << r.err;
  std::istringstream lines(r.out);
  std::string first, second, summary;
  std::getline(lines, first);
  std::getline(lines, second);
  std::getline(lines, summary);
  EXPECT_EQ(nlohmann::json::parse(first)["card"], "0000ABCD");
  EXPECT_EQ(nlohmann::json::parse(second)["key"], "12");
  EXPECT_EQ(nlohmann::json::parse(summary)["reports"], 2);
}

TEST_F(CliPtyTest, SigtermStopsTheMonitorAndFreesThePort) {
  auto emulator = Emulator(1, kFast);
  auto monitor = Start(At(1, {"monitor"}));
  ASSERT_TRUE(monitor->WaitForErr("Ctrl-C stops")) << monitor->Err();
  monitor->Signal(SIGTERM);
  EXPECT_EQ(monitor->Wait(5000ms), 0) << monitor->Err();
  // The port is free again at once: lock and flock are gone.
  const Result r = Tolvex(At(1, {"info"}));
  EXPECT_EQ(r.code, 0) << r.err;
}

TEST_F(CliPtyTest, BackupThenRestoreIntoASecondEmulator) {
  auto a = Emulator(1, kFast);
  auto b = Emulator(2, Strings{"--settings-index", "11", "--serial", "5A5A0002"});
  // Give the first reader two records of its own.
  for (int n : {2, 4}) {
    const FingerRecord s = testing::SampleRecord(n);
    testing::TempFile t("template.txt");
    t.Write(s.blocks[0] + "\n" + s.blocks[1] + "\n" + s.blocks[2] + "\n");
    ASSERT_EQ(Tolvex(At(1, {"template", "put", std::to_string(n), t.path()})).code, 0);
    ASSERT_EQ(Tolvex(At(1, {"finger-id", "set", std::to_string(n), s.finger_id})).code, 0);
  }
  const std::string backup = dir / "a.jsonl";
  Result r = Tolvex(At(1, {"backup", "-o", backup, "--fingers", "1-5", "--skip-blank"}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("2 records, 3 blank left out"), std::string::npos) << r.out;

  r = Tolvex(At(2, {"restore", backup, "--verify", "--json"}));
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("\"written\":2"), std::string::npos) << r.out;

  const std::string again = dir / "b.jsonl";
  ASSERT_EQ(Tolvex(At(2, {"backup", "-o", again, "--fingers", "1-5", "--skip-blank"})).code, 0);
  std::ifstream fa(backup), fb(again);
  std::string la, lb;
  std::getline(fa, la);  // the headers differ: serial, port, time
  std::getline(fb, lb);
  EXPECT_NE(lb.find("5A5A0002"), std::string::npos) << lb;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(std::getline(fa, la) && std::getline(fb, lb));
    EXPECT_EQ(la, lb);
  }
}

TEST_F(CliPtyTest, TraceShowsEachExchange) {
  auto emulator = Emulator(1, Strings{"--settings-index", "11", "--fault", "noreply:I00V,times=1"});
  const Result r = Tolvex(At(1, {"info", "--trace"}));
  ASSERT_EQ(r.code, 0) << r.err;
  std::istringstream lines(r.err);
  Strings trace;
  for (std::string l; std::getline(lines, l);) trace.push_back(l);
  ASSERT_EQ(trace.size(), 4u) << r.err;
  EXPECT_NE(trace[0].find("I00B (02) -> \"\\nB01,1234ABCD65\\r\" 16 bytes: accepted"),
            std::string::npos)
      << trace[0];
  EXPECT_NE(trace[1].find("I00V (16) -> \"\" 0 bytes: no reply, 20"), std::string::npos)
      << trace[1];
  EXPECT_NE(trace[2].find("I00V (16) -> "), std::string::npos) << trace[2];
  EXPECT_NE(trace[3].find("I00A (01) -> "), std::string::npos) << trace[3];
}

TEST_F(CliPtyTest, HeldPortExitsThree) {
  auto emulator = Emulator(1, kFast);
  auto monitor = Start(At(1, {"monitor"}));
  ASSERT_TRUE(monitor->WaitForErr("Ctrl-C stops")) << monitor->Err();
  const Result r = Tolvex(At(1, {"info"}));
  EXPECT_EQ(r.code, 3) << r.err;
  const Result ports = Tolvex({"ports", "--json"});
  EXPECT_NE(ports.out.find("\"holder\":\"tolvex (pid "), std::string::npos) << ports.out;
  monitor->Signal(SIGINT);
  EXPECT_EQ(monitor->Wait(5000ms), 0);
}

// tolvex ports names a holder from its UUCP lock file or, failing that, from
// its flock in /proc/locks; a stale lock file names nobody.
TEST(PortLocksTest, HolderFromLockFileOrFlock) {
  testing::TempDir dir;
  const std::string device = dir / "ttyFAKE0";
  std::ofstream(device) << "";
  cli::LockRoots roots;
  roots.lock_dirs = {dir / "lock"};
  std::filesystem::create_directory(roots.lock_dirs[0]);
  bool held = true;
  EXPECT_EQ(cli::DeviceHolder(device, roots, held), "");
  EXPECT_FALSE(held);

  const std::string me = "(pid " + std::to_string(getpid()) + ")";
  const int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  std::string holder = cli::DeviceHolder(device, roots, held);
  EXPECT_TRUE(held);
  EXPECT_NE(holder.find(me), std::string::npos) << holder;
  close(fd);

  const std::string lock_file = roots.lock_dirs[0] + "/" + LockFileName(device);
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", int(getpid()));
  std::ofstream(lock_file) << text;
  holder = cli::DeviceHolder(device, roots, held);
  EXPECT_TRUE(held);
  EXPECT_NE(holder.find(me), std::string::npos) << holder;
  std::ofstream(lock_file) << "  99999999\n";  // no such process: stale
  cli::DeviceHolder(device, roots, held);
  EXPECT_FALSE(held);
}

}  // namespace
}  // namespace tolvex
