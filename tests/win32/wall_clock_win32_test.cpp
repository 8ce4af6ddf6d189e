// The wall clock of the Windows builds comes from Windows' 64-bit FILETIME
// count, not from a time_t: the 32-bit build's time_t (and the
// system_clock built on it) ends on 2038-01-19T03:14:07Z, and a trace or
// backup made a second later must still carry the right date.
#include "platform/win32/wall_clock_win32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace tolvex {
namespace {

struct Moment {
  const char* name;
  int64_t unix_seconds;
  const char* utc;
};

void PrintTo(const Moment& m, std::ostream* os) {
  *os << m.name;
}

uint64_t FileTimeOf(int64_t unix_seconds) {
  return kFileTimeOf1970 + uint64_t(unix_seconds) * 10'000'000u;
}

class WallClockTest : public ::testing::TestWithParam<Moment> {};

TEST_P(WallClockTest, MicrosecondsAndTextHoldPast2038) {
  const Moment& m = GetParam();
  // Half a second and a microsecond in: the fraction must survive too.
  const uint64_t filetime = FileTimeOf(m.unix_seconds) + 5'000'010u;
  EXPECT_EQ(MicrosSince1970(filetime), m.unix_seconds * 1'000'000 + 500'001);
  EXPECT_EQ(UtcText(filetime), m.utc);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, WallClockTest,
    ::testing::Values(Moment{"Epoch", 0, "1970-01-01T00:00:00Z"},
                      Moment{"Today", 1797314400, "2026-12-15T06:00:00Z"},
                      Moment{"LastSecondOf32Bits", 2147483647, "2038-01-19T03:14:07Z"},
                      Moment{"FirstSecondPast32Bits", 2147483648, "2038-01-19T03:14:08Z"},
                      Moment{"PastUnsigned32Bits", 4294967296, "2106-02-07T06:28:16Z"}),
    [](const ::testing::TestParamInfo<Moment>& info) { return std::string(info.param.name); });

TEST(WallClockTest, NowReadsBothHalvesOfTheSystemsCount) {
  // The low half alone would date it in 1601.
  EXPECT_GT(WallClockMicros(), int64_t(1577836800) * 1'000'000) << "before 2020-01-01";
}

}  // namespace
}  // namespace tolvex
