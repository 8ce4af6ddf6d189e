#pragma once
#include <map>
#include <memory>

#include "platform/timer_host.h"

class QTimer;

namespace tolvex {

// One QTimer per TTimer. TTimer reports only real changes (switched on or
// off, a new interval while running), so every report that leaves the timer
// enabled (re)starts its period.
class QtTimerHost : public TimerHost {
 public:
  QtTimerHost();
  ~QtTimerHost() override;
  QtTimerHost(const QtTimerHost&) = delete;
  QtTimerHost& operator=(const QtTimerHost&) = delete;

  void TimerChanged(TTimer& timer) override;
  void TimerGone(TTimer& timer) override;

  // True while the QTimer behind timer is counting.
  bool IsRunning(const TTimer& timer) const;

 private:
  std::map<const TTimer*, std::unique_ptr<QTimer>> timers_;
};

}  // namespace tolvex
