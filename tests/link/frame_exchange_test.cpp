#include "link/frame_exchange.h"

#include <gtest/gtest.h>

#include "link/com_link.h"
#include "platform/controls.h"
#include "platform/sim/sim_serial.h"
#include "platform/sim/sim_world.h"
#include "tests/support/scripted_peer.h"

namespace tolvex {
namespace {

using testing::ReplyFrame;
using testing::ScriptedPeer;
using Response = ScriptedPeer::Response;

// One open port with a scripted far end, in virtual time.
struct ExchangeFixture : ::testing::Test {
  explicit ExchangeFixture(uint32_t start_ms = 0) : world(start_ms) {
    ports.Attach(1, &peer);
    EXPECT_TRUE(link.OpenComPort(1, "19200,e,8,1"));
  }
  SimWorld world;
  SimSerialPorts ports{world};
  ScriptedPeer peer;
  ComLink link{ports, world};
  FrameExchange ex{link, world, world};

  std::string RxTextBytes() const { return ex.RxText; }
};

TEST_F(ExchangeFixture, ProbeGoesOutAsTheWorkedExampleFrame) {
  ex.SendCommand("I00B");
  const std::vector<uint8_t> expected = {0x09, 0x49, 0x30, 0x30, 0x42, 0x30, 0x32, 0x0D};
  EXPECT_EQ(ports.Line(1).Written(), expected);
  ASSERT_EQ(peer.commands.size(), 1u);
  EXPECT_EQ(peer.commands[0], "I00B");
}

TEST_F(ExchangeFixture, RequestWritesCostTheirFixedPauses) {
  peer.script.push_back({"", 0});
  const uint64_t before = world.NowUs();
  ex.SendCommand("I00B");
  // 1 + 5 + 1 + 1 + 1 ms of pauses, then a little over 200 ms of waiting.
  const uint64_t took_ms = (world.NowUs() - before) / 1000;
  EXPECT_GE(took_ms, 9u + 201u);
  EXPECT_LE(took_ms, 9u + 203u);
}

struct ReplyCase {
  const char* name;
  std::string reply;
  bool accepted;
  int rx_count;
  std::string rx_text;
};

class ReplyTable : public ExchangeFixture, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyTable, IsAcceptedOrRefusedByItsFrameAndPair) {
  const ReplyCase& c = GetParam();
  ex.RxText = "earlier";
  peer.script.push_back({c.reply});
  EXPECT_EQ(ex.SendCommand("I00B"), c.accepted);
  EXPECT_EQ(ex.RxCount, c.rx_count);
  EXPECT_EQ(ex.RxText, c.rx_text);
}

const std::string kProbeReply = ReplyFrame("B07,1234ABCD");

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyTable,
    ::testing::Values(ReplyCase{"ShortestReply", "\x0A\x30\x41\x0D", true, 4, "\x0A\x30\x41\x0D"},
                      ReplyCase{"LowerCasePair", "\x0A\x30\x61\x0D", false, 4, "\x0A\x30\x61\x0D"},
                      ReplyCase{"TwoByteFrame", "\x0A\x0D", false, 2, "\x0A\x0D"},
                      ReplyCase{"WrongPair", "\nB07,1234ABCD00\r", false, 16, "\nB07,1234ABCD00\r"},
                      ReplyCase{"ProbeReply", kProbeReply, true, 16, kProbeReply},
                      ReplyCase{"LongerThanExpectedIsStillAccepted", ReplyFrame("B07,1234ABCDX"),
                                true, 17, ReplyFrame("B07,1234ABCDX")},
                      // A byte before the LF: the frame is never recognised, the text stays.
                      ReplyCase{"StrayByteFirst", "\x55" + kProbeReply, false, 17, "earlier"},
                      ReplyCase{"NoReply", "", false, 0, "earlier"},
                      // Zero bytes inside a frame cut its text short.
                      ReplyCase{"ZeroInsideFrame", ReplyFrame(std::string("AB\0CD", 5)), true, 9,
                                "\nAB"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExchangeFixture, NoReplyGivesUpJustOver200msAfterTheRequest) {
  peer.script.push_back({kProbeReply});
  ASSERT_TRUE(ex.SendCommand("I00B"));
  const uint32_t after_write = world.Now() + 9;
  ASSERT_FALSE(ex.SendCommand("I00V"));
  const uint32_t waited = world.Now() - after_write;
  EXPECT_GE(waited, 201u);
  EXPECT_LE(waited, 203u);
  EXPECT_EQ(ex.RxText, kProbeReply) << "a failed exchange keeps the last frame's text";
}

TEST_F(ExchangeFixture, ReplyStillStreamingPast200msIsReceived) {
  // 400 bytes, one every 0.9 ms: no read ever times out, last byte at ~370 ms.
  const std::string reply = ReplyFrame(std::string(396, 'A'));
  peer.script.push_back({reply, 10000, 900});
  EXPECT_TRUE(ex.SendCommand("I00P0000011"));
  EXPECT_EQ(ex.RxCount, 400);
}

TEST_F(ExchangeFixture, ABegunReplyWithGapsBetweenItsBytesArrivesAfterTheLimit) {
  // 3 ms per byte, as on a slow line: reads find nothing between the bytes
  // and the reply ends 300 ms after the request, yet it has kept coming.
  peer.script.push_back({ReplyFrame(std::string(96, 'A')), 1000, 3000});
  EXPECT_TRUE(ex.SendCommand("I00P0000011"));
  EXPECT_EQ(ex.RxCount, 100);
}

TEST_F(ExchangeFixture, GapsBeforeAnyLineFeedStillEndAtTheLimit) {
  // The same slow stream behind a stray byte never begins a frame.
  peer.script.push_back({"x" + ReplyFrame(std::string(96, 'A')), 1000, 3000});
  const uint64_t before = world.NowUs();
  EXPECT_FALSE(ex.SendCommand("I00P0000011"));
  // Not given up at the first stray byte: the full limit after the 9 ms of
  // request writes, and no longer.
  EXPECT_GE(world.NowUs() - before, 210000u);
  EXPECT_LE(world.NowUs() - before, 212000u);
}

TEST_F(ExchangeFixture, ReceiveWrapsAt1024AndAFrameLandingAtIndexZeroCounts) {
  const std::string garbage(1024, 'x');
  peer.script.push_back({garbage + kProbeReply, 1000, 100});
  EXPECT_TRUE(ex.SendCommand("I00B"));
  EXPECT_EQ(ex.RxCount, 16);
  EXPECT_EQ(ex.RxText, kProbeReply);
}

TEST_F(ExchangeFixture, TheLongestFrameAfterAWholeBufferOfGarbageIsStillAccepted) {
  // The edge of the bound on a stream without a frame: 1024 stray bytes,
  // then a 1023-byte frame landing at index 0.
  const std::string frame = ReplyFrame(std::string(1019, 'A'));
  ASSERT_EQ(frame.size(), 1023u);
  peer.script.push_back({std::string(1024, 'x') + frame, 1000, 100});
  EXPECT_TRUE(ex.SendCommand("I00B"));
  EXPECT_EQ(ex.RxCount, 1023);
  EXPECT_EQ(ex.RxText, frame);
}

TEST_F(ExchangeFixture, FrameOfExactly1024BytesIsRefusedWithEmptyText) {
  peer.script.push_back({ReplyFrame(std::string(1020, 'A')), 1000, 100});
  EXPECT_FALSE(ex.SendCommand("I00B"));
  EXPECT_EQ(ex.RxCount, 0);
  EXPECT_EQ(ex.RxText, "");
}

TEST_F(ExchangeFixture, EndlessGarbageEndsTheExchange) {
  peer.script.push_back({"", 1000, 100, /*endless=*/true});
  const uint64_t before = world.NowUs();
  EXPECT_FALSE(ex.SendCommand("I00F"));
  // 2048 bytes at 0.1 ms: the bound is the byte count, not the clock.
  EXPECT_LT(world.NowUs() - before, 1'000'000u);
}

// A stream that never completes a frame, with bytes closer together than a
// read's time-out, so the time limit is never judged: it ends after exactly
// 2048 bytes (two buffers' worth). One that begins with an LF looks like a
// frame still flowing, which the gap rule would otherwise wait on.
struct EndlessCase {
  const char* name;
  std::string first_bytes;
};

class EndlessStream : public ExchangeFixture, public ::testing::WithParamInterface<EndlessCase> {};

TEST_P(EndlessStream, EndsAfterExactly2048Bytes) {
  constexpr uint64_t kByteUs = 500, kBytes = 2048;
  peer.script.push_back({GetParam().first_bytes, 1000, unsigned(kByteUs), /*endless=*/true});
  const uint64_t before = world.NowUs();
  EXPECT_FALSE(ex.SendCommand("I00F"));
  // The request's last byte goes out 8 ms into the call (its 1 ms pause
  // runs while the reply starts), the reader answers 1 ms later, then the
  // bytes: one byte more or fewer moves the end by 0.5 ms.
  const uint64_t expected_us = 8000 + 1000 + kBytes * kByteUs;
  const uint64_t took_us = world.NowUs() - before;
  EXPECT_GT(took_us, expected_us - kByteUs / 2);
  EXPECT_LT(took_us, expected_us + kByteUs / 2);
}

INSTANTIATE_TEST_SUITE_P(Streams, EndlessStream,
                         ::testing::Values(EndlessCase{"Garbage", ""},
                                           EndlessCase{"BeginningWithLineFeed", "\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExchangeFixture, LateReplyOfAnEarlierCommandIsNotTakenForTheNext) {
  peer.fallback = [](const std::string& command) { return Response{ReplyFrame("=" + command)}; };
  peer.script.push_back({ReplyFrame("=I00P0000071"), 300000});  // arrives after the give-up
  EXPECT_FALSE(ex.SendCommand("I00P0000071"));
  world.Sleep(150);  // the late reply is now waiting in the queue
  EXPECT_TRUE(ex.SendCommand("I00P0000072"));
  EXPECT_EQ(ex.RxText, ReplyFrame("=I00P0000072"));
}

TEST_F(ExchangeFixture, WaitingServesTimers) {
  TForm form;
  TTimer timer(world, "t");
  int ticks = 0;
  timer.SetInterval(50);
  timer.OnTimer = [&] { ++ticks; };
  timer.SetEnabled(true);
  EXPECT_FALSE(ex.SendCommand("I00B"));
  EXPECT_EQ(ticks, 4) << "a 200 ms wait runs a 50 ms timer four times";
}

TEST_F(ExchangeFixture, WithoutAnOpenPortTheExchangeFailsAtTheLimit) {
  link.CloseComPort();
  const uint64_t before = world.NowUs();
  EXPECT_FALSE(ex.SendCommand("I00B"));
  EXPECT_GT(world.NowUs() - before, 200'000u);
}

// The limit counts from the later of the write's return and the moment the
// request's last byte has crossed the wire at the port's line settings: a
// write call may return long before (a pseudo-terminal, a USB adapter).
struct WireEndCase {
  const char* name;
  const char* settings;
  size_t text_length;   // the frame is four bytes more
  uint32_t start_ms;    // clock reading at the start
  uint32_t waits_from;  // ms after the request began that the limit counts from
};

class WireEndTable : public ::testing::TestWithParam<WireEndCase> {};

TEST_P(WireEndTable, NoReplyGivesUpAtTheLimitAfterTheLaterEnd) {
  const WireEndCase& c = GetParam();
  SimWorld world(c.start_ms);
  SimSerialPorts ports{world};
  ScriptedPeer peer;
  ports.Attach(1, &peer);
  ComLink link{ports, world};
  ASSERT_TRUE(link.OpenComPort(1, c.settings));
  FrameExchange ex{link, world, world};
  ASSERT_FALSE(ex.SendCommand(std::string(c.text_length, 'A')));
  const uint32_t waited = uint32_t(world.NowUs() / 1000);
  EXPECT_GE(waited, c.waits_from + 201);
  EXPECT_LE(waited, c.waits_from + 203);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, WireEndTable,
    ::testing::Values(
        // The probe at 19200: on the wire 4.6 ms, written after 9 ms of pauses.
        WireEndCase{"ProbeAt19200WriteReturnsLast", "19200,e,8,1", 4, 0, 9},
        // A template block write (267 bytes) at 9600,e,8,1: 11 bits a byte.
        WireEndCase{"BlockAt9600EvenWireEndsLast", "9600,e,8,1", 263, 0, 306},
        WireEndCase{"BlockAt4800NoneWireEndsLast", "4800,n,8,1", 263, 0, 557},
        WireEndCase{"BlockAcrossTheClockWrap", "9600,e,8,1", 263, 0xFFFFFFFFu - 100, 306},
        // A mode text that cannot be read: the port's rate is unknown.
        WireEndCase{"UnknownSettingsWriteReturns", "fast", 263, 0, 9}),
    [](const auto& info) { return std::string(info.param.name); });

// A nested loop of the message pump (a modal loop on Windows: dragging the
// title bar, holding a scroll-bar arrow) can keep the pump for long. A reply
// that arrived in time meanwhile is taken: the limit is judged only right
// after a read that found nothing.
struct BlockingPump : MessagePump {
  explicit BlockingPump(SimWorld& world) : world(world) {}
  void ProcessMessages() override {
    ++calls;
    if (calls == 1) world.Advance(500'000);
    world.ProcessMessages();
  }
  SimWorld& world;
  int calls = 0;
};

TEST_F(ExchangeFixture, AReplyQueuedWhileThePumpBlockedIsTaken) {
  BlockingPump pump(world);
  FrameExchange blocked{link, world, pump};
  peer.script.push_back({ReplyFrame("F0000ABCD"), 150'000});
  EXPECT_TRUE(blocked.SendCommand("I00F"));
  EXPECT_EQ(blocked.RxText, ReplyFrame("F0000ABCD"));
  EXPECT_GE(pump.calls, 1);
  // Nothing arrives while the pump blocks: the limit still ends the wait.
  pump.calls = 0;
  const uint64_t before = world.NowUs();
  EXPECT_FALSE(blocked.SendCommand("I00F"));
  EXPECT_GE(world.NowUs() - before, 500'000u);
}

struct WrappingClock : ExchangeFixture {
  WrappingClock() : ExchangeFixture(0xFFFFFFFFu - 50) {}
};

TEST_F(WrappingClock, LimitHoldsAcrossTheClockWrap) {
  const uint64_t before = world.NowUs();
  EXPECT_FALSE(ex.SendCommand("I00B"));
  EXPECT_GT(world.NowUs() - before, 200'000u);
  EXPECT_LT(world.NowUs() - before, 220'000u);
}

TEST(FrameHelpers, ChecksumAndPair) {
  const std::string text = "I00B";
  EXPECT_EQ(FrameExchange::FrameChecksum(reinterpret_cast<const uint8_t*>(text.data()), 4), 0x02);
  char pair[2];
  for (auto [value, expected] : std::vector<std::pair<uint8_t, std::string>>{
           {0x02, "02"}, {0xAF, "AF"}, {0x0A, "0A"}, {0xF0, "F0"}, {0x9C, "9C"}}) {
    FrameExchange::ByteToHex(value, pair);
    EXPECT_EQ(std::string(pair, 2), expected);
  }
}

}  // namespace
}  // namespace tolvex
