/*
 * Drives TTimer objects with SetTimer timers on a hidden message-only window. A timer gets an id
 * in timers_ the first time it changes and keeps it until TimerGone. TimerChanged starts or kills
 * the Windows timer and records the state in running_, which IsRunning reads. WM_TIMER comes in
 * through the message pump to WindowProc, which finds the host through the window's user data and
 * calls Fire inside GuardWindowProc.
 */
#include "platform/win32/win32_timer_host.h"

#include "platform/controls.h"
#include "platform/win32/window_proc_guard.h"

namespace tolvex {
namespace {

constexpr char kClassName[] = "TolvexTimerHost";

}  // namespace

Win32TimerHost::Win32TimerHost() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = &Win32TimerHost::WindowProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = kClassName;
  RegisterClassA(&wc);  // fails harmlessly when a second host registers it again
  hwnd_ = CreateWindowExA(0, kClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                          nullptr);
  // WindowProc reads the host back from here and does nothing for a timer while it is still null.
  SetWindowLongPtrA(hwnd_, GWLP_USERDATA, LONG_PTR(this));
}

Win32TimerHost::~Win32TimerHost() {
  // Every timer still registered is killed before its window is destroyed.
  for (const auto& [id, timer] : timers_) KillTimer(hwnd_, id);
  DestroyWindow(hwnd_);
}

UINT_PTR Win32TimerHost::IdOf(TTimer& timer) {
  for (const auto& [id, t] : timers_)
    if (t == &timer) return id;
  // Ids start at 1 and only count up, so an id freed by TimerGone is never given out again.
  const UINT_PTR id = next_id_++;
  timers_[id] = &timer;
  return id;
}

void Win32TimerHost::TimerChanged(TTimer& timer) {
  const UINT_PTR id = IdOf(timer);
  if (timer.Enabled()) {
    // SetTimer on a running id starts its period again: a new interval
    // takes effect from now, as the class library's timer does.
    SetTimer(hwnd_, id, UINT(timer.Interval()), nullptr);
  } else {
    KillTimer(hwnd_, id);
  }
  // Kept apart from timers_ so that IsRunning needs no call to Windows; a timer never changed
  // reads as not running.
  running_[&timer] = timer.Enabled();
}

void Win32TimerHost::TimerGone(TTimer& timer) {
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->second != &timer) continue;
    KillTimer(hwnd_, it->first);
    timers_.erase(it);
    break;
  }
  running_.erase(&timer);
}

bool Win32TimerHost::IsRunning(const TTimer& timer) const {
  auto it = running_.find(&timer);
  return it != running_.end() && it->second;
}

LRESULT CALLBACK Win32TimerHost::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != WM_TIMER) return DefWindowProcA(hwnd, msg, wp, lp);
  return GuardWindowProc(hwnd, msg, [&]() -> LRESULT {
    auto* host = reinterpret_cast<Win32TimerHost*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (host) {
      auto it = host->timers_.find(UINT_PTR(wp));
      if (it != host->timers_.end()) it->second->Fire();
    }
    return 0;
  });
}

}  // namespace tolvex
