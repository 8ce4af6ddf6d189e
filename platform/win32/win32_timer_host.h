#pragma once
#include <windows.h>

#include <map>

#include "platform/timer_host.h"

namespace tolvex {

// Runs the window's timers as SetTimer timers of a message-only window of
// its own, so timers may run before and without the main window. Their
// WM_TIMER messages come through the message pump like any other.
class Win32TimerHost : public TimerHost {
 public:
  Win32TimerHost();
  ~Win32TimerHost() override;
  Win32TimerHost(const Win32TimerHost&) = delete;
  Win32TimerHost& operator=(const Win32TimerHost&) = delete;

  void TimerChanged(TTimer& timer) override;
  void TimerGone(TTimer& timer) override;
  bool IsRunning(const TTimer& timer) const;

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  UINT_PTR IdOf(TTimer& timer);

  HWND hwnd_ = nullptr;
  std::map<UINT_PTR, TTimer*> timers_;
  std::map<const TTimer*, bool> running_;
  UINT_PTR next_id_ = 1;
};

}  // namespace tolvex
