/*
 * Checks that command texts are built from their arguments, that each settings index has its table
 * text and one-character baud code, that reply fields are cut at fixed positions and clipped on
 * short replies, and that the text helpers trim and copy.
 */
#include "link/commands.h"

#include <gtest/gtest.h>

#include "link/text.h"
#include "tests/support/expected_settings.h"

namespace tolvex {
namespace {

TEST(CommandTexts, AreFormedFromTheirArguments) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {cmd::SetReaderId("1234ABCD", "07"), "I00C1234ABCD07"},
      {cmd::SetMode(1, 1, 2), "I00A112"},
      {cmd::SetMode(0, 0, 1), "I00A001"},
      {cmd::SetBaudRate(10), "I00EA"},
      {cmd::SetBaudRate(11), "I00EB"},
      {cmd::SetBaudRate(5), "I00E5"},
      {cmd::SetBaudRate(0), "I00E0"},
      {cmd::SetBaudRate(12), "I00EC"},
      {cmd::SetBaudRate(13), "I00ED"},
      {cmd::AddFinger("001000"), "I00M001000"},
      {cmd::DeleteFinger("001000"), "I00N001000"},
      {cmd::ReadFingerId("000005"), "I00O000005"},
      {cmd::WriteFingerId("000005", "0123456789ABCDEF"), "I01O0000050EFCDAB8967452301"},
      {cmd::WriteFingerId("000001", "1234"), "I01O00000103412"},
      {cmd::ReadTemplateBlock("000007", 0), "I00P0000070"},
      {cmd::ReadTemplateBlock("000007", 3), "I00P0000073"},
      {cmd::WriteTemplateBlock("000007", 2, ""), "I00P0000072"},
  };
  for (const auto& [formed, expected] : cases) EXPECT_EQ(formed, expected);
  // 27 is the four-character head, six number digits, a "0" digit and sixteen ID characters whose
  // byte pairs are reversed.
  EXPECT_EQ(cmd::WriteFingerId("000005", "0123456789ABCDEF").size(), 27u);
  // 267 is the head, six number digits, one block digit and 256 block characters.
  EXPECT_EQ(cmd::WriteTemplateBlock("000007", 1, std::string(256, 'A')).size(), 267u);
}

TEST(CommandTexts, EverySettingsIndexHasItsTextAndItsOneCharacterBaudCode) {
  ASSERT_EQ(cmd::kSettingsCount, 14);
  for (int i = 0; i < cmd::kSettingsCount; ++i) {
    SCOPED_TRACE("settings index " + std::to_string(i));
    const testing::ExpectedSettingsRow& row = testing::kExpectedSettings[i];
    EXPECT_EQ(std::string(cmd::kSettingsTable[size_t(i)]), row.text);
    EXPECT_EQ(cmd::BaudCode(i), row.baud_code);
    EXPECT_EQ(cmd::SetBaudRate(i), std::string("I00E") + row.baud_code);
  }
  // Indexes outside 0..13 give no code.
  EXPECT_EQ(cmd::BaudCode(-1), "");
  EXPECT_EQ(cmd::BaudCode(14), "");
}

TEST(ReplyFields, AreCutAtTheirPositionsAndClipped) {
  // The address is cut from characters 3–4 and the serial from the eight after the comma; the
  // trailing "5F" belongs to neither field.
  const std::string probe = "\nB07,1234ABCD5F\r";
  EXPECT_EQ(cmd::AddressField(probe), "07");
  EXPECT_EQ(cmd::SerialField(probe), "1234ABCD");
  const std::string mode = "\nA00A012xx\r";
  EXPECT_EQ(cmd::ModeDigit(mode, 0) + cmd::ModeDigit(mode, 1) + cmd::ModeDigit(mode, 2), "012");
  EXPECT_EQ(cmd::VersionField("\nV00V03.6"), "03.6");  // clipped at the end
  EXPECT_EQ(cmd::VersionField("\nV0"), "");            // starts beyond the end
  EXPECT_EQ(cmd::CardIdField("\nF00F0-0000ABCD77\r"), "0000ABCD");
  EXPECT_EQ(cmd::KeyText("\nF00F0K1277\r"), "12");
  // With nothing between "K" and the last two characters, no key text is cut.
  EXPECT_EQ(cmd::KeyText("\nF00F0K77\r"), "");
  EXPECT_EQ(cmd::FingerIdField("\nO00O0EFCDAB896745230177\r"), "EFCDAB8967452301");
}

TEST(TextHelpers, TrimRemovesControlsAndBlanksAtBothEnds) {
  EXPECT_EQ(Trim(" \t000005\r\n"), "000005");
  // Bytes 0x01 and 0x1F are trimmed like blanks; inner spaces stay.
  EXPECT_EQ(Trim(std::string("\x01 a b \x1f", 7)), "a b");
  EXPECT_EQ(Trim("   "), "");
  // Copy takes a 1-based start and clips the count at the end: start 3 with count 5 gives "c".
  EXPECT_EQ(Copy("abc", 3, 5), "c");
  EXPECT_EQ(Copy("abc", 4, 1), "");
}

}  // namespace
}  // namespace tolvex
