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
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "cli/backup_file.h"
#include "cli/system.h"
#include "cli/unix/port_locks.h"
#include "tests/cli/child_process.h"
#include "tests/cli/cli_fixture.h"
#include "tests/files/terminal_run.h"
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
  CliPtyTest() { std::filesystem::create_directory(lock_dir); }
  std::unique_ptr<Process> Start(const Strings& args, Strings env = {}) {
    env.push_back("TOLVEX_PORTS=" + ports_dir);
    env.push_back("TOLVEX_LOCK_DIR=" + lock_dir);
    return std::make_unique<Process>(TOLVEX_CLI_PATH, args, env);
  }
  // tolvex started by a shell that first runs `setup` (a limit, a redirection).
  std::unique_ptr<Process> StartIn(const std::string& setup, const Strings& args) {
    Strings sh = {"-c", setup + " exec \"$0\" \"$@\"" + redirect_, TOLVEX_CLI_PATH};
    sh.insert(sh.end(), args.begin(), args.end());
    return std::make_unique<Process>(
        "/bin/sh", sh, Strings{"TOLVEX_PORTS=" + ports_dir, "TOLVEX_LOCK_DIR=" + lock_dir});
  }
  std::string redirect_;
  std::string Device(int com) const {
    return std::filesystem::canonical(dir / ("ports/COM" + std::to_string(com))).string();
  }
  // Where a run on COM<com> keeps its lock file: the test's own lock folder.
  std::string PrivateLockFile(int com) const { return lock_dir + "/" + LockFileName(Device(com)); }
  // The lock files a run on COM<com> may leave: in the test's lock folder, and
  // in the system's, where a run that ignored the folder it was given would.
  Strings LockFiles(int com) const {
    Strings files = {PrivateLockFile(com)};
    for (const std::string& d : kSystemLockDirs)
      files.push_back(d + "/" + LockFileName(Device(com)));
    return files;
  }
  bool AnyLockLeft(int com) const {
    for (const std::string& f : LockFiles(com))
      if (std::filesystem::exists(f)) return true;
    return false;
  }
  struct Result {
    int code;
    std::string out, err;
  };
  Result Tolvex(const Strings& args, const Strings& env = {}) {
    auto p = Start(args, env);
    const int code = p->Wait();
    return {code, p->Out(), p->Err()};
  }

  testing::TempDir dir;
  const std::string ports_dir = dir / "ports";
  const std::string lock_dir = dir / "lock";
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

// --device names the port itself, a path with no COM number behind it: the
// scan searches it alone, and an operation at known settings opens it.
TEST_F(CliPtyTest, DevicePathOpensThatPort) {
  auto emulator = Emulator(3, {"--serial", "5A5A0003", "--settings-index", "0"});
  const std::string device = Device(3);
  Result r = Tolvex({"scan", "--device", device, "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["serial"], "5A5A0003") << r.out;
  EXPECT_EQ(j["settings"], "4800,n,8,1") << r.out;
  r = Tolvex({"info", "--device", device, "--settings", "4800,n,8,1", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["serial"], "5A5A0003") << r.out;
  EXPECT_FALSE(AnyLockLeft(3));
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

// A template block write is 267 bytes, 306 ms on the wire at 9600,e,8,1; a
// pseudo-terminal takes it at once, the emulated reader hears it once it
// has crossed the wire and answers through a USB adapter's 16 ms bursts.
TEST_F(CliPtyTest, TemplatePutOnASlowLineThroughAnAdapter) {
  auto emulator = Emulator(1, Strings{"--settings-index", "3", "--latency-ms", "16"});
  const std::string file = dir / "template.txt";
  std::ofstream(file) << std::string(256, 'A') << "\n"
                      << std::string(256, '5') << "\n"
                      << std::string(256, 'C') << "\n";
  const Result r = Tolvex({"template", "put", "1", file, "--com", "1", "--settings", "9600,e,8,1"});
  EXPECT_EQ(r.code, 0) << r.err;
}

TEST_F(CliPtyTest, HeldPortExitsThree) {
  auto emulator = Emulator(1, kFast);
  auto monitor = Start(At(1, {"monitor"}));
  ASSERT_TRUE(monitor->WaitForErr("Ctrl-C stops")) << monitor->Err();
  const Result r = Tolvex(At(1, {"info"}));
  EXPECT_EQ(r.code, 3) << r.err;
  const Result ports = Tolvex({"ports", "--json"});
  EXPECT_NE(ports.out.find("\"holder\":{\"name\":\"tolvex\",\"pid\":"), std::string::npos)
      << ports.out;
  EXPECT_NE(r.err.find("cannot open COM1: held by tolvex (pid "), std::string::npos) << r.err;
  monitor->Signal(SIGINT);
  EXPECT_EQ(monitor->Wait(5000ms), 0);
}

// Every stop by a signal ends with the documented status, the port closed
// and no lock file left; a backup keeps what it read in <name>.partial.
struct StopCase {
  const char* name;
  std::vector<int> signals;  // sent in turn, 30 ms apart
  bool backup;
  std::vector<int> codes;  // the statuses allowed
};

class CliSignalTest : public CliPtyTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(CliSignalTest, StopsWithItsStatusAndLeavesNoLock) {
  const StopCase& c = GetParam();
  auto emulator = Emulator(1, kFast);
  const std::string backup = dir / "b.jsonl";
  std::ofstream(backup) << "earlier\n";
  auto run =
      c.backup ? Start(At(1, {"backup", "-o", backup, "--json"})) : Start(At(1, {"monitor"}));
  if (c.backup) {
    ASSERT_NE(run->ReadLine(), "") << run->Err();  // the first finger is in
  } else {
    ASSERT_TRUE(run->WaitForErr("Ctrl-C stops")) << run->Err();
  }
  EXPECT_TRUE(std::filesystem::exists(PrivateLockFile(1))) << "the run holds the port's lock";
  for (size_t i = 0; i < c.signals.size(); ++i) {
    if (i) std::this_thread::sleep_for(30ms);
    run->Signal(c.signals[i]);
  }
  const int code = run->Wait(10000ms);
  EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), code), c.codes.end())
      << "exit " << code << "\n"
      << run->Err();
  EXPECT_FALSE(AnyLockLeft(1));
  if (c.backup) {
    std::ifstream earlier(backup);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), "earlier\n");
    std::ifstream partial(backup + ".partial");
    const cli::BackupContents got = cli::ReadBackup(partial);
    EXPECT_FALSE(got.fatal) << run->Err();
    EXPECT_FALSE(got.ended);
  }
  // The port is free again.
  EXPECT_EQ(Tolvex(At(1, {"info"})).code, 0);
}

