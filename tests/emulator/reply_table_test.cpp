// Every command's reply, checked at the positions the program reads.
#include <gtest/gtest.h>

#include <functional>

#include "emu_test_util.h"
#include "emulator/enrolment.h"

namespace tolvex::emu::test {
namespace {

// kNoReply means the request must go unanswered. kAnyLength accepts a reply of any length but
// still checks its frame and fields.
constexpr int kNoReply = -1, kAnyLength = 0;

// One expected piece of a reply, compared over the length of text starting at pos.
struct Field {
  size_t pos;  // from 1 at the LF
  std::string text;
};
struct Step {
  std::string request;
  int length;  // the reply's exact length, kAnyLength or kNoReply
  std::vector<Field> fields = {};
};
// Each case gets a fresh reader; its steps share state in order. setup runs after Distinct, so it
// can override those values.
struct Case {
  const char* name;
  std::vector<Step> steps;
  std::function<void(ReaderState&)> setup = nullptr;
};

// 256 hex characters, the size of one template block. A block reply of 264 bytes carries it at
// position 6.
const std::string kBlock = [] {
  std::string b;
  for (int i = 0; i < 16; ++i) b += "0123456789ABCDEF";
  return b;
}();

// Values unlike the defaults, so that a field taken from the wrong place or
// a hard-wired default shows.
void Distinct(ReaderState& s) {
  s.serial = "9F3C0A17";
  s.address = 7;
  s.version = "04.12-33";
  // Mode reads return these three digits in this order, which is why the default mode read expects
  // "120".
  s.mode = 1, s.wiegand = 2, s.rs485 = 0;
}

const std::vector<Case> kCases = {
    {"probe", {{"I00B", 16, {{2, "B"}, {3, "07"}, {6, "9F3C0A17"}}}}},
    {"version", {{"I00V", kAnyLength, {{6, "04.12-33"}}}}},
    {"mode read, set, read",
     {{"I00A", kAnyLength, {{6, "120"}}},
      {"I00A011", kAnyLength},
      {"I00A", kAnyLength, {{6, "011"}}}}},
    {"mode set out of range or of wrong length",
     {{"I00A200", kNoReply},
      {"I00A030", kNoReply},
      {"I00A003", kNoReply},
      {"I00A12", kNoReply},
      {"I00A1200", kNoReply},
      {"I00A1x0", kNoReply},
      {"I00A", kAnyLength, {{6, "120"}}}}},
    {"address set, then heard at the new address",
     {{"I00C9F3C0A1742", kAnyLength},
      {"I00B", 16, {{3, "42"}}},
      {"I42B", 16, {{3, "42"}}},
      {"I07B", kNoReply}}},
    {"address set for another serial or to 00",
     {{"I00C9F3C0A1842", kNoReply}, {"I00C9F3C0A1700", kNoReply}, {"I00B", 16, {{3, "07"}}}}},
    {"card and key reports, then nothing",
     {{"I00F", 18, {{7, "C"}, {8, "0000ABCD"}}},
      {"I00F", 13, {{7, "K12#"}}},
      {"I00F", 10, {{7, "K"}}},
      {"I00F", 9}},
     [](ReaderState& s) {
       // Each I00F takes the next report. The reply length is 9 plus the report text, so "C" and
       // "0000ABCD" give 18 and an empty queue gives 9.
       s.reports = {"0000ABCD", "K12#", "K"};
     }},
    {"finger ID write at 01, read at 00",
     {{"I01O0000050EFCDAB8967452301", kAnyLength},
      {"I00O000005", 25, {{7, "EFCDAB8967452301"}}},
      {"I00O000006", 25, {{7, "0000000000000000"}}}}},
    {"finger ID write at 00 stores a short ID as sent",
     {{"I00O00000103412", kAnyLength}, {"I00O000001", 13, {{7, "3412"}}}}},
    {"enrol, then delete resets the record",
     {{"I00M000010", kAnyLength},
      {"I00O000010", kAnyLength, {{6, "1"}, {7, "1111222233334444"}}},
      {"I00N000010", kAnyLength},
      {"I00O000010", kAnyLength, {{6, "0"}, {7, "0000000000000000"}}},
      {"I00P0000101", 264, {{6, std::string(256, '0')}}}},
     [](ReaderState& s) {
       // Record 9 holds finger 10: the steps address finger 000010 and read back this ID and
       // block.
       s.records[9].finger_id = "1111222233334444";
       s.records[9].blocks[0] = kBlock;
     }},
    {"enrolment makes the template from serial and finger, over what was there",
     {{"I00M000017", kAnyLength},
      {"I00P0000171", 264, {{6, EnrolledBlocks("9F3C0A17", 17)[0]}}},
      {"I00P0000172", 264, {{6, EnrolledBlocks("9F3C0A17", 17)[1]}}},
      {"I00P0000173", 264, {{6, EnrolledBlocks("9F3C0A17", 17)[2]}}}},
     [](ReaderState& s) { s.records[16].blocks[1] = kBlock; }},
    {"finger numbers outside 1..1000 or not decimal",
     {{"I00M000000", kNoReply},
      {"I00M001001", kNoReply},
      {"I00M00001A", kNoReply},
      {"I00M00001", kNoReply},
      {"I00M0000011", kNoReply},
      {"I00N001001", kNoReply},
      {"I00O001001", kNoReply},
      {"I00P0010011", kNoReply},
      {"I00M001000", kAnyLength}}},
    {"template transfer",
     {{"I00L0", 8},
      {"I00P0000070", kAnyLength},
      {"I00P0000072" + kBlock, kAnyLength},
      {"I00P0000072", 264, {{6, kBlock}}},
      {"I00P0000071", 264, {{6, std::string(256, '0')}}},
      {"I00P0000073" + std::string("12"), kAnyLength},
      {"I00P0000073", 10, {{6, "12"}}},
      {"I00P0000074", kNoReply},
      {"I00L1", kAnyLength},
      {"I00L2", kNoReply}}},
    {"factory reset keeps address and mode",
     {{"I00R00", kAnyLength},
      {"I00R01", kNoReply},
      {"I00B", 16, {{3, "07"}}},
      {"I00A", kAnyLength, {{6, "120"}}}}},
    {"line settings codes", {{"I00EE", kNoReply}, {"I00E", kNoReply}, {"I00E12", kNoReply}}},
    {"unknown commands and other addresses",
     {{"I00Z", kNoReply},
      {"I00B1", kNoReply},
      {"I00V1", kNoReply},
      {"I05B", kNoReply},
      {"X00B", kNoReply},
      {"I0AB", kNoReply},
      {"I01M000001", kNoReply},
      {"I01O000005", kNoReply},
      {"I07V", kAnyLength, {{6, "04.12-33"}}}}},
};

TEST(ReaderReplies, EveryCommandAtTheProgramsPositions) {
  for (const Case& c : kCases) {
    ReaderEmulator reader;
    Distinct(reader.state);
    // Applied after Distinct, so cases can build on the distinct serial and address.
    if (c.setup) c.setup(reader.state);
    for (const Step& step : c.steps) {
      SCOPED_TRACE(std::string(c.name) + ": " + step.request);
      const auto reply = Ask(reader, step.request);
      if (step.length == kNoReply) {
        EXPECT_FALSE(reply.has_value());
        continue;
      }
      ASSERT_TRUE(reply.has_value());
      EXPECT_TRUE(IsGoodReplyFrame(*reply));
      // With kAnyLength only framing and fields are checked, because those replies' lengths vary.
      if (step.length != kAnyLength) {
        EXPECT_EQ(reply->size(), size_t(step.length));
      }
      for (const Field& f : step.fields)
        EXPECT_EQ(At(*reply, f.pos, f.text.size()), f.text) << "at position " << f.pos;
    }
  }
}

// Requests are wrapped in 09h and CR, and replies in LF and CR, with the two-character pair before
// the CR.
TEST(ReaderReplies, FramesMatchTheWorkedExamples) {
  EXPECT_EQ(ReaderEmulator::RequestFrame("I00B"), "\x09I00B02\r");
  EXPECT_EQ(ReaderEmulator::Frame(""), "\n0A\r");
  // A pair with letters comes out in upper case.
  EXPECT_EQ(ReaderEmulator::Frame("@"), "\n@4A\r");
}

// Each request keeps 09h and "I00B" but carries a wrong, non-hex or one-character pair. It is
// passed in at time 7.
TEST(ReaderReplies, RequestsWithAWrongPairAreIgnoredAndTraced) {
  ReaderEmulator reader;
  std::string frame = ReaderEmulator::RequestFrame("I00B");
  for (const std::string pair : {"03", "0z", "2"}) {
    std::string bad = frame.substr(0, 5) + pair + "\r";
    auto out = reader.Hear(reinterpret_cast<const uint8_t*>(bad.data()), bad.size(), k19200e, 7);
    EXPECT_TRUE(out.empty()) << pair;
  }
  // Lower-case letters are not the reader's pair either.
  const std::string lower = "\x09I00M000001" + std::string("0c") + "\r";
  // Confirms that the only difference from a good frame is the case of the pair.
  ASSERT_EQ(ReaderEmulator::RequestFrame("I00M000001").substr(11, 2), "0C");
  EXPECT_TRUE(reader.Hear(reinterpret_cast<const uint8_t*>(lower.data()), lower.size(), k19200e, 8)
                  .empty());
  // Finger 1 is still not enrolled, so the lower-case frame was never carried out.
  EXPECT_FALSE(reader.state.records[0].enrolled);

  ASSERT_TRUE(Ask(reader, "I00B", k19200e, 9).has_value());
  // Three bad pairs, the lower-case frame and the good probe give five traces. Only the last has a
  // good checksum and an answer.
  ASSERT_EQ(reader.trace.size(), 5u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_FALSE(reader.trace[i].checksum_ok) << i;
    EXPECT_FALSE(reader.trace[i].answered) << i;
  }
  EXPECT_EQ(reader.trace[3].command, "I00M000001");
  EXPECT_EQ(reader.trace[4].command, "I00B");
  EXPECT_EQ(reader.trace[4].at_us, 9u);
  EXPECT_TRUE(reader.trace[4].checksum_ok);
  EXPECT_TRUE(reader.trace[4].answered);
}

}  // namespace
}  // namespace tolvex::emu::test

