#include "platform/win32/clock_win32.h"

// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <mmsystem.h>
// clang-format on

namespace tolvex {

MultimediaClock::MultimediaClock() : period_set_(timeBeginPeriod(1) == TIMERR_NOERROR) {}

MultimediaClock::~MultimediaClock() {
  if (period_set_) timeEndPeriod(1);
}

uint32_t MultimediaClock::Now() {
  return uint32_t(timeGetTime());
}

void MultimediaClock::Sleep(uint32_t ms) {
  ::Sleep(DWORD(ms));
}

}  // namespace tolvex
