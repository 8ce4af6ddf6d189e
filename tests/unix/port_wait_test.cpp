// The wait on a real pseudo-terminal: it wakes for the first byte, gives
// false at its deadline on a silent line, does not spin on a hung-up one,
// and a discard drops also what a read has already taken in.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/unix/serial_unix.h"
#include "tests/unix/pty_support.h"

namespace tolvex {
namespace {

using Steady = std::chrono::steady_clock;
using testing::Pty;
using testing::TempDir;
using testing::WriteAll;

double CpuMs() {
  rusage r{};
  getrusage(RUSAGE_THREAD, &r);
  return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 +
         (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
}

class PortWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    port = OpenSerialDevice(pty.name(), "19200,n,8,1", {dir.path().string()});
    ASSERT_NE(port, nullptr);
  }
  std::string ReadAll() {
    std::string got;
    uint8_t b = 0;
    while (port->WaitReadable(50) && port->ReadByte(b) == 1) got += char(b);
    return got;
  }
  TempDir dir;
  Pty pty;
  std::unique_ptr<SerialPort> port;
};

TEST_F(PortWaitTest, WakesForBytesAndGivesThemInOrder) {
  WriteAll(pty.master(), "\nB01,1234ABCD65\r");
  EXPECT_EQ(ReadAll(), "\nB01,1234ABCD65\r");
}

TEST_F(PortWaitTest, ASilentLineWaitsOutItsTimeWithoutSpinning) {
  const auto start = Steady::now();
  const double cpu = CpuMs();
  EXPECT_FALSE(port->WaitReadable(200));
  EXPECT_GE(Steady::now() - start, std::chrono::milliseconds(200));
  // 1 ms reads would have woken 200 times; one wait costs next to nothing.
  EXPECT_LT(CpuMs() - cpu, 20.0);
}

TEST_F(PortWaitTest, AHungUpLineWaitsOutItsTimeWithoutSpinning) {
  pty.CloseMaster();
  const auto start = Steady::now();
  const double cpu = CpuMs();
  EXPECT_FALSE(port->WaitReadable(100));
  EXPECT_GE(Steady::now() - start, std::chrono::milliseconds(100));
  EXPECT_LT(CpuMs() - cpu, 20.0) << "poll returns at once on a hang-up";
}

TEST_F(PortWaitTest, DiscardDropsWhatAReadAlreadyTookIn) {
  WriteAll(pty.master(), "late reply");
  ASSERT_TRUE(port->WaitReadable(200));
  uint8_t b = 0;
  ASSERT_EQ(port->ReadByte(b), 1);  // the rest may now sit in the port's own buffer
  EXPECT_EQ(b, 'l');
  port->DiscardInput();
  EXPECT_FALSE(port->WaitReadable(20));
  WriteAll(pty.master(), "next");
  EXPECT_EQ(ReadAll(), "next");
}

}  // namespace
}  // namespace tolvex
