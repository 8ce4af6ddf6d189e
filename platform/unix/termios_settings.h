#pragma once
#include <termios.h>

#include <optional>
#include <string>

#include "platform/line_settings.h"

namespace tolvex {

// Speed constants of the termios interface and the baud rates they stand for.
struct SpeedEntry {
  unsigned baud;
  speed_t speed;
};
inline constexpr SpeedEntry kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

inline std::optional<speed_t> SpeedFor(unsigned baud) {
  for (const SpeedEntry& e : kSpeeds) {
    if (e.baud == baud) return e.speed;
  }
  return std::nullopt;
}

// 0 for B0 (hang up) and speeds not in the table.
inline unsigned BaudOf(speed_t speed) {
  for (const SpeedEntry& e : kSpeeds) {
    if (e.speed == speed) return e.baud;
  }
  return 0;
}

// Character sizes for 5 to 8 data bits.
inline constexpr tcflag_t kDataBits[] = {CS5, CS6, CS7, CS8};

// Parity letters of a mode text and their flags; PARODD without PARENB is
// no parity. Mark and space are "sticky" parity (CMSPAR): always 1, always 0.
struct ParityEntry {
  char letter;
  tcflag_t flags;
};
inline constexpr ParityEntry kParities[] = {
    {'n', 0},
    {'e', PARENB},
    {'o', PARENB | PARODD},
    {'m', PARENB | PARODD | CMSPAR},
    {'s', PARENB | CMSPAR},
};

// Lays line settings over a termios record. A rate with no speed constant is
// refused as a whole, leaving the record unchanged, as a port refuses a state
// it cannot take.
inline bool ApplyLineSettings(termios& t, const LineSettings& s) {
  const auto speed = SpeedFor(s.baud);
  if (!speed || s.data_bits < 5 || s.data_bits > 8 || s.stop_bits < 1 || s.stop_bits > 2) {
    return false;
  }
  cfsetispeed(&t, *speed);
  cfsetospeed(&t, *speed);
  t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
  t.c_cflag |= kDataBits[s.data_bits - 5];
  if (s.stop_bits == 2) t.c_cflag |= CSTOPB;
  for (const ParityEntry& e : kParities) {
    if (e.letter == s.parity) t.c_cflag |= e.flags;
  }
  // With parity on, a byte that fails its check (or its framing) is line
  // noise: drop it instead of handing it on.
  t.c_iflag &= ~(INPCK | IGNPAR | PARMRK);
  if (t.c_cflag & PARENB) t.c_iflag |= INPCK | IGNPAR;
  return true;
}

// The state an open port works in: raw, no flow control, reads that never
// block (polled instead), and the mode text laid over the framing the port
// was found with. A mode text that cannot be read keeps that framing.
inline termios WorkingState(const termios& found, const std::string& settings) {
  termios t = found;
  cfmakeraw(&t);
  // cfmakeraw also sets 8 bits without parity; those belong to the mode text.
  constexpr tcflag_t kFraming = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;
  t.c_cflag = (t.c_cflag & ~kFraming) | (found.c_cflag & kFraming);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~CRTSCTS;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (const auto s = ParseLineSettings(settings)) ApplyLineSettings(t, *s);
  return t;
}

// The line settings a termios record describes.
inline LineSettings LineSettingsOf(const termios& t) {
  LineSettings s;
  s.baud = BaudOf(cfgetospeed(&t));
  for (unsigned bits = 5; bits <= 8; ++bits) {
    if ((t.c_cflag & CSIZE) == kDataBits[bits - 5]) s.data_bits = bits;
  }
  s.stop_bits = (t.c_cflag & CSTOPB) ? 2 : 1;
  const tcflag_t parity = t.c_cflag & (PARENB | PARODD | CMSPAR);
  for (const ParityEntry& e : kParities) {
    if (e.flags == parity) s.parity = e.letter;
  }
  return s;
}

}  // namespace tolvex
