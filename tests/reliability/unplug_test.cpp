// An adapter unplugged while the ID monitor polls it, on the real serial
// backend: the pseudo-terminal's master is closed under the program.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/module.h"
#include "emulator/reader_emulator.h"
#include "platform/unix/clock_unix.h"
#include "platform/unix/serial_unix.h"
#include "platform/unix/tone_alsa.h"
#include "tests/unix/pty_support.h"

namespace tolvex {
namespace {

struct CountingPump : MessagePump {
  void ProcessMessages() override { ++calls; }
  std::atomic<long> calls{0};
};
struct NoScreen : Screen {
  void SetCursor(TCursor c) override { cursor = c; }
  TCursor Cursor() const override { return cursor; }
  TCursor cursor = TCursor::crDefault;
};
struct RecordingApp : Application {
  void SetTitle(const std::string&) override {}
  void ShowException(const std::string& m) override { shown.push_back(m); }
  std::vector<std::string> shown;
};
struct NoTimers : TimerHost {
  void TimerChanged(TTimer&) override {}
  void TimerGone(TTimer&) override {}
};

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Bounds on real and CPU time: run alone (the wallclock label).
TEST(UnplugWallClock, MonitorEndsWithReaderNotFindWithoutSpinning) {
  testing::TempDir dir;
  testing::Pty pty;
  ASSERT_TRUE(pty.ok());
  std::filesystem::create_symlink(pty.name(), dir / "COM1");

  SteadyClock clock;
  AlsaTone tone(/*muted=*/true);
  CountingPump pump;
  NoScreen screen;
  RecordingApp app;
  NoTimers timers;
  UnixSerialPorts ports(
      PortRoots{dir.path().string(), "/dev", "/sys", {dir.Folder("lock")}});
  Platform platform{clock, tone, pump, screen, app, ports, timers};
  TfrmModule form(platform);
  form.conn.nComPort = 1;
  form.conn.bReaderReady = true;

  // The reader answers three polls, then its adapter is pulled out.
  std::atomic<long> pump_calls_at_unplug{-1};
  std::thread reader([&] {
    emu::ReaderEmulator r;
    int answered = 0;
    uint8_t buf[256];
    while (answered < 3) {
      pollfd p{pty.master(), POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) break;
      const ssize_t n = read(pty.master(), buf, sizeof buf);
      if (n <= 0) break;
      for (const auto& t : r.Hear(buf, size_t(n), r.Settings(), 0)) {
        for (const auto& piece : t.pieces)
          if (write(pty.master(), piece.bytes.data(), piece.bytes.size()) < 0) break;
        ++answered;
      }
    }
    pump_calls_at_unplug = pump.calls.load();
    pty.CloseMaster();
  });

  const double cpu_before = CpuSeconds();
  const uint32_t started = clock.Now();
  form.btnReadCardClick();
  const uint32_t took = clock.Now() - started;
  const double cpu = CpuSeconds() - cpu_before;
  reader.join();

  EXPECT_EQ(form.pnMsg.Caption(), "Reader Not Find.");
  EXPECT_EQ(form.shComm.BrushColor(), clRed);
  EXPECT_FALSE(form.conn.bReading);
  EXPECT_EQ(form.btnReadCard.Caption(), "Read &ID (Change to RS485 Mode)");
  EXPECT_TRUE(app.shown.empty());
  // Three polls of ~90 ms, at most one more wait and the 200 ms limit, and the beep.
  EXPECT_LT(took, 2000u);
  ASSERT_GE(pump_calls_at_unplug.load(), 0);
  // One more wait (80 calls) and one exchange with a read every ~1 ms.
  EXPECT_LT(pump.calls - pump_calls_at_unplug, 80 + 400) << "reads after the hang-up spin";
  EXPECT_LT(cpu, 0.5) << "CPU seconds used";
}

}  // namespace
}  // namespace tolvex
