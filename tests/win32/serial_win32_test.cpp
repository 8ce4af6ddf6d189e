// The Windows serial back-end, run under Wine against tolvex-emulator on a
// pseudo-terminal that with_emulator.sh links as COM<TOLVEX_TEST_COM>.
#include "platform/win32/serial_win32.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "link/com_link.h"
#include "link/frame_exchange.h"
#include "platform/win32/clock_win32.h"

namespace tolvex {
namespace {

// COM17 and above are never linked: a number the machine has no port for.
constexpr int kAbsentPort = 17;

class CountingPump : public MessagePump {
 public:
  void ProcessMessages() override { ++calls; }
  int calls = 0;
};

class SerialWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* com = std::getenv("TOLVEX_TEST_COM");
    if (!com || !*com) GTEST_SKIP() << "run through tests/win32/with_emulator.sh";
    com_ = std::atoi(com);
    ASSERT_GE(com_, 1);
  }

  // A plain handle on the port, as another tool would open it.
  HANDLE OpenRaw() const {
    return CreateFileA(ComDeviceName(com_).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                       OPEN_EXISTING, 0, nullptr);
  }

  int com_ = 0;
  Win32SerialPorts ports_;
};

bool SameTimeouts(const COMMTIMEOUTS& a, const COMMTIMEOUTS& b) {
  return a.ReadIntervalTimeout == b.ReadIntervalTimeout &&
         a.ReadTotalTimeoutMultiplier == b.ReadTotalTimeoutMultiplier &&
         a.ReadTotalTimeoutConstant == b.ReadTotalTimeoutConstant &&
         a.WriteTotalTimeoutMultiplier == b.WriteTotalTimeoutMultiplier &&
         a.WriteTotalTimeoutConstant == b.WriteTotalTimeoutConstant;
}

TEST(ComDeviceNameTest, EveryNumberInTheDeviceNamespace) {
  // COM10 and above open only by this form; the lower ones take it too.
  const std::pair<int, const char*> cases[] = {
      {1, "\\\\.\\COM1"}, {9, "\\\\.\\COM9"}, {10, "\\\\.\\COM10"}, {16, "\\\\.\\COM16"}};
  for (const auto& [number, name] : cases) EXPECT_EQ(ComDeviceName(number), name);
}

// Another program may have left the port aborting on errors: every read
// would then fail after one framing or parity error.
TEST(WorkStateTest, ModeTextOverTheFoundStateWithoutAbortOnError) {
  DCB found{};
  found.DCBlength = sizeof(found);
  found.BaudRate = CBR_4800;
  found.ByteSize = 8;
  found.fAbortOnError = TRUE;
  DCB work = WorkState(found, "19200,e,8,1");
  EXPECT_EQ(work.BaudRate, DWORD(CBR_19200));
  EXPECT_EQ(work.Parity, EVENPARITY);
  EXPECT_FALSE(work.fAbortOnError);
  work = WorkState(found, "no mode text");
  EXPECT_EQ(work.BaudRate, DWORD(CBR_4800)) << "a text that cannot be read changes nothing";
  EXPECT_FALSE(work.fAbortOnError);
}

TEST_F(SerialWin32Test, PortsWithoutADeviceDoNotOpen) {
  for (int number : {kAbsentPort, 0, -1}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(ports_.Open(number, "19200,e,8,1"), nullptr);
  }
  // The linked one does, by its device-namespace name.
  EXPECT_NE(ports_.Open(com_, "19200,e,8,1"), nullptr);
}

