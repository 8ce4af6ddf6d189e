/*
 * Checks that mode texts are read, allowing spaces and upper-case parity, and that malformed ones
 * are refused.
 */
#include "platform/line_settings.h"

#include <gtest/gtest.h>

namespace tolvex {
namespace {

TEST(LineSettings, ModeTextsAreReadOrRefused) {
  const auto s = ParseLineSettings("19200,e,8,1");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->baud, 19200u);
  EXPECT_EQ(s->parity, 'e');
  EXPECT_EQ(s->BitsPerByte(), 11u);
  // 1 start, 8 data, 1 parity and 1 stop bit make 11; at 19200 baud that is 572.9 us, given as
  // 573.
  EXPECT_EQ(s->ByteTimeUs(), 573u);
  EXPECT_EQ(ParseLineSettings("230400,n,8,1")->BitsPerByte(), 10u);
  EXPECT_EQ(ParseLineSettings("9600, O, 7, 2")->parity, 'o');
  for (const char* bad : {"", "19200", "19200,x,8,1", "fast,n,8,1", "19200,n,9,1", "19200,n,8,3",
                          "19200,,8,1", "19200,n,8,1,1"})
    EXPECT_FALSE(ParseLineSettings(bad)) << bad;
}

}  // namespace
}  // namespace tolvex
