/*
 * Reads the system clock as one 64-bit FILETIME count and formats such a count as UTC text,
 * splitting and joining its two 32-bit halves.
 */
#include "platform/win32/wall_clock_win32.h"

#include <windows.h>

#include <cstdio>

namespace tolvex {

std::string UtcText(uint64_t filetime) {
  FILETIME ft{DWORD(filetime & 0xFFFFFFFFu), DWORD(filetime >> 32)};
  SYSTEMTIME st{};
  // A count the system cannot convert gives an empty string.
  if (!FileTimeToSystemTime(&ft, &st)) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", st.wYear, st.wMonth, st.wDay,
                st.wHour, st.wMinute, st.wSecond);
  return text;
}

uint64_t FileTimeNow() {
  FILETIME ft{};
  GetSystemTimeAsFileTime(&ft);
  return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

}  // namespace tolvex