// A monitor stopped by a signal has done its job (0); a backup has not (130).
// A second Ctrl-C ends the program at once with 130, unless the first had
// already finished the run.
INSTANTIATE_TEST_SUITE_P(
    Signals, CliSignalTest,
    ::testing::Values(StopCase{"MonitorInt", {SIGINT}, false, {0}},
                      StopCase{"MonitorTerm", {SIGTERM}, false, {0}},
                      StopCase{"MonitorHup", {SIGHUP}, false, {0}},
                      StopCase{"MonitorPipe", {SIGPIPE}, false, {0}},
                      StopCase{"MonitorSecondInt", {SIGINT, SIGINT}, false, {0, 130}},
                      StopCase{"BackupInt", {SIGINT}, true, {130}},
                      StopCase{"BackupTerm", {SIGTERM}, true, {130}},
                      StopCase{"BackupHup", {SIGHUP}, true, {130}},
                      StopCase{"BackupPipe", {SIGPIPE}, true, {130}},
                      StopCase{"BackupSecondInt", {SIGINT, SIGINT}, true, {130}}),
    [](const auto& info) { return std::string(info.param.name); });

// Over a file-size limit the write fails (the program is not killed): exit 2,
// the system's reason, and the earlier file as it was.
TEST_F(CliPtyTest, FileSizeLimitFailsTheBackupAndKeepsTheEarlierFile) {
  auto emulator = Emulator(1, kFast);
  for (int n = 1; n <= 5; ++n) {
    const FingerRecord s = testing::SampleRecord(n);
    testing::TempFile t("template.txt");
    t.Write(s.blocks[0] + "\n" + s.blocks[1] + "\n" + s.blocks[2] + "\n");
    ASSERT_EQ(Tolvex(At(1, {"template", "put", std::to_string(n), t.path()})).code, 0);
  }
  const std::string backup = dir / "b.jsonl";
  std::ofstream(backup) << "earlier\n";
  // 4 blocks of 512 bytes: the header and two records fit, the third does not.
  auto run = StartIn("ulimit -f 4;", At(1, {"backup", "-o", backup, "--fingers", "1-5", "--json"}));
  EXPECT_EQ(run->Wait(), 2) << run->Err();
  const std::string out = run->Out();
  const auto summary = nlohmann::json::parse(out.substr(out.rfind("\n{") + 1));
  EXPECT_EQ(summary["complete"], false);
  EXPECT_NE(summary["error"].get<std::string>().find("cannot write " + backup + ": File too large"),
            std::string::npos)
      << summary;
  std::ifstream earlier(backup);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), "earlier\n");
  EXPECT_FALSE(AnyLockLeft(1));
}

