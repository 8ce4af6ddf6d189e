// The backup file's reader and writer, and the finger range, without a reader.
#include "cli/backup_file.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/finger_range.h"
#include "tests/cli/cli_fixture.h"

namespace tolvex {
namespace {

using testing::SampleRecord;

// Parses text through a string stream, the same ReadBackup path a file takes.
cli::BackupContents Read(const std::string& text) {
  std::istringstream in(text);
  return cli::ReadBackup(in);
}

const cli::BackupHeader kHeader{"1234ABCD", "01",          "03.60-01",
                                "COM1",     "19200,e,8,1", "2026-12-15T06:00:00Z"};

TEST(BackupFileTest, RoundTripWithWindowsLineEndsAndBlankLines) {
  const std::string text = cli::HeaderLine(kHeader) + "\r\n\n" + cli::RecordLine(SampleRecord(1)) +
                           "\r\n" + cli::RecordLine(SampleRecord(1000)) + "\n" +
                           cli::EndLine(2, {5}) + "\n";
  const cli::BackupContents c = Read(text);
  // fatal is optional; the streamed message is only evaluated when the assertion fails, that is
  // when it holds a value.
  ASSERT_FALSE(c.fatal) << *c.fatal;
  EXPECT_EQ(c.header.serial, kHeader.serial);
  EXPECT_EQ(c.header.settings, kHeader.settings);
  ASSERT_EQ(c.records.size(), 2u);
  EXPECT_EQ(c.records[0].line, 3);
  EXPECT_EQ(c.records[0].record, SampleRecord(1));
  EXPECT_EQ(c.records[1].record, SampleRecord(1000));
  EXPECT_TRUE(c.problems.empty());
  EXPECT_TRUE(c.ended);
  // The header line leads with its type and format, for people reading the file.
  EXPECT_EQ(cli::HeaderLine(kHeader).rfind(
                "{\"type\":\"header\",\"format\":\"tolvex-backup\",\"format_version\":1,", 0),
            0u);
}

TEST(BackupFileTest, EachBadRecordIsNamedByLineAndLeftOut) {
  // Finger 8 with its hex in lower case; the cast to unsigned char keeps std::tolower defined for
  // any char value.
  FingerRecord lower = SampleRecord(8);
  for (auto& b : lower.blocks)
    for (char& ch : b) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  const std::vector<std::pair<std::string, std::string>> lines = {
      {cli::RecordLine(SampleRecord(2)), ""},
      {cli::RecordLine(SampleRecord(2)), "finger 2 appears a second time"},
      {"{\"type\":\"finger\",\"finger\":\"3\"}", "no finger number"},
      {"{\"type\":\"finger\",\"finger\":4.5}", "no finger number"},
      {"{\"type\":\"finger\",\"finger\":0}", "finger number 0 is outside 1..1000"},
      {"{\"type\":\"finger\",\"finger\":5,\"finger_id\":\"0000000000000000\",\"blocks\":[\"00\"]}",
       "finger 5: blocks is not a list of three"},
      {"{\"type\":\"finger\",\"finger\":6,\"finger_id\":\"0000000000000000\",\"blocks\":[1,2,3]}",
       "finger 6: block 1 is not 256 hex characters"},
      {"{\"type\":\"note\"}", "unknown line type \"note\""},
      {"[1,2,3]", "not a JSON object"},
      {"{\"type\":\"finger\",\"finger\":7,\"blocks\":\"" + std::string(5000, '0') + "\"}",
       "line too long to be a record"},
      {cli::RecordLine(lower), ""},  // lower-case hex is hex
  };
  std::string text = cli::HeaderLine(kHeader) + "\n";
  for (const auto& [line, message] : lines) text += line + "\n";
  const cli::BackupContents c = Read(text);
  ASSERT_FALSE(c.fatal);
  // Only the first finger 2 and the lower-case finger 8 pass; the repeat of finger 2 is refused,
  // not the original.
  ASSERT_EQ(c.records.size(), 2u);
  EXPECT_EQ(c.records[1].record, lower);
  // p walks the problems in step with the lines that carry a message, so each bad line yields
  // exactly one problem, in file order.
  size_t p = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].second.empty()) continue;
    ASSERT_LT(p, c.problems.size());
    EXPECT_EQ(c.problems[p].line, int(i) + 2);
    EXPECT_NE(c.problems[p].message.find(lines[i].second), std::string::npos)
        << c.problems[p].message;
    ++p;
  }
  EXPECT_EQ(p, c.problems.size());
  // No end line was written, so ended stays false.
  EXPECT_FALSE(c.ended);
}

TEST(BackupFileTest, BlankTemplateIsThreeBlocksOfZeros) {
  TemplateBlocks blocks{std::string(256, '0'), std::string(256, '0'), std::string(256, '0')};
  EXPECT_TRUE(cli::IsBlankTemplate(blocks));
  blocks[2][255] = '1';
  EXPECT_FALSE(cli::IsBlankTemplate(blocks));
  // Empty blocks are not blank: each of the three must be 256 zeros.
  EXPECT_FALSE(cli::IsBlankTemplate(TemplateBlocks{"", "", ""}));
}

struct RangeCase {
  const char* text;
  std::vector<int> fingers;  // empty: refused
};

TEST(FingerRangeTest, ParsesListsAndRefusesWhatIsNotOne) {
  // Single numbers and ranges may be mixed and may overlap, and the result is sorted without
  // repeats. A number outside 1..1000, a range running backwards, an empty part, a leading dash,
  // letters or spaces are each refused with a message.
  const std::vector<RangeCase> cases = {
      {"1-5", {1, 2, 3, 4, 5}},
      {"7", {7}},
      {"3,1-2,2", {1, 2, 3}},
      {"999-1000", {999, 1000}},
      {"0-3", {}},
      {"1-1001", {}},
      {"5-4", {}},
      {"", {}},
      {"1,", {}},
      {"1-", {}},
      {"-3", {}},
      {"a-b", {}},
      {"1 - 3", {}},
  };
  for (const RangeCase& c : cases) {
    std::string error;
    const auto got = cli::ParseFingerRange(c.text, error);
    if (c.fingers.empty()) {
      EXPECT_FALSE(got) << c.text;
      EXPECT_FALSE(error.empty()) << c.text;
    } else {
      ASSERT_TRUE(got) << c.text << ": " << error;
      EXPECT_EQ(*got, c.fingers) << c.text;
    }
  }
  std::string error;
  // The widest range gives all 1000 fingers.
  EXPECT_EQ(cli::ParseFingerRange("1-1000", error)->size(), 1000u);
}

}  // namespace
}  // namespace tolvex
