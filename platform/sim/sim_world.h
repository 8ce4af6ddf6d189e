#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/clock.h"
#include "platform/message_pump.h"
#include "platform/screen.h"
#include "platform/timer_host.h"
#include "platform/tone.h"

namespace tolvex {

// A virtual world for tests: a microsecond clock that moves only when the
// code under test sleeps, beeps or waits on a read, timers and scheduled
// operator actions that run when the code processes messages, and a record
// of every beep, cursor change and shown error.
class SimWorld : public Clock,
                 public Tone,
                 public MessagePump,
                 public Screen,
                 public Application,
                 public TimerHost {
 public:
  struct BeepRecord {
    unsigned freq_hz, duration_ms;
    uint32_t at_ms;  // when the beep started
  };
  struct SleepRecord {
    uint32_t ms;
    uint32_t at_ms;
  };
  struct CursorRecord {
    TCursor cursor;
    uint32_t at_ms;
  };

  // start_ms sets what Now() reads at time zero, to test the 2^32 wrap.
  explicit SimWorld(uint32_t start_ms = 0) : start_ms_(start_ms) {}

  // Clock
  uint32_t Now() override { return start_ms_ + uint32_t(now_us_ / 1000); }
  void Sleep(uint32_t ms) override {
    sleeps_.push_back({ms, Now()});
    Advance(uint64_t(ms) * 1000);
  }
  uint64_t MicrosNow() override { return uint64_t(start_ms_) * 1000 + now_us_; }
  // Tone
  void Beep(unsigned freq_hz, unsigned duration_ms) override;
  // MessagePump: runs the timers that are due and the operator actions
  // scheduled up to now, in time order.
  void ProcessMessages() override;
  // Screen
  void SetCursor(TCursor cursor) override;
  TCursor Cursor() const override { return cursor_; }
  // Application
  void SetTitle(const std::string& title) override { title_ = title; }
  void ShowException(const std::string& message) override { exceptions_.push_back(message); }
  // TimerHost
  void TimerChanged(TTimer& timer) override;
  void TimerGone(TTimer& timer) override { timers_.erase(&timer); }

  // Test side.
  uint64_t NowUs() const { return now_us_; }
  uint32_t ElapsedMs() const { return uint32_t(now_us_ / 1000); }
  void Advance(uint64_t us) { now_us_ += us; }
  // Sets the time back or forth: work that runs side by side in the program
  // (one worker per port, each on its own line) runs here one after another,
  // each from the same moment.
  void SetNowUs(uint64_t us) { now_us_ = us; }
  // Schedules an operator action (a click, a key) for a virtual time in ms
  // from time zero; it runs in the first ProcessMessages at or after then.
  void At(uint32_t at_ms, std::function<void()> action);
  // Idles like a message loop for ms: 1 ms steps, processing messages.
  void RunFor(uint32_t ms);
  size_t PendingActions() const { return actions_.size(); }

  const std::vector<BeepRecord>& Beeps() const { return beeps_; }
  const std::vector<CursorRecord>& Cursors() const { return cursors_; }
  const std::vector<SleepRecord>& Sleeps() const { return sleeps_; }
  // The pauses of at least min_ms, in order: the write pauses of a request
  // frame are shorter and drop out.
  std::vector<uint32_t> Pauses(uint32_t min_ms) const {
    std::vector<uint32_t> out;
    for (const auto& s : sleeps_)
      if (s.ms >= min_ms) out.push_back(s.ms);
    return out;
  }
  const std::vector<std::string>& Exceptions() const { return exceptions_; }
  const std::string& Title() const { return title_; }
  // Hook run at every ProcessMessages, e.g. to record what the window shows.
  std::function<void()> OnPump;
  // Hook run as each beep starts, e.g. to record whether the window takes
  // input while the operator hears it.
  std::function<void()> OnBeep;

 private:
  uint32_t start_ms_;
  uint64_t now_us_ = 0;
  TCursor cursor_ = TCursor::crDefault;
  std::string title_;
  std::vector<BeepRecord> beeps_;
  std::vector<CursorRecord> cursors_;
  std::vector<SleepRecord> sleeps_;
  std::vector<std::string> exceptions_;
  std::map<TTimer*, uint64_t> timers_;  // timer -> next due time in us
  std::multimap<uint64_t, std::function<void()>> actions_;
};

}  // namespace tolvex
