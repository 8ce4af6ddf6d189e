#include "platform/win32/tone_win32.h"

// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <mmsystem.h>
// clang-format on

#include <cstdlib>
#include <cstring>

namespace tolvex {
namespace {

bool MutedByEnvironment() {
  const char* mute = std::getenv("TOLVEX_MUTE");
  return mute && *mute && std::strcmp(mute, "0") != 0;
}

}  // namespace

Win32Tone::Win32Tone() : muted_(MutedByEnvironment()) {}

void Win32Tone::Beep(unsigned freq_hz, unsigned duration_ms) {
  // Beep fails at once on a machine without a speaker or sound device; the
  // operations count on the full pause either way.
  const DWORD start = timeGetTime();
  if (!muted_) ::Beep(DWORD(freq_hz), DWORD(duration_ms));
  const DWORD spent = timeGetTime() - start;
  if (spent < duration_ms) ::Sleep(DWORD(duration_ms - spent));
}

}  // namespace tolvex
