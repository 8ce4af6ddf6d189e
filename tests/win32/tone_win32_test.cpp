// The operations count on a beep taking its whole time: a muted beep, and
// one on a machine without a speaker or sound device (as under Wine, where
// the system's Beep returns at once), still pause the full 300 ms.
// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <mmsystem.h>
// clang-format on

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/win32/tone_win32.h"

namespace tolvex {
namespace {

TEST(Win32ToneWallClock, ASilentBeepStillTakesItsFull300ms) {
  const struct {
    const char* name;
    const char* mute;  // TOLVEX_MUTE, or nullptr for none
    bool muted;
  } cases[] = {{"muted", nullptr, true},
               {"muted by the environment", "1", false},
               {"not muted", nullptr, false}};
  timeBeginPeriod(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    _putenv_s("TOLVEX_MUTE", c.mute ? c.mute : "");
    Win32Tone tone = c.mute ? Win32Tone() : Win32Tone(c.muted);
    const DWORD start = timeGetTime();
    tone.Beep(1000, 300);
    const DWORD took = timeGetTime() - start;
    EXPECT_GE(took, 299u);  // timeGetTime counts whole milliseconds
    EXPECT_LT(took, 800u);
  }
  _putenv_s("TOLVEX_MUTE", "");
  timeEndPeriod(1);
}

}  // namespace
}  // namespace tolvex
