// The Linux serial backend against real pseudo-terminals.
#include "platform/unix/serial_unix.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "link/com_link.h"
#include "link/frame_exchange.h"
#include "platform/unix/uucp_lock.h"
#include "tests/unix/pty_support.h"

namespace tolvex {
namespace {

using testing::Pty;
using testing::SteadyClock;
using testing::TempDir;

std::string ReplyFrame(const std::string& body) {
  std::string frame = "\n" + body;
  uint8_t x = 0;
  for (char c : frame) x ^= uint8_t(c);
  char pair[2];
  FrameExchange::ByteToHex(x, pair);
  return frame + pair[0] + pair[1] + "\r";
}

termios SlaveTermios(const Pty& pty) {
  termios t{};
  tcgetattr(pty.slave(), &t);
  return t;
}

// A port state that differs from raw mode in every way a test looks at.
void SetCookedNineSixHundred(const Pty& pty) {
  termios t = SlaveTermios(pty);
  t.c_lflag |= ICANON | ECHO;
  t.c_oflag |= OPOST;
  t.c_cflag |= CSTOPB;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 5;
  cfsetspeed(&t, B9600);
  tcsetattr(pty.slave(), TCSANOW, &t);
}

// Counts the reads made through the ports it hands out.
class CountingPorts : public SerialPorts {
 public:
  explicit CountingPorts(SerialPorts& inner) : inner_(inner) {}
  std::unique_ptr<SerialPort> Open(int number, const std::string& settings) override {
    auto port = inner_.Open(number, settings);
    if (!port) return nullptr;
    return std::make_unique<Counted>(std::move(port), reads);
  }
  int reads = 0;

 private:
  struct Counted : SerialPort {
    Counted(std::unique_ptr<SerialPort> p, int& n) : port(std::move(p)), reads(n) {}
    int ReadByte(uint8_t& b) override {
      ++reads;
      return port->ReadByte(b);
    }
    bool WaitReadable(uint32_t ms) override { return port->WaitReadable(ms); }
    void Write(const uint8_t* d, size_t n) override { port->Write(d, n); }
    void DiscardInput() override { port->DiscardInput(); }
    std::unique_ptr<SerialPort> port;
    int& reads;
  };
  SerialPorts& inner_;
};

// COM1 is a pseudo-terminal linked in a private ports directory; the machine's
// own devices are kept out by empty /dev and /sys roots.
class SerialUnixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    std::filesystem::create_directories(dir / "ports");
    std::filesystem::create_directories(dir / "dev");
    std::filesystem::create_directories(dir / "lock");
    std::filesystem::create_symlink(pty.name(), dir / "ports/COM1");
  }
  std::string LockFile() const { return dir / ("lock/" + LockFileName(pty.name())); }

  TempDir dir;
  Pty pty;
  UnixSerialPorts ports{PortRoots{dir / "ports", dir / "dev", dir / "sys", {dir / "lock"}}};
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

// A process id that has just ended.
int DeadPid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return int(child);
}

TEST_F(SerialUnixTest, LockFilesOfTerminalProgramsAreHonouredAndOursLastsWhileOpen) {
  const std::string ours = std::to_string(getpid());
  auto padded = [](const std::string& pid) {
    return std::string(10 - pid.size(), ' ') + pid + "\n";
  };
  {
    auto port = ports.Open(1, "19200,e,8,1");
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(ReadFile(LockFile()), padded(ours));
    EXPECT_EQ(LockHolder(pty.name(), {dir / "lock"}), getpid());
  }
  EXPECT_FALSE(std::filesystem::exists(LockFile())) << "removed at close";

  // A live process's lock keeps the port, whatever its layout.
  const std::string live = std::to_string(getppid());
  WriteFile(LockFile(), padded(live));
  EXPECT_EQ(ports.Open(1, "19200,e,8,1"), nullptr);
  WriteFile(LockFile(), live + "\n");
  EXPECT_EQ(ports.Open(1, "19200,e,8,1"), nullptr);
  EXPECT_EQ(ReadFile(LockFile()), live + "\n") << "someone else's lock stays";

  // A dead process's lock is stale: removed, and the port opens under ours.
  WriteFile(LockFile(), padded(std::to_string(DeadPid())));
  {
    auto port = ports.Open(1, "19200,e,8,1");
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(ReadFile(LockFile()), padded(ours));
  }
  EXPECT_FALSE(std::filesystem::exists(LockFile()));
}

