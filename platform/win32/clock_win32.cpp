#include "platform/win32/clock_win32.h"

#include <windows.h>
#include <mmsystem.h>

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
