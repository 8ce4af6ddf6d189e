// Mode texts laid over termios records, field by field.
#include "platform/unix/termios_settings.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tolvex {
namespace {

// Every case starts from the same raw record at 9600 baud, so the framing cfmakeraw leaves (8 data
// bits, no parity) is what each text has to replace.
termios RawRecord() {
  termios t{};
  cfmakeraw(&t);
  cfsetspeed(&t, B9600);
  return t;
}

TEST(TermiosSettings, EachModeTextSetsItsFlags) {
  struct Case {
    LineSettings settings;
    speed_t speed;
    tcflag_t size;
    tcflag_t parity_flags;  // of PARENB | PARODD | CMSPAR
    bool two_stop_bits;
  };
  // Each row pairs a LineSettings (rate, parity letter, data bits, stop bits) with the flags it
  // must produce; mark 'm' and space 's' both set PARENB and CMSPAR and differ only in PARODD.
  const Case cases[] = {
      {{19200, 'e', 8, 1}, B19200, CS8, PARENB, false},
      {{4800, 'n', 8, 1}, B4800, CS8, 0, false},
      {{230400, 'e', 8, 1}, B230400, CS8, PARENB, false},
      {{115200, 'o', 7, 2}, B115200, CS7, PARENB | PARODD, true},
      {{9600, 'm', 6, 1}, B9600, CS6, PARENB | PARODD | CMSPAR, false},
      {{57600, 's', 5, 2}, B57600, CS5, PARENB | CMSPAR, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings.ToText());
    termios t = RawRecord();
    // All parity and stop-bit flags are set beforehand, so a case passes only if ApplyLineSettings
    // clears those its text does not ask for; for example, "4800,n,8,1" must leave all four off.
    t.c_cflag |= PARENB | PARODD | CMSPAR | CSTOPB;  // leftovers the text must clear
    ASSERT_TRUE(ApplyLineSettings(t, c.settings));
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & CSIZE, c.size);
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parity_flags);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop_bits);
    // Input parity checking follows the parity: INPCK is expected on exactly when any parity flag
    // is set.
    EXPECT_EQ((t.c_iflag & INPCK) != 0, c.parity_flags != 0);
    EXPECT_EQ(LineSettingsOf(t), c.settings) << "reads back as it was laid";
  }
}

// Rates without a Bxxx constant, 0 among them, must fail before touching any byte: memcmp compares
// the whole record with the copy taken before the call.
TEST(TermiosSettings, RateWithoutSpeedConstantLeavesTheRecordAlone) {
  for (unsigned baud : {12345u, 0u, 7200u}) {
    SCOPED_TRACE(baud);
    termios t = RawRecord();
    const termios before = t;
    EXPECT_FALSE(ApplyLineSettings(t, LineSettings{baud, 'e', 7, 2}));
    EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0);
  }
}

TEST(TermiosSettings, WorkingStateIsRawAndKeepsFramingWhenTheTextIsUnreadable) {
  // A port found cooked, with flow control, 7 bits odd parity and 2 stop bits.
  termios found{};
  found.c_iflag = ICRNL | IXON | IXOFF | INPCK;
  found.c_oflag = OPOST | ONLCR;
  found.c_lflag = ICANON | ECHO | ISIG;
  found.c_cflag = CS7 | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL;
  found.c_cc[VMIN] = 1;
  cfsetspeed(&found, B9600);

  struct Case {
    const char* settings;
    LineSettings expected;
  };
  // Texts that cannot be read fall back to the framing found on the port (9600, odd, 7 bits, 2
  // stop bits): the unknown parity letter 'q', the empty text and the rate 12345 all do.
  const Case cases[] = {
      {"38400,n,8,1", {38400, 'n', 8, 1}}, {"19200,e,8,1", {19200, 'e', 8, 1}},
      {"19200,q,8,1", {9600, 'o', 7, 2}},  {"", {9600, 'o', 7, 2}},
      {"12345,n,8,1", {9600, 'o', 7, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    const termios t = WorkingState(found, c.settings);
    EXPECT_EQ(LineSettingsOf(t), c.expected);
    // Whatever the text, the working state is raw: no canonical input, echo, signals, output
    // processing, CR mapping or software flow control.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF), 0u);
    // The receiver is on and modem status lines are ignored (CLOCAL, CREAD), and hardware flow
    // control is off, while HUPCL stays as it was found.
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD | CRTSCTS), CLOCAL | CREAD);
    EXPECT_NE(t.c_cflag & HUPCL, 0u) << "modem control is left as found";
    // VMIN and VTIME both 0 make a read return at once with whatever bytes are waiting, even none.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
  }
}

}  // namespace
}  // namespace tolvex