TEST_F(SerialUnixTest, ALiveLockInEitherOfTwoLockDirectoriesKeepsThePort) {
  // /run/lock and a /var/lock of its own: a terminal program may have put its
  // lock in either one.
  const std::vector<std::string> lock_dirs = {dir / "run-lock", dir / "var-lock"};
  for (const std::string& d : lock_dirs) std::filesystem::create_directories(d);
  UnixSerialPorts two_dirs{PortRoots{dir / "ports", dir / "dev", dir / "sys", lock_dirs}};
  const std::string live = std::to_string(getppid());
  for (const std::string& held_in : lock_dirs) {
    const std::string file = held_in + "/" + LockFileName(pty.name());
    WriteFile(file, std::string(10 - live.size(), ' ') + live + "\n");
    EXPECT_EQ(two_dirs.Open(1, "19200,e,8,1"), nullptr) << held_in;
    EXPECT_EQ(LockHolder(pty.name(), lock_dirs), getppid()) << held_in;
    std::filesystem::remove(file);
  }
  EXPECT_NE(two_dirs.Open(1, "19200,e,8,1"), nullptr) << "free once neither holds it";
}

TEST_F(SerialUnixTest, AnOpenThatFailsHalfWayLeavesNoLockBehind) {
  // Another program holds the device by flock but leaves no lock file.
  const int other = open(pty.name().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(ports.Open(1, "19200,e,8,1"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(LockFile()));
  close(other);
  // A device that is gone: the link names nothing.
  std::filesystem::remove(dir / "ports/COM1");
  std::filesystem::create_symlink(dir / "gone", dir / "ports/COM1");
  EXPECT_EQ(ports.Open(1, "19200,e,8,1"), nullptr);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "lock"));
}

TEST_F(SerialUnixTest, OpenSetsRawModeAndTheModeText) {
  struct Case {
    const char* settings;
    speed_t speed;
    bool two_stop_bits;
  };
  // A pseudo-terminal keeps the rate and stop bits; it forces 8 bits without
  // parity, which the termios table test covers instead.
  const Case cases[] = {{"19200,e,8,1", B19200, false},
                        {"230400,n,8,2", B230400, true},
                        {"4800,N,8,1", B4800, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    SetCookedNineSixHundred(pty);
    auto port = ports.Open(1, c.settings);
    ASSERT_NE(port, nullptr);
    const termios t = SlaveTermios(pty);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop_bits);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
  }
}

TEST_F(SerialUnixTest, UnreadableModeTextStillOpensAndKeepsTheLineSettings) {
  // The last one reads as a mode text but names a rate the port has no
  // speed for: refused as a whole like the others.
  for (const char* settings :
       {"", "19200", "fast,e,8,1", "19200,x,8,1", "19200,e,9,1", "19200,e,8,1,1", "12345,n,8,1"}) {
    SCOPED_TRACE(settings);
    SetCookedNineSixHundred(pty);
    auto port = ports.Open(1, settings);
    ASSERT_NE(port, nullptr);
    const termios t = SlaveTermios(pty);
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u) << "the port is raw all the same";
  }
}

TEST_F(SerialUnixTest, CloseRestoresTheStateFoundAtOpen) {
  SetCookedNineSixHundred(pty);
  const termios before = SlaveTermios(pty);
  auto port = ports.Open(1, "115200,n,8,1");
  ASSERT_NE(port, nullptr);
  const termios open_state = SlaveTermios(pty);
  ASSERT_EQ(cfgetospeed(&open_state), B115200);
  port.reset();
  const termios after = SlaveTermios(pty);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
}