// Standard output that cannot be written fails the run with the system's
// reason: JSON into a full disk, a backup into a closed pipe.
TEST_F(CliPtyTest, StandardOutputFailuresAreReported) {
  auto emulator = Emulator(1, kFast);
  redirect_ = " >/dev/full";
  auto full = StartIn("", At(1, {"info", "--json"}));
  EXPECT_EQ(full->Wait(), 2);
  EXPECT_NE(full->Err().find("cannot write standard output: No space left on device"),
            std::string::npos)
      << full->Err();
  redirect_.clear();

  auto piped = Start(At(1, {"backup", "-o", "-", "--fingers", "1-20"}));
  piped->CloseStdout();
  EXPECT_EQ(piped->Wait(), 2);
  EXPECT_NE(piped->Err().find("cannot write standard output: Broken pipe"), std::string::npos)
      << piped->Err();
  EXPECT_FALSE(AnyLockLeft(1));
}

TEST_F(CliPtyTest, MissingPortsFolderIsAWarning) {
  auto p = std::make_unique<Process>(TOLVEX_CLI_PATH, Strings{"ports"},
                                     Strings{"TOLVEX_PORTS=" + dir / "none"});
  EXPECT_EQ(p->Wait(), 0);
  EXPECT_NE(p->Err().find("tolvex: warning: TOLVEX_PORTS names " + dir / "none" +
                          " (No such file or directory)"),
            std::string::npos)
      << p->Err();
}

// tolvex ports names a holder from its UUCP lock file or, failing that, from
// its flock in /proc/locks; a stale lock file names nobody. A port that did
// not open is told apart as missing, held (by whom) or neither.
TEST(PortLocksTest, HolderFromLockFileOrFlock) {
  testing::TempDir dir;
  const std::string device = dir / "ttyFAKE0";
  std::ofstream(device) << "";
  cli::LockRoots roots;
  roots.lock_dirs = {dir / "lock"};
  std::filesystem::create_directory(roots.lock_dirs[0]);
  EXPECT_EQ(cli::DeviceHolder(device, roots), std::nullopt);
  using Kind = cli::PortProblem::Kind;
  EXPECT_EQ(cli::sys::DiagnosePort(1, device).kind, Kind::Unusable);
  EXPECT_EQ(cli::sys::DiagnosePort(1, dir / "ttyNONE").kind, Kind::Missing);

  const int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  auto holder = cli::DeviceHolder(device, roots);
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->pid, getpid());
  EXPECT_FALSE(holder->name.empty());
  const cli::PortProblem held = cli::sys::DiagnosePort(1, device);
  EXPECT_EQ(held.kind, Kind::Held);
  EXPECT_EQ(held.holder, *holder);
  close(fd);

  const std::string lock_file = roots.lock_dirs[0] + "/" + LockFileName(device);
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", int(getpid()));
  std::ofstream(lock_file) << text;
  holder = cli::DeviceHolder(device, roots);
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->pid, getpid());
  std::ofstream(lock_file) << "  99999999\n";  // no such process: stale
  EXPECT_EQ(cli::DeviceHolder(device, roots), std::nullopt);
}

