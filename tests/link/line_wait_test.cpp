// A client that waits on the port until a byte comes must end every exchange
// exactly as one that reads in 1 ms steps: same result, same bytes, same
// verdict, at the same virtual time. Each reply below runs through
// ReaderClient both ways, each in a world of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/reader_client.h"
#include "platform/sim/sim_serial.h"
#include "platform/sim/sim_world.h"
#include "tests/support/scripted_peer.h"

namespace tolvex {
namespace {

using testing::ReplyFrame;

// Answers every request with pieces: each starts at_us after the request's
// last byte was heard and goes out at one byte per byte_time_us.
struct Piece {
  uint32_t at_us;
  std::string bytes;
  unsigned byte_time_us = 573;
};

class PiecePeer : public SimPeer {
 public:
  std::vector<Piece> pieces;
  void OnWrite(SimLine& line, const uint8_t* data, size_t count, const LineSettings&) override {
    if (count == 0 || data[count - 1] != 0x0D) return;
    const uint64_t heard = line.World().NowUs();
    for (const Piece& p : pieces) line.Deliver(heard + p.at_us, p.bytes, p.byte_time_us);
  }
};

// Counts the calls that came back empty-handed: each is a wake-up of the
// waiting thread that brought nothing. Also gives the port a round trip.
class CountingPorts : public SerialPorts {
 public:
  CountingPorts(SerialPorts& inner, uint32_t allowance) : inner_(inner), allowance_(allowance) {}
  std::unique_ptr<SerialPort> Open(int number, const std::string& settings) override {
    auto port = inner_.Open(number, settings);
    return port ? std::make_unique<Counted>(std::move(port), *this) : nullptr;
  }
  int empty_calls = 0;