TEST_F(SerialUnixTest, HeldPortCannotBeOpenedUntilReleased) {
  auto first = ports.Open(1, "19200,e,8,1");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ports.Open(1, "19200,e,8,1"), nullptr);
  first.reset();
  EXPECT_NE(ports.Open(1, "19200,e,8,1"), nullptr);

  // Another program holding the device by its real name.
  const int other = open(pty.name().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(ports.Open(1, "19200,e,8,1"), nullptr);
  close(other);
  EXPECT_NE(ports.Open(1, "19200,e,8,1"), nullptr);
}

TEST_F(SerialUnixTest, NumbersThatNameNoDeviceGiveNull) {
  std::filesystem::create_symlink(dir / "gone", dir / "ports/COM3");
  for (int number : {0, 2, 3, 17, -1}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(ports.Open(number, "19200,e,8,1"), nullptr);
  }
}

TEST_F(SerialUnixTest, FrameRoundTripThroughTheLink) {
  SteadyClock clock;
  testing::CountingPump pump;
  ComLink link(ports, clock);
  FrameExchange exchange(link, clock, pump);
  ASSERT_TRUE(link.OpenComPort(1, "19200,e,8,1"));

  const std::string reply = ReplyFrame("I01B1234ABCD");
  std::string heard;
  // The reader: answers the request in two pieces with a pause between, so
  // the reads also have to come back empty and go on.
  std::thread reader([&] {
    heard = testing::ReadUntil(pty.master(), 0x0D, 2000);
    testing::WriteAll(pty.master(), reply.substr(0, 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    testing::WriteAll(pty.master(), reply.substr(5));
  });
  const bool accepted = exchange.SendCommand("I00B");
  reader.join();
  link.CloseComPort();

  EXPECT_EQ(heard, "\x09I00B02\x0D");
  EXPECT_TRUE(accepted);
  EXPECT_EQ(exchange.RxCount, 16);
  EXPECT_EQ(exchange.RxText, reply);
  EXPECT_GT(pump.calls, 0);
}

TEST_F(SerialUnixTest, DiscardInputDropsWhatHasArrived) {
  auto port = ports.Open(1, "19200,e,8,1");
  ASSERT_NE(port, nullptr);
  testing::WriteAll(pty.master(), "late");
  uint8_t b = 0;
  int waiting = 0;
  for (int i = 0; i < 200 && waiting < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ioctl(pty.slave(), FIONREAD, &waiting);
  }
  ASSERT_EQ(waiting, 4);
  port->DiscardInput();
  EXPECT_EQ(port->ReadByte(b), 0);
  testing::WriteAll(pty.master(), "x");
  int got = 0;
  for (int i = 0; i < 200 && !got; ++i) got = port->ReadByte(b);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(b, 'x');
}

// Bounds on real time and reads: run alone (the wallclock label).
using SerialUnixWallClockTest = SerialUnixTest;

TEST_F(SerialUnixWallClockTest, HangUpEndsTheExchangeWithoutSpinning) {
  SteadyClock clock;
  testing::CountingPump pump;
  CountingPorts counting(ports);
  ComLink link(counting, clock);
  FrameExchange exchange(link, clock, pump);
  ASSERT_TRUE(link.OpenComPort(1, "19200,e,8,1"));

  pty.CloseMaster();  // the adapter is pulled
  uint8_t b = 0;
  EXPECT_EQ(link.hComPort()->ReadByte(b), 0);

  counting.reads = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(exchange.SendCommand("I00B"));
  const auto took = std::chrono::steady_clock::now() - start;
  link.CloseComPort();

  EXPECT_LT(took, std::chrono::milliseconds(800));
  // Each empty read takes its millisecond: about 200 of them, not the
  // hundreds of thousands a read that returns at once would make.
  EXPECT_GT(counting.reads, 0);
  EXPECT_LT(counting.reads, 400);
}

}  // namespace
}  // namespace tolvex
