#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "bench/port_tap.h"
#include "platform/platform.h"
#include "platform/unix/clock_unix.h"
#include "platform/unix/serial_unix.h"

namespace tolvex::bench {

using BenchClock = std::chrono::steady_clock;

// Notes when the first beep of a run starts: an operation's report ends
// with its beep. Returns at once, so no beep time lands in a figure.
class ReportTone : public Tone {
 public:
  void Beep(unsigned, unsigned) override {
    if (!report_at) report_at = BenchClock::now();
  }
  std::optional<BenchClock::time_point> report_at;
};

// Pending messages: none, unless a bench wants to act from inside a loop.
class HookPump : public MessagePump {
 public:
  void ProcessMessages() override {
    if (hook) hook();
  }
  std::function<void()> hook;
};

class HeadlessScreen : public Screen {
 public:
  void SetCursor(TCursor cursor) override { cursor_ = cursor; }
  TCursor Cursor() const override { return cursor_; }

 private:
  TCursor cursor_ = TCursor::crDefault;
};

class HeadlessApplication : public Application {
 public:
  void SetTitle(const std::string&) override {}
  void ShowException(const std::string& message) override;
};

// Timers never fire: the busy and card lamps are the view's business and
// cost nothing here.
class IdleTimerHost : public TimerHost {
 public:
  void TimerChanged(TTimer&) override {}
  void TimerGone(TTimer&) override {}
};

// The real clock and serial ports (tapped), everything else a stand-in.
struct HeadlessPlatform {
  SteadyClock clock;
  ReportTone tone;
  HookPump pump;
  HeadlessScreen screen;
  HeadlessApplication app;
  UnixSerialPorts unix_ports;
  PortTap ports{unix_ports};
  IdleTimerHost timers;
  Platform platform{clock, tone, pump, screen, app, ports, timers};
};

double MicrosecondsBetween(BenchClock::time_point from, BenchClock::time_point to);

}  // namespace tolvex::bench
