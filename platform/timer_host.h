#pragma once

namespace tolvex {

class TTimer;

// Runs the window's timers: told whenever a timer is switched on or off or
// gets a new interval, it calls TTimer::Fire when one is due.
class TimerHost {
 public:
  virtual ~TimerHost() = default;
  virtual void TimerChanged(TTimer& timer) = 0;
  virtual void TimerGone(TTimer& timer) = 0;
};

}  // namespace tolvex
