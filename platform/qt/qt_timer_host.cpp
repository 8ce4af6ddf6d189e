/*
 * Backs each TTimer with a QTimer, created on the timer's first change report and kept in a map
 * keyed by its address. TimerGone destroys that QTimer, which stops it, so it never fires for a
 * removed timer.
 */
#include "platform/qt/qt_timer_host.h"

#include <QTimer>

#include "platform/controls.h"

namespace tolvex {

QtTimerHost::QtTimerHost() = default;
QtTimerHost::~QtTimerHost() = default;

void QtTimerHost::TimerChanged(TTimer& timer) {
  auto& slot = timers_[&timer];
  // The QTimer is created and connected only once; later reports only start or stop it.
  if (!slot) {
    slot = std::make_unique<QTimer>();
    // The blink timer is 200 ms; a coarse timer may be 5 % late.
    slot->setTimerType(Qt::PreciseTimer);
    QObject::connect(slot.get(), &QTimer::timeout, [&timer] { timer.Fire(); });
  }
  if (timer.Enabled()) {
    // start restarts the period even when the timer is already running.
    slot->start(int(timer.Interval()));
  } else {
    slot->stop();
  }
}

void QtTimerHost::TimerGone(TTimer& timer) {
  timers_.erase(&timer);
}

bool QtTimerHost::IsRunning(const TTimer& timer) const {
  auto it = timers_.find(&timer);
  return it != timers_.end() && it->second->isActive();
}

}  // namespace tolvex
