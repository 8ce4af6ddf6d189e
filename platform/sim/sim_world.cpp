/*
 * Runs the simulated world's beeps, timers and scheduled actions on its virtual clock. Timers keep
 * their next due time in microseconds, and actions sit in a multimap keyed by time.
 * ProcessMessages repeatedly runs the earliest due entry until nothing is due. RunFor steps the
 * clock 1 ms at a time and pumps after each step.
 */
#include "platform/sim/sim_world.h"

#include "platform/controls.h"

namespace tolvex {

void SimWorld::Beep(unsigned freq_hz, unsigned duration_ms) {
  beeps_.push_back({freq_hz, duration_ms, Now()});
  if (OnBeep) OnBeep();
  // The beep is stamped at its start, then the clock jumps: a 200 ms beep at 1000 ms leaves Now()
  // at 1200.
  Advance(uint64_t(duration_ms) * 1000);
}

void SimWorld::SetCursor(TCursor cursor) {
  cursor_ = cursor;
  cursors_.push_back({cursor, Now()});
}

void SimWorld::TimerChanged(TTimer& timer) {
  if (timer.Enabled())
    timers_[&timer] = now_us_ + uint64_t(timer.Interval()) * 1000;
  else
    timers_.erase(&timer);
}

void SimWorld::At(uint32_t at_ms, std::function<void()> action) {
  actions_.emplace(uint64_t(at_ms) * 1000, std::move(action));
}

void SimWorld::ProcessMessages() {
  if (OnPump) OnPump();
  // Each due timer posts one tick however late it is, as a message queue
  // coalesces timer messages; actions and ticks run in time order.
  for (;;) {
    TTimer* due_timer = nullptr;
    uint64_t due = now_us_ + 1;
    for (auto& [timer, at] : timers_)
      if (at <= now_us_ && at < due) due_timer = timer, due = at;
    auto action = actions_.begin();
    const bool action_due = action != actions_.end() && action->first <= now_us_;
    // On equal times the action runs before the timer.
    if (action_due && (!due_timer || action->first <= due)) {
      auto run = std::move(action->second);
      actions_.erase(action);
      run();
      continue;
    }
    if (!due_timer) break;
    const uint64_t period = uint64_t(due_timer->Interval()) * 1000;
    // With a 10 ms interval due at 5000 us and now at 32000 us, next steps 15000, 25000, 35000:
    // one tick for three missed. A zero interval steps 1 ms so the loop ends.
    uint64_t next = due + (period ? period : 1000);
    while (next <= now_us_) next += period ? period : 1000;
    // Stored before Fire, so a TimerChanged made inside Fire is not overwritten.
    timers_[due_timer] = next;
    due_timer->Fire();
  }
}

void SimWorld::RunFor(uint32_t ms) {
  for (uint32_t i = 0; i < ms; ++i) {
    Advance(1000);
    ProcessMessages();
  }
}

}  // namespace tolvex