// The latency timer of a USB adapter, read and set in a made-up sysfs tree
// (TOLVEX_SYSFS_ROOT, which only tests set): COM2 leads to an FTDI adapter
// with the default 16 ms, COM5 to a built-in port without a timer.
TEST_F(CliPtyTest, LatencyTimerFromSysfsShownAndSet) {
  namespace fs = std::filesystem;
  const fs::path dev = dir / "dev", sys = dir / "sys";
  fs::create_directories(dev);
  fs::create_directories(ports_dir);
  std::ofstream(dev / "ttyUSB3") << "";
  std::ofstream(dev / "ttyS9") << "";
  const fs::path usb = sys / "class/tty/ttyUSB3/device";
  fs::create_directories(usb);
  fs::create_directories(sys / "class/tty/ttyS9/device");
  std::ofstream(usb / "latency_timer") << "16\n";
  fs::create_symlink(dev / "ttyUSB3", fs::path(ports_dir) / "COM2");
  fs::create_symlink(dev / "ttyS9", fs::path(ports_dir) / "COM5");
  const Strings env = {"TOLVEX_SYSFS_ROOT=" + sys.string()};

  Result r = Tolvex({"ports", "--json"}, env);
  ASSERT_EQ(r.code, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j["ports"].size(), 2u) << r.out;
  EXPECT_EQ(j["ports"][0]["port"], "COM2");
  EXPECT_EQ(j["ports"][0]["latency_ms"], 16);
  EXPECT_FALSE(j["ports"][1].contains("latency_ms")) << r.out;

  r = Tolvex({"tune-latency", "--com", "5"}, env);
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.err.find("COM5 has no latency timer"), std::string::npos) << r.err;

  r = Tolvex({"tune-latency"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("latency timer 16 ms -> 1 ms"), std::string::npos) << r.out;
  std::ifstream in(usb / "latency_timer");
  int ms = 0;
  in >> ms;
  EXPECT_EQ(ms, 1);
  r = Tolvex({"ports"}, env);
  EXPECT_NE(r.out.find("latency 1 ms  free"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tolvex

namespace tolvex {
namespace {

// Encrypted backups exchanged with Debian's age, both ways, as a user would
// do it: the real program, the real age, emulated readers on ptys.
class AgeExchangeTest : public CliPtyTest {
 protected:
  static int Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The record lines of a clear backup (the header says when and where).
  static Strings Records(const std::string& text) {
    Strings lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
      if (l.find("\"type\":\"finger\"") != std::string::npos) lines.push_back(l);
    return lines;
  }
  void GiveRecords(int com, std::initializer_list<int> fingers) {
    for (int n : fingers) {
      const FingerRecord s = testing::SampleRecord(n);
      testing::TempFile t("template.txt");
      t.Write(s.blocks[0] + "\n" + s.blocks[1] + "\n" + s.blocks[2] + "\n");
      ASSERT_EQ(Tolvex(At(com, {"template", "put", std::to_string(n), t.path()})).code, 0);
      ASSERT_EQ(Tolvex(At(com, {"finger-id", "set", std::to_string(n), s.finger_id})).code, 0);
    }
  }
  Strings Env() const { return {"TOLVEX_PORTS=" + ports_dir, "TOLVEX_LOCK_DIR=" + lock_dir}; }
};

TEST_F(AgeExchangeTest, KeyFilesBothWaysArmouredOrNot) {
  auto a = Emulator(1, kFast);
  auto b = Emulator(2, Strings{"--settings-index", "11", "--serial", "5A5A0002"});
  GiveRecords(1, {2});
  const std::string key = dir / "key.txt", recipients = dir / "recipients.txt";
  ASSERT_EQ(Shell("age-keygen -o " + key + " 2>/dev/null"), 0) << "Debian's age is needed";
  ASSERT_EQ(Shell("age-keygen -y " + key + " > " + recipients), 0);
  std::string recipient = ReadAll(recipients);
  recipient.pop_back();
  const std::string clear = dir / "clear.jsonl";
  ASSERT_EQ(Tolvex(At(1, {"backup", "-o", clear, "--fingers", "2"})).code, 0);
  const Strings expected = Records(ReadAll(clear));
  ASSERT_EQ(expected.size(), 1u);

  // Ours, opened by age.
  for (const bool armour : {false, true}) {
    const std::string sealed = dir / "sealed.age", opened = dir / "opened.jsonl";
    Strings args = {"backup", "-o", sealed, "--fingers", "2", "--recipient", recipient};
    if (armour) args.push_back("--armor");
    const Result r = Tolvex(At(1, args));
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(Shell("age -d -i " + key + " -o " + opened + " " + sealed), 0) << armour;
    EXPECT_EQ(Records(ReadAll(opened)), expected) << armour;
  }

  // age's, restored by us (the identity from TOLVEX_IDENTITY) and read back.
  const std::string theirs = dir / "theirs.age", other = dir / "other.txt";
  for (const std::string& made_by : {"age -r " + recipient, "age -a -R " + recipients}) {
    ASSERT_EQ(Shell(made_by + " -o " + theirs + " " + clear), 0) << made_by;
    const Result r = Tolvex(At(2, {"restore", theirs, "--verify"}), {"TOLVEX_IDENTITY=" + key});
    ASSERT_EQ(r.code, 0) << made_by << ": " << r.err;
    EXPECT_NE(r.out.find("1 of 1 record written, 1 verified"), std::string::npos) << r.out;
  }
  // Another key: refused, and said why.
  ASSERT_EQ(Shell("age-keygen -o " + other + " 2>/dev/null"), 0);
  const Result r = Tolvex(At(2, {"restore", theirs, "--identity", other}));
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("no identity given opens it"), std::string::npos) << r.err;
}

// Passphrases are typed on the terminal, by age's users and by ours, at the
// format's usual work factor (age's files from -p are tested in files_tests).
TEST_F(AgeExchangeTest, OurPassphraseFileOpensInAgeThroughTheTerminal) {
  auto a = Emulator(1, kFast);
  GiveRecords(1, {3});
  const std::string sealed = dir / "pass.age", opened = dir / "opened.jsonl";
  auto run = testing::RunOnTerminal(
      At(1, {TOLVEX_CLI_PATH, "backup", "-o", sealed, "--fingers", "3", "--passphrase"}),
      {"long site passphrase", "long site passphrase"}, Env());
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // Nothing typed was echoed.
  EXPECT_EQ(run.output.find("long site passphrase"), std::string::npos) << run.output;
  run = testing::RunOnTerminal({"age", "-d", "-o", opened, sealed}, {"long site passphrase"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(Records(ReadAll(opened)).size(), 1u);
}

}  // namespace
}  // namespace tolvex