 private:
  struct Counted : SerialPort {
    Counted(std::unique_ptr<SerialPort> p, CountingPorts& o) : port(std::move(p)), owner(o) {}
    int ReadByte(uint8_t& b) override {
      const int n = port->ReadByte(b);
      if (n == 0) ++owner.empty_calls;
      return n;
    }
    bool WaitReadable(uint32_t ms) override {
      const bool ready = port->WaitReadable(ms);
      if (!ready) ++owner.empty_calls;
      return ready;
    }
    void Write(const uint8_t* d, size_t n) override { port->Write(d, n); }
    void DiscardInput() override { port->DiscardInput(); }
    uint32_t ReplyAllowanceMs() const override { return owner.allowance_; }
    std::unique_ptr<SerialPort> port;
    CountingPorts& owner;
  };
  SerialPorts& inner_;
  uint32_t allowance_;
};

const std::string kProbe = ReplyFrame("B07,1234ABCD");
const std::string kBlock = ReplyFrame("P000001" + std::string(256, 'A'));

struct ReplyCase {
  const char* name;
  std::vector<Piece> pieces;
  bool accepted;
  uint32_t allowance_ms = 0;
};

// Everything an exchange leaves behind, with the virtual time it ended at.
struct Outcome {
  bool ok;
  int length;
  std::string rx_text, reply, discarded;
  Verdict verdict;
  uint32_t reply_ms;
  uint64_t ended_us;
  int empty_calls;
};

Outcome RunExchange(const ReplyCase& c, LineWait wait) {
  SimWorld world;
  SimSerialPorts sim{world};
  PiecePeer peer;
  peer.pieces = c.pieces;
  sim.Attach(1, &peer);
  CountingPorts ports{sim, c.allowance_ms};
  ReaderClient client{ports, world, world, wait};
  ExchangeReport report;
  client.on_exchange = [&](const ExchangeReport& r) { report = r; };
  EXPECT_TRUE(client.Open(1, "19200,e,8,1"));
  world.Advance(345);  // off the millisecond grid: waits must keep the fraction
  Outcome o{};
  o.ok = client.Exchange("I00B");
  o.length = client.LastLength();
  o.rx_text = client.Frames().RxText;
  o.reply = report.reply;
  o.discarded = report.discarded;
  o.verdict = report.verdict;
  o.reply_ms = report.reply_ms;
  o.ended_us = world.NowUs();
  o.empty_calls = ports.empty_calls;
  return o;
}

class LineWaitTable : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(LineWaitTable, WaitingEndsLikeSteppingAtTheSameTime) {
  const ReplyCase& c = GetParam();
  const Outcome steps = RunExchange(c, LineWait::Steps);
  const Outcome wait = RunExchange(c, LineWait::UntilReadable);
  EXPECT_EQ(steps.ok, c.accepted);
  EXPECT_EQ(wait.ok, steps.ok);
  EXPECT_EQ(wait.length, steps.length);
  EXPECT_EQ(wait.rx_text, steps.rx_text);
  EXPECT_EQ(wait.reply, steps.reply);
  EXPECT_EQ(wait.discarded, steps.discarded);
  EXPECT_EQ(wait.verdict, steps.verdict);
  EXPECT_EQ(wait.reply_ms, steps.reply_ms);
  EXPECT_EQ(wait.ended_us, steps.ended_us) << "the waits end where the 1 ms reads would";
  // Stepping comes back empty about once a millisecond; waiting only where
  // a rule is judged: the limit, a frame's gap, the drain's quiet time.
  EXPECT_LE(wait.empty_calls, 3) << "steps: " << steps.empty_calls;
}

// At 19200,e a reply byte takes 573 us; "I00B" is heard about 9.6 ms after
// the request began.
INSTANTIATE_TEST_SUITE_P(
    Replies, LineWaitTable,
    ::testing::Values(
        ReplyCase{"Complete", {{1000, kProbe}}, true},
        ReplyCase{"CompleteBlock", {{1000, kBlock}}, true},
        ReplyCase{"LateButInTime", {{180'000, kProbe}}, true},
        // Starts after the limit: the exchange gives up, the drain takes it.
        ReplyCase{"Late", {{250'000, kProbe}}, false},
        // Too late even for the drain's quiet time.
        ReplyCase{"VeryLate", {{420'000, kProbe}}, false},
        ReplyCase{"LateWithinTheRoundTrip", {{230'000, kProbe}}, true, 50},
        ReplyCase{"LatePastTheRoundTrip", {{260'000, kProbe}}, false, 50},
        // A begun frame goes on across gaps of up to 20 ms, past the limit.
        ReplyCase{"GappedAcrossTheLimit",
                  {{190'000, kProbe.substr(0, 5)},
                   {209'000, kProbe.substr(5, 5)},
                   {229'000, kProbe.substr(10)}},
                  true},
        ReplyCase{"GapTooLongAfterTheLimit",
                  {{190'000, kProbe.substr(0, 5)}, {215'000, kProbe.substr(5)}},
                  false},
        ReplyCase{"GapTooLongWithinTheLimit",
                  {{10'000, kProbe.substr(0, 5)}, {60'000, kProbe.substr(5)}},
                  true},
        // Never a frame: the stream bound ends it, the drain's cap after it.
        ReplyCase{"Endless", {{1000, std::string(3000, 'Z'), 100}}, false},
        ReplyCase{"None", {}, false},
        ReplyCase{"StrayByteFirst", {{1000, "U" + kProbe}}, false},
        ReplyCase{"StrayBytesAfter", {{1000, kProbe + "UU"}}, true},
        ReplyCase{"WrongPair", {{1000, "\nB07,1234ABCD00\r"}}, false},
        ReplyCase{"TooShort", {{1000, "\n\r"}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineWait, NoPortWaitsOutTheLimitInOneSleep) {
  SimWorld world;
  SimSerialPorts ports{world};  // COM1 absent: the open fails
  ReaderClient client{ports, world, world};
  EXPECT_FALSE(client.Open(1, "19200,e,8,1"));
  EXPECT_FALSE(client.Exchange("I00B"));
  // The writes and their pauses, then the limit waited out at once.
  EXPECT_EQ(world.ElapsedMs(), 9u + 201u);
  size_t long_sleeps = 0;
  for (const auto& s : world.Sleeps()) long_sleeps += s.ms > 5;
  EXPECT_EQ(long_sleeps, 1u);
}

}  // namespace
}  // namespace tolvex
