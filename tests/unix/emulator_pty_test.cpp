// tolvex-emulator as the program meets it: a COM link to a pseudo-terminal,
// opened through the Linux serial backend and driven by the frame exchange.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "link/com_link.h"
#include "link/commands.h"
#include "link/frame_exchange.h"
#include "platform/unix/serial_unix.h"
#include "tests/unix/pty_support.h"

// Passed to posix_spawn so that the emulator runs with this test's environment.
extern char** environ;

namespace tolvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// The emulator as a child process with its stdin and stdout on pipes.
class EmulatorProcess {
 public:
  // The pipes are made close-on-exec; the dup2 actions give the child its copies as stdin and
  // stdout without that flag, so only those two ends survive the exec. If a pipe cannot be made,
  // nothing is spawned and pid_ stays -1.
  explicit EmulatorProcess(std::vector<std::string> args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    args.insert(args.begin(), TOLVEX_EMULATOR_PATH);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, TOLVEX_EMULATOR_PATH, &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends, so a read of stdout_ returns 0 once the emulator has
    // exited, and ReadLine then gives "".
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~EmulatorProcess() {
    // Only a child that is still running is killed, and it is then reaped so no zombie is left.
    if (pid_ > 0 && !Exited(0ms)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(stdin_);
    close(stdout_);
  }

  // The next line it prints, or "" when none comes within the wait.
  std::string ReadLine(std::chrono::milliseconds wait = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      // Bytes after the first newline stay in buffered_ for the next call.
      if (const size_t eol = buffered_.find('\n'); eol != std::string::npos) {
        std::string line = buffered_.substr(0, eol);
        buffered_.erase(0, eol + 1);
        return line;
      }
      if (std::chrono::steady_clock::now() >= deadline) return "";
      pollfd p{stdout_, POLLIN, 0};
      // Each poll waits at most 10 ms, so the deadline is checked often even on a silent pipe.
      if (poll(&p, 1, 10) > 0) {
        char buf[512];
        const ssize_t n = read(stdout_, buf, sizeof buf);
        if (n <= 0) return "";
        buffered_.append(buf, size_t(n));
      }
    }
  }
  void Send(const std::string& line) { testing::WriteAll(stdin_, line + "\n"); }
  void Signal(int sig) { kill(pid_, sig); }

  // True once it has ended within the wait; its exit status is then kept.
  bool Exited(std::chrono::milliseconds wait = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    do {
      int status = 0;
      // WNOHANG is polled every 5 ms until the deadline; once the child is reaped, pid_ becomes
      // -1, and later calls return true through the check below.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        pid_ = -1;
        return true;
      }
      if (pid_ <= 0) return true;
      std::this_thread::sleep_for(5ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }
  // Gives -1 unless the child ended by calling exit, for example when a signal killed it.
  int ExitCode() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  int status_ = -1;
  std::string buffered_;
};

// The program side: COM numbers from the test's own ports directory only.
class EmulatorPtyTest : public ::testing::Test {
 protected:
  std::vector<std::string> Args(std::vector<std::string> more = {}) const {
    // Every run is pointed at the fixture's own ports folder and trace file, so it never touches
    // the machine's.
    std::vector<std::string> args = {"--ports-dir", ports_dir, "--trace", trace};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // Starts the emulator and waits for its first line, printed once the
  // link is in place.
  std::unique_ptr<EmulatorProcess> Start(std::vector<std::string> more = {}) {
    auto e = std::make_unique<EmulatorProcess>(Args(std::move(more)));
    const std::string hello = e->ReadLine();
    // The first line names the pseudo-terminal that COM1 now links to.
    EXPECT_NE(hello.find("COM1 is /dev/pts/"), std::string::npos) << hello;
    return e;
  }
  bool LinkExists() const { return fs::exists(fs::symlink_status(ports_dir + "/COM1")); }
  std::vector<std::string> TraceLines() const {
    std::ifstream in(trace);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  TempDir dir;
  const std::string ports_dir = dir / "ports";
  const std::string trace = dir / "trace.txt";
  // The program side looks up COM numbers in the same ports folder, with /dev, /sys and a lock
  // folder all inside the temporary tree.
  UnixSerialPorts ports{PortRoots{ports_dir, dir / "dev", dir / "sys", {dir.Folder("lock")}}};
  testing::SteadyClock clock;
  testing::CountingPump pump;
  ComLink link{ports, clock};
  FrameExchange exchange{link, clock, pump};
};

TEST_F(EmulatorPtyTest, ProbeAndCardReportAtTheReadersSettings) {
  const std::string fifo = dir / "control";
  auto emulator = Start({"--serial", "5A5A0001", "--control", fifo});
  ASSERT_TRUE(LinkExists());

  // No --settings-index is given, so the emulator listens at 19200,e,8,1.
  ASSERT_TRUE(link.OpenComPort(1, "19200,e,8,1"));
  ASSERT_TRUE(exchange.SendCommand("I00B"));
  EXPECT_EQ(exchange.RxCount, cmd::kProbeReplyLength);
  EXPECT_EQ(cmd::SerialField(exchange.RxText), "5A5A0001");

  emulator->Send("card 0000abcd");
  // The emulator echoes each control line it accepts on stdout, with the count of reports now
  // waiting.
  EXPECT_EQ(emulator->ReadLine(), "queued card 0000ABCD (1 waiting)");
  ASSERT_TRUE(exchange.SendCommand("I00F"));
  EXPECT_FALSE(cmd::IsKeyReply(exchange.RxBuffer.data()));
  EXPECT_EQ(cmd::CardIdField(exchange.RxText), "0000ABCD");
  link.CloseComPort();

  // At another baud rate the reader hears only noise.
  ASSERT_TRUE(link.OpenComPort(1, "9600,e,8,1"));
  EXPECT_FALSE(exchange.SendCommand("I00B"));
  link.CloseComPort();

  const auto lines = TraceLines();
  // The failed request at 9600 baud adds no trace line, so only the two answered requests appear.
  ASSERT_EQ(lines.size(), 2u);
  std::istringstream first(lines[0]), second(lines[1]);
  long ms1 = -1, ms2 = -1;
  std::string cmd1, cmd2, answered1, answered2;
  // Each line is read back as the whitespace-separated time, command and answered fields that
  // TraceLine writes.
  first >> ms1 >> cmd1 >> answered1;
  second >> ms2 >> cmd2 >> answered2;
  EXPECT_EQ(cmd1, "I00B");
  EXPECT_EQ(answered1, "yes");
  EXPECT_EQ(cmd2, "I00F");
  EXPECT_EQ(answered2, "yes");
  EXPECT_GE(ms1, 0);
  EXPECT_GE(ms2, ms1);

  // Opening a FIFO for writing waits until a reader has it open, so this reaches the emulator's
  // own control channel.
  const int control = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(control, 0);
  testing::WriteAll(control, "quit\n");
  close(control);
  ASSERT_TRUE(emulator->Exited());
  EXPECT_EQ(emulator->ExitCode(), 0);
  // On quit, the link, the .pid file and the FIFO it made are all removed, and COM1 no longer
  // opens.
  EXPECT_FALSE(LinkExists());
  EXPECT_FALSE(fs::exists(ports_dir + "/COM1.pid"));
  EXPECT_FALSE(fs::exists(fifo)) << "the FIFO it made goes with it";
  EXPECT_EQ(ports.Open(1, "19200,e,8,1"), nullptr);
}

TEST_F(EmulatorPtyTest, SecondEmulatorOnTheSameNumberIsRefusedAndSigtermCleansUp) {
  auto emulator = Start();
  // The second emulator asks for the same COM1 and must end on its own, with exit code 2.
  EmulatorProcess second(Args());
  ASSERT_TRUE(second.Exited());
  EXPECT_EQ(second.ExitCode(), 2);
  EXPECT_TRUE(LinkExists()) << "the first one's link stays";

  // SIGTERM also ends the emulator normally, with exit code 0, and it removes the link.
  emulator->Signal(SIGTERM);
  ASSERT_TRUE(emulator->Exited());
  EXPECT_EQ(emulator->ExitCode(), 0);
  EXPECT_FALSE(LinkExists());
}

// A bound on real time: run alone (the wallclock label).
using EmulatorPtyWallClockTest = EmulatorPtyTest;

TEST_F(EmulatorPtyWallClockTest, VanishHangsUpTheOpenPort) {
  // The emulator ends when it receives I00F, which hangs up the pseudo-terminal under the open
  // port.
  auto emulator = Start({"--fault", "vanish:I00F"});
  ASSERT_TRUE(link.OpenComPort(1, "19200,e,8,1"));
  ASSERT_TRUE(exchange.SendCommand("I00B"));

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(exchange.SendCommand("I00F"));
  EXPECT_FALSE(exchange.SendCommand("I00B"));
  // Both failed commands together must finish well within the bound, so a hung-up line must not
  // stall the exchange.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  link.CloseComPort();

  ASSERT_TRUE(emulator->Exited());
  EXPECT_FALSE(LinkExists());
  // With the emulator gone, its link is gone too, so COM1 cannot be opened again.
  EXPECT_FALSE(link.OpenComPort(1, "19200,e,8,1"));
}

TEST_F(EmulatorPtyTest, EndlessStreamEndsWhenTheProgramClosesThePort) {
  // At 230400 baud the exchange gives up on the stream soon.
  auto emulator = Start({"--fault", "garbage:I00V,times=1", "--settings-index", "13"});
  ASSERT_TRUE(link.OpenComPort(1, "230400,e,8,1"));
  EXPECT_FALSE(exchange.SendCommand("I00V"));
  // A nonzero first byte shows that garbage arrived, rather than the line staying silent.
  EXPECT_NE(exchange.RxBuffer[0], 0) << "bytes kept coming";
  // Still babbling and deaf while the port stays open.
  EXPECT_FALSE(exchange.SendCommand("I00B"));
  link.CloseComPort();

  ASSERT_TRUE(link.OpenComPort(1, "230400,e,8,1"));
  bool answered = false;
  // The close reaches the emulator asynchronously; give it a few tries.
  for (int i = 0; i < 5 && !answered; ++i) answered = exchange.SendCommand("I00B");
  EXPECT_TRUE(answered);
  // Once the port has been reopened, the probe gets a full-length reply again.
  EXPECT_EQ(exchange.RxCount, cmd::kProbeReplyLength);
  link.CloseComPort();
}

}  // namespace
}  // namespace tolvex