namespace tolvex::emu::test {
namespace {

// What a test predicts of an enrolment must tell readers and fingers apart
// and never read as an empty slot.
TEST(EnrolmentTest, TemplatesDifferByReaderAndFingerAndAreNeverBlank) {
  // Templates are deterministic: the same serial and finger give the same blocks, and a change to
  // either gives different ones.
  const auto a17 = EnrolledBlocks("5A5A0001", 17);
  EXPECT_EQ(a17, EnrolledBlocks("5A5A0001", 17));
  EXPECT_NE(a17, EnrolledBlocks("5A5A0002", 17));
  EXPECT_NE(a17, EnrolledBlocks("5A5A0001", 18));
  EXPECT_NE(a17[0], a17[1]);
  // Each block is 256 upper-case hex characters and not all '0', since all zeros is what a deleted
  // record reads back as.
  for (const std::string& block : a17) {
    ASSERT_EQ(block.size(), 256u);
    EXPECT_EQ(block.find_first_not_of("0123456789ABCDEF"), std::string::npos) << block;
    EXPECT_NE(block.find_first_not_of('0'), std::string::npos);
  }
}

// Lists are comma-separated numbers or ascending ranges within 1..1000. Empty items, open ranges,
// reversed ranges, out-of-range ends or non-digits give nullopt.
TEST(EnrolmentTest, FingerLists) {
  struct Row {
    const char* text;
    std::optional<std::vector<int>> fingers;
  };
  const Row rows[] = {
      {"1-3", std::vector<int>{1, 2, 3}},
      {"17", std::vector<int>{17}},
      {"1-2,17,999-1000", std::vector<int>{1, 2, 17, 999, 1000}},
      {"0-3", std::nullopt},
      {"1-1001", std::nullopt},
      {"5-3", std::nullopt},
      {"", std::nullopt},
      {"1,,2", std::nullopt},
      {"1-", std::nullopt},
      {"x", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(ParseFingerList(r.text), r.fingers) << r.text;
}

}  // namespace
}  // namespace tolvex::emu::test