TEST_F(SerialWin32Test, ModeTextIsLaidOverThePortState) {
  struct Case {
    const char* settings;
    DWORD baud;
  };
  // Each text that cannot be read follows a good one: the port keeps the
  // state that one left. Only the rate is looked at: on a pseudo-terminal
  // Wine reports no parity and one stop bit whatever was set.
  const Case cases[] = {
      {"9600,n,8,1", 9600},   {"fast,e,8,1", 9600},   {"115200,e,8,1", 115200}, {"", 115200},
      {"19200,e,8,1", 19200}, {"19200,x,8,1", 19200}, {"230400,n,8,1", 230400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    auto port = ports_.Open(com_, c.settings);
    ASSERT_NE(port, nullptr) << "a mode text that cannot be read still opens the port";
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    ASSERT_TRUE(GetCommState(NativeHandle(*port), &dcb));
    EXPECT_EQ(dcb.BaudRate, c.baud);
    EXPECT_EQ(dcb.ByteSize, 8);
  }
}

TEST_F(SerialWin32Test, WorkTimeoutsWhileOpenAndTheFoundOnesAfterClose) {
  HANDLE raw = OpenRaw();
  ASSERT_NE(raw, INVALID_HANDLE_VALUE);
  COMMTIMEOUTS before{};
  ASSERT_TRUE(GetCommTimeouts(raw, &before));
  CloseHandle(raw);

  auto port = ports_.Open(com_, "19200,e,8,1");
  ASSERT_NE(port, nullptr);
  COMMTIMEOUTS open{};
  ASSERT_TRUE(GetCommTimeouts(NativeHandle(*port), &open));
  // Reads return after about 1 ms with what came; writes have no time-out.
  COMMTIMEOUTS work{};
  work.ReadIntervalTimeout = 0;
  work.ReadTotalTimeoutMultiplier = 0;
  work.ReadTotalTimeoutConstant = 1;
  work.WriteTotalTimeoutMultiplier = 0;
  work.WriteTotalTimeoutConstant = 0;
  EXPECT_TRUE(SameTimeouts(open, work));
  EXPECT_EQ(open.ReadTotalTimeoutConstant, 1u);
  EXPECT_EQ(open.ReadIntervalTimeout, 0u);
  EXPECT_EQ(open.WriteTotalTimeoutConstant, 0u);
  port.reset();

  raw = OpenRaw();
  ASSERT_NE(raw, INVALID_HANDLE_VALUE) << "closing released the port";
  COMMTIMEOUTS after{};
  ASSERT_TRUE(GetCommTimeouts(raw, &after));
  CloseHandle(raw);
  EXPECT_TRUE(SameTimeouts(after, before));
}

TEST_F(SerialWin32Test, EmptyReadWaitsItsMillisecondAndReturnsNothing) {
  MultimediaClock clock;  // 1 ms system timer while it lives
  auto port = ports_.Open(com_, "19200,e,8,1");
  ASSERT_NE(port, nullptr);
  // Neither a read that returns at once (the exchange would spin through
  // its 200 ms) nor one that blocks (the window would freeze).
  constexpr int kReads = 100;
  const uint32_t start = clock.Now();
  int got = 0;
  for (int i = 0; i < kReads; ++i) {
    uint8_t b = 0;
    got += port->ReadByte(b);
  }
  const uint32_t took = clock.Now() - start;
  EXPECT_EQ(got, 0);
  EXPECT_GE(took, uint32_t(kReads / 2));
  EXPECT_LT(took, uint32_t(kReads * 20));
}

TEST_F(SerialWin32Test, ProbeExchangeThroughTheLink) {
  MultimediaClock clock;
  CountingPump pump;
  ComLink link(ports_, clock);
  FrameExchange exchange(link, clock, pump);
  ASSERT_TRUE(link.OpenComPort(com_, "19200,e,8,1"));
  // Two in a row: the second must not see anything left of the first.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(exchange.SendCommand("I00B"));
    EXPECT_EQ(exchange.RxCount, 16);
    ASSERT_GE(exchange.RxText.size(), 4u);
    EXPECT_EQ(exchange.RxText.front(), '\n');
    EXPECT_EQ(exchange.RxText.back(), '\r');
  }
  link.CloseComPort();
  // The emulator answers after a pause (with_emulator.sh's options), so the
  // exchange had empty reads to serve the window in.
  EXPECT_GT(pump.calls, 0) << "the wait served the window between empty reads";
}

TEST_F(SerialWin32Test, LongRequestIsAnsweredWithinTheLimit) {
  // A template block write is the longest request: 271 bytes, 155 ms on
  // the wire at 19200 baud. The reply time limit runs from its end.
  MultimediaClock clock;
  CountingPump pump;
  ComLink link(ports_, clock);
  FrameExchange exchange(link, clock, pump);
  ASSERT_TRUE(link.OpenComPort(com_, "19200,e,8,1"));
  EXPECT_TRUE(exchange.SendCommand("I00L0"));
  std::string block;
  for (int i = 0; i < 16; ++i) block += "0123456789ABCDEF";
  EXPECT_TRUE(exchange.SendCommand(("I00P0000021" + block).c_str()));
  link.CloseComPort();
}

TEST_F(SerialWin32Test, DiscardInputDropsAReplyThatHasArrived) {
  const uint8_t probe[] = {0x09, 'I', '0', '0', 'B', '0', '2', 0x0D};
  for (bool discard : {false, true}) {
    SCOPED_TRACE(discard ? "discarded" : "kept");
    auto port = ports_.Open(com_, "19200,e,8,1");
    ASSERT_NE(port, nullptr);
    port->Write(probe, sizeof(probe));
    // Until the whole 16-byte reply waits in the port's queue (at 19200
    // baud that takes about 10 ms after the emulator's pause), within 2 s.
    DWORD waiting = 0;
    for (const DWORD start = GetTickCount(); waiting < 16 && GetTickCount() - start < 2000;) {
      COMSTAT stat{};
      DWORD errors = 0;
      ASSERT_TRUE(ClearCommError(NativeHandle(*port), &errors, &stat));
      waiting = stat.cbInQue;
      if (waiting < 16) Sleep(5);
    }
    ASSERT_EQ(waiting, 16u) << "the reply never came in whole";
    if (discard) port->DiscardInput();
    int got = 0;
    for (int i = 0; i < 50; ++i) {
      uint8_t b = 0;
      got += port->ReadByte(b);
    }
    EXPECT_EQ(got, discard ? 0 : 16);
  }
}

TEST_F(SerialWin32Test, AWaitEndsWithTheReplysFirstByteOrItsTime) {
  MultimediaClock clock;
  auto port = ports_.Open(com_, "19200,e,8,1");
  ASSERT_NE(port, nullptr);
  uint32_t start = clock.Now();
  EXPECT_FALSE(port->WaitReadable(100));  // nothing asked, nothing comes
  EXPECT_GE(clock.Now() - start, 90u);
  const uint8_t probe[] = {0x09, 'I', '0', '0', 'B', '0', '2', 0x0D};
  port->Write(probe, sizeof(probe));
  std::string got;
  uint8_t b = 0;
  while (got.size() < 16 && port->WaitReadable(200) && port->ReadByte(b) == 1) got += char(b);
  EXPECT_EQ(got.size(), 16u);
  EXPECT_EQ(got.front(), '\n');
  EXPECT_EQ(got.back(), '\r');
  // The 1 ms reads work as before once the wait has put its time-out back.
  start = clock.Now();
  EXPECT_EQ(port->ReadByte(b), 0);
  EXPECT_LT(clock.Now() - start, 50u);
}

}  // namespace
}  // namespace tolvex
