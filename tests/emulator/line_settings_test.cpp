// The reader hears only its own line settings, and "I00E" moves them after
// acknowledging at the old ones.
#include <gtest/gtest.h>

#include "emu_test_util.h"

namespace tolvex::emu::test {
namespace {

// Passes the string's bytes to the reader as one write received at the given line settings, at
// virtual time 0, and returns what the reader sends back.
std::vector<Transmission> HearText(ReaderEmulator& reader, const std::string& bytes,
                                   const LineSettings& with) {
  return reader.Hear(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), with, 0);
}

struct CodeCase {
  char code;
  unsigned baud;
  char parity;
};
// Each code letter sent after "I00E", with the baud and parity it selects: even codes give no
// parity, odd codes give even parity. The settings indexes used below follow this order, so index
// 5 is 19200 even.
const CodeCase kCodes[] = {
    {'0', 4800, 'n'},   {'1', 4800, 'e'},   {'2', 9600, 'n'},   {'3', 9600, 'e'},
    {'4', 19200, 'n'},  {'5', 19200, 'e'},  {'6', 38400, 'n'},  {'7', 38400, 'e'},
    {'8', 57600, 'n'},  {'9', 57600, 'e'},  {'A', 115200, 'n'}, {'B', 115200, 'e'},
    {'C', 230400, 'n'}, {'D', 230400, 'e'},
};

// Every code starts from a fresh reader at 19200 even, so that each switch is tested from the same
// old settings.
TEST(ReaderLineSettings, SwitchAcknowledgesAtTheOldSettingsThenHearsOnlyTheNew) {
  for (const CodeCase& c : kCodes) {
    SCOPED_TRACE(c.code);
    ReaderEmulator reader;
    const std::string request = ReaderEmulator::RequestFrame(std::string("I00E") + c.code);
    auto ack = HearText(reader, request, k19200e);
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_EQ(ack[0].byte_time_us, 573u);  // 11 bits at 19200
    EXPECT_TRUE(IsGoodReplyFrame(Joined(ack[0])));

    const LineSettings now{c.baud, c.parity, 8, 1};
    EXPECT_EQ(reader.Settings(), now);
    // Only code '5' selects the starting 19200 even settings again, so only then does a probe at
    // the old settings still get an answer.
    const bool unchanged = c.code == '5';
    EXPECT_EQ(Ask(reader, "I00B", k19200e).has_value(), unchanged);
    auto probe = HearText(reader, ReaderEmulator::RequestFrame("I00B"), now);
    ASSERT_EQ(probe.size(), 1u);
    // Byte time is the bits per byte times 10^6 over the baud, rounded up. For code '0' (4800, no
    // parity, 10 bits): (10·10^6 + 4799) / 4800 = 2084 µs.
    EXPECT_EQ(probe[0].byte_time_us, (now.BitsPerByte() * 1000000 + c.baud - 1) / c.baud);
  }
}

TEST(ReaderLineSettings, ReplyPacingFollowsBaudAndParity) {
  const struct {
    int index;
    unsigned byte_time_us;
  } cases[] = {{0, 2084}, {5, 573}, {7, 287}, {13, 48}};
  for (const auto& c : cases) {
    ReaderEmulator reader;
    reader.state.settings_index = c.index;
    auto out = HearText(reader, ReaderEmulator::RequestFrame("I00B"), reader.Settings());
    ASSERT_EQ(out.size(), 1u) << c.index;
    EXPECT_EQ(out[0].byte_time_us, c.byte_time_us) << c.index;
  }
}

// A request is heard only at the reader's baud and parity. A second stop bit still matches, as the
// last probe shows.
TEST(ReaderLineSettings, RequestsAtOtherSettingsAreNotHeard) {
  const LineSettings others[] = {
      {19200, 'n', 8, 1}, {9600, 'e', 8, 1}, {38400, 'e', 8, 1}, {4800, 'n', 8, 1}};
  ReaderEmulator reader;
  for (const LineSettings& s : others)
    EXPECT_FALSE(Ask(reader, "I00B", s).has_value()) << s.ToText();
  // Requests at the wrong settings are dropped before tracing, so the trace stays empty.
  EXPECT_TRUE(reader.trace.empty());
  EXPECT_TRUE(Ask(reader, "I00B", {19200, 'e', 8, 2}).has_value());
}

// One byte at other settings in the middle spoils the frame, and the remaining bytes, though at
// the right settings, give no reply either.
TEST(ReaderLineSettings, ANoiseByteInsideAFrameSpoilsIt) {
  ReaderEmulator reader;
  const std::string frame = ReaderEmulator::RequestFrame("I00B");
  EXPECT_TRUE(HearText(reader, frame.substr(0, 4), k19200e).empty());
  EXPECT_TRUE(HearText(reader, "x", {9600, 'e', 8, 1}).empty());
  EXPECT_TRUE(HearText(reader, frame.substr(4), k19200e).empty());
  // Bytes before the 09h are skipped; the next whole frame is heard.
  EXPECT_EQ(HearText(reader, "zz" + frame, k19200e).size(), 1u);
}

// The first frame switches to code '7' (38400 even). The second frame was sent at 19200 even,
// which is now the old settings, so only the switch is heard and traced.
TEST(ReaderLineSettings, BytesAfterASwitchInTheSameWriteAreAtTheOldSettings) {
  ReaderEmulator reader;
  const std::string both =
      ReaderEmulator::RequestFrame("I00E7") + ReaderEmulator::RequestFrame("I00B");
  auto out = HearText(reader, both, k19200e);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(reader.trace.size(), 1u);
  EXPECT_EQ(reader.trace[0].command, "I00E7");
}

}  // namespace
}  // namespace tolvex::emu::test
