#include "link/hex_fields.h"

#include <gtest/gtest.h>

namespace tolvex {
namespace {

TEST(HexToInt, ReadsEightUpperCaseHexPositions) {
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"0000ABCD", 43981},
      {"FFFFFFFF", -1},
      {"80000000", INT32_MIN},
      {"0000abcd", 0},    // lower case counts as zero digits
      {"12", 301989888},  // read as 12000000
      {"", 0},
      {"123456789", 305419896},  // the ninth character is ignored
      {"7FFFFFFF", INT32_MAX},
      {"00G0 0-1", 0x00000001},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(HexToInt(text), value) << text;
}

TEST(ReverseHexBytes, ReversesBytePairsAndClipsAtTheEnd) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0123456789ABCDEF", "EFCDAB8967452301"},
      {"EFCDAB8967452301", "0123456789ABCDEF"},
      {"0123456789ABCDEF01", "EFCDAB8967452301"},  // beyond 16 characters is dropped
      {"ABCDE", "ECDAB"},
      {"", ""},
      {"1234", "3412"},
      {"abcd", "cdab"},  // not tested to be hex
  };
  for (const auto& [text, reversed] : cases) EXPECT_EQ(ReverseHexBytes(text), reversed) << text;
}

}  // namespace
}  // namespace tolvex
