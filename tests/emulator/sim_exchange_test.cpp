// The emulated reader on a simulated line, seen through the program's own
// frame exchange, in virtual time.
#include <gtest/gtest.h>

#include "emulator/sim_reader.h"
#include "link/com_link.h"
#include "link/frame_exchange.h"

namespace tolvex::emu {
namespace {

constexpr int kPort = 3;
// 11 bits per byte at 19200 baud, rounded up.
constexpr uint64_t kByteUs = 573;

// A fresh world with the emulated reader on COM<kPort>, for one table row.
struct OneLine {
  SimWorld w;
  SimSerialPorts p{w};
  ReaderEmulator r;
  SimReader h{r};
  ComLink l{p, w};
  FrameExchange x{l, w, w};
  OneLine() { p.Attach(kPort, &h); }
};

Fault Make(Fault::Kind kind, void (*tune)(Fault&) = nullptr) {
  Fault f;
  f.kind = kind;
  if (tune) tune(f);
  return f;
}

class ReaderOnLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ports.Attach(kPort, &host);
    ASSERT_TRUE(link.OpenComPort(kPort, "19200,e,8,1"));
  }
  // One exchange; took_us is the virtual time it took.
  bool Send(const std::string& text) {
    const uint64_t start = world.NowUs();
    const bool ok = fx.SendCommand(text);
    took_us = world.NowUs() - start;
    return ok;
  }
  void Reopen(const std::string& settings) {
    link.CloseComPort();
    ASSERT_TRUE(link.OpenComPort(kPort, settings));
  }

  SimWorld world;
  SimSerialPorts ports{world};
  ReaderEmulator reader;
  SimReader host{reader};
  ComLink link{ports, world};
  FrameExchange fx{link, world, world};
  uint64_t took_us = 0;
};

// The program writes 09h, the text, two pair characters and CR with pauses
// of 1, 5, 1, 1 and 1 ms: the CR leaves at 8 ms and arrives one byte later.
constexpr uint64_t kCrHeardUs = 8000 + kByteUs;
constexpr uint64_t kProbeRoundTripUs = kCrHeardUs + 1000 + 16 * kByteUs;

TEST_F(ReaderOnLine, ProbeRoundTripIsWritePausesWireTimeAndProcessing) {
  ASSERT_TRUE(Send("I00B"));
  EXPECT_EQ(took_us, kProbeRoundTripUs);
  EXPECT_EQ(fx.RxCount, 16);
  ASSERT_EQ(reader.trace.size(), 1u);
  EXPECT_EQ(reader.trace[0].at_us, kCrHeardUs);
}

TEST_F(ReaderOnLine, ALongRequestIsHeardOnlyWhenItsLastByteArrived) {
  // "I00P0000071" and a block of 256: 267 bytes on the wire from 1 ms on.
  const std::string write = "I00P0000071" + std::string(256, 'A');
  ASSERT_TRUE(Send(write));
  const uint64_t cr_heard = 1000 + 267 * kByteUs + 3 * kByteUs;
  EXPECT_EQ(reader.trace.back().at_us, cr_heard);
  EXPECT_EQ(took_us, cr_heard + 1000 + 8 * kByteUs);
}

TEST_F(ReaderOnLine, AReplyStillStreamingAfterTheTimeLimitIsReceived) {
  // A template block reply of 264 bytes, 150 ms late: it starts before the
  // limit and its bytes follow each other closer than the read time-out.
  reader.faults = {Make(Fault::Kind::Delay, [](Fault& f) { f.delay_ms = 150; })};
  ASSERT_TRUE(Send("I00P0000011"));
  EXPECT_EQ(fx.RxCount, 264);
  EXPECT_GT(took_us, 300000u);
}

// Slow lines and USB adapters: a begun reply keeps coming with gaps longer
// than a read (a byte takes 2.1 to 2.3 ms at 4800 baud; an adapter hands
// bytes over every 16 ms). A template block takes 275 to 605 ms on the wire
// at these speeds and must still arrive whole, while an exchange whose reply
// never begins still ends at the first empty read 200 ms after its request
// has crossed the wire.
TEST(SlowLineExchange, ABegunReplyArrivesWholeAcrossGapsAndOthersStillEndInTime) {
  struct Line {
    int settings_index;
    const char* text;
    uint64_t request_wire_us;  // when the 15-byte request's last byte has crossed the wire
  };
  const Line lines[] = {{0, "4800,n,8,1", 32000},
                        {1, "4800,e,8,1", 35000},
                        {2, "9600,n,8,1", 16000},
                        {3, "9600,e,8,1", 18000}};
  const uint32_t latencies_us[] = {0, 16000};
  for (const Line& line : lines) {
    for (uint32_t latency_us : latencies_us) {
      SCOPED_TRACE(std::string(line.text) + " latency " + std::to_string(latency_us));
      struct Row {
        const char* what;
        std::vector<Fault> faults;
        bool accepted;
      };
      const Row rows[] = {
          {"template block", {}, true},
          {"no reply", {Make(Fault::Kind::NoReply)}, false},
          {"stray byte first", {Make(Fault::Kind::StrayByte)}, false},
      };
      for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        OneLine o;
        auto& [w, p, r, h, l, x] = o;
        r.state.settings_index = line.settings_index;
        r.state.records[0].blocks[0] = std::string(128, 'A') + std::string(128, '5');
        h.adapter_latency_us = latency_us;
        ASSERT_TRUE(l.OpenComPort(kPort, line.text));
        r.SetFaults(row.faults);
        const uint64_t start = w.NowUs();
        EXPECT_EQ(x.SendCommand("I00P0000011"), row.accepted);
        const uint64_t took = w.NowUs() - start;
        if (row.accepted) {
          EXPECT_EQ(x.RxCount, 264);
          EXPECT_EQ(x.RxText.substr(5, 256), r.state.records[0].blocks[0]);
          EXPECT_GT(took, 270000u);  // well past the limit: the bytes kept coming
        } else {
          // The limit counts from when the reader can have heard the request.
          EXPECT_GE(took, line.request_wire_us + 201000u);
          EXPECT_LE(took, line.request_wire_us + 206000u);
        }
      }
    }
  }
}

// Inside a begun frame a pause longer than the allowed gap still ends the
// exchange once the limit has passed, and a shorter one does not.
TEST(SlowLineExchange, AGapLongerThanTheAllowedOneEndsABegunFrameAfterTheLimit) {
  const struct {
    uint32_t gap_ms;
    bool accepted;
  } cases[] = {{15, true}, {30, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gap_ms);
    OneLine o;
    auto& [w, p, r, h, l, x] = o;
    ASSERT_TRUE(l.OpenComPort(kPort, "19200,e,8,1"));
    // 16 bytes in pieces of 1: fifteen gaps, the reply ends long after 200 ms.
    r.faults = {Make(Fault::Kind::Split, [](Fault& f) { f.split_bytes = 1; })};
    r.faults[0].gap_ms = c.gap_ms;
    EXPECT_EQ(x.SendCommand("I00B"), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(x.RxCount, 16);
    }
  }
}

struct FaultCase {
  const char* name;
  Fault fault;
  bool accepted;
  int rx_count;
  uint64_t min_us, max_us;  // how long the exchange took
};

// A little more than the 200 ms limit after the 9 ms of writing.
constexpr uint64_t kLimitLo = 209000, kLimitHi = 212000;
using K = Fault::Kind;

const FaultCase kFaults[] = {
    {"no reply", Make(K::NoReply), false, 0, kLimitLo, kLimitHi},
    {"bad checksum", Make(K::BadChecksum), false, 16, kProbeRoundTripUs, kProbeRoundTripUs},
    {"one byte longer", Make(K::WrongLength), true, 17, 0, 30000},
    {"one byte shorter", Make(K::WrongLength, [](Fault& f) { f.length_delta = -1; }), true, 15, 0,
     30000},
    {"stray byte", Make(K::StrayByte), false, 17, kLimitLo, kLimitHi},
    {"late by 300 ms", Make(K::Delay, [](Fault& f) { f.delay_ms = 300; }), false, 0, kLimitLo,
     kLimitHi},
    {"late by 150 ms", Make(K::Delay, [](Fault& f) { f.delay_ms = 150; }), true, 16, 150000,
     200000},
    {"split, no gaps", Make(K::Split, [](Fault& f) { f.split_bytes = 1; }), true, 16,
     kProbeRoundTripUs, kProbeRoundTripUs},
    {"split, 1 ms gaps", Make(K::Split, [](Fault& f) { f.gap_ms = 1; }), true, 16, 20000, 30000},
    {"split, 50 ms gaps", Make(K::Split, [](Fault& f) { f.gap_ms = 50; }), true, 16, 150000,
     200000},
    // The limit runs from the end of the request, not from the last byte.
    {"split, 80 ms gaps", Make(K::Split, [](Fault& f) { f.gap_ms = 80; }), false, 12, kLimitLo,
     kLimitHi},
    {"garbage", Make(K::Garbage), false, 0, 1000000, 1500000},
    {"vanish", Make(K::Vanish), false, 0, kLimitLo, kLimitHi},
};

TEST(ReaderOnLineFaults, EachFaultAsTheProgramSeesIt) {
  for (const FaultCase& c : kFaults) {
    SCOPED_TRACE(c.name);
    OneLine o;
    auto& [w, p, r, h, l, x] = o;
    r.faults = {c.fault};
    ASSERT_TRUE(l.OpenComPort(kPort, "19200,e,8,1"));
    EXPECT_EQ(x.SendCommand("I00B"), c.accepted);
    EXPECT_EQ(x.RxCount, c.rx_count);
    EXPECT_GE(w.NowUs(), c.min_us);
    EXPECT_LE(w.NowUs(), c.max_us);
  }
}

TEST_F(ReaderOnLine, NonDecimalFieldsPassTheFrameCheck) {
  reader.faults = {Make(K::BadDigits)};
  ASSERT_TRUE(Send("I00B"));
  EXPECT_EQ(fx.RxCount, 16);
  EXPECT_EQ(fx.RxText.substr(2, 2), "0X");
  ASSERT_TRUE(Send("I00A"));
  EXPECT_EQ(fx.RxText.substr(5, 3), "0Z1");
  ASSERT_TRUE(Send("I00V"));
  EXPECT_EQ(fx.RxText.substr(5, 8), reader.state.version);
}

Fault LateOnce() {
  return Make(Fault::Kind::Delay, [](Fault& f) {
    f.delay_ms = 300;
    f.times = 1;
  });
}

TEST_F(ReaderOnLine, ALateReplyIsTakenByAnImmediateNextExchange) {
  reader.faults = {LateOnce()};
  EXPECT_FALSE(Send("I00B"));
  // The late probe reply has not arrived yet when the next request goes out,
  // so it is the first frame the next exchange reads.
  ASSERT_TRUE(Send("I00V"));
  EXPECT_EQ(fx.RxText[1], 'B');
}

TEST_F(ReaderOnLine, ALateReplyIsDiscardedAfterAPause) {
  reader.faults = {LateOnce()};
  EXPECT_FALSE(Send("I00B"));
  world.Sleep(200);
  ASSERT_TRUE(Send("I00V"));
  EXPECT_EQ(fx.RxText[1], 'V');
}

TEST_F(ReaderOnLine, GarbageStopsWhenThePortCloses) {
  reader.faults = {Make(K::Garbage, [](Fault& f) { f.times = 1; })};
  EXPECT_FALSE(Send("I00B"));
  EXPECT_TRUE(host.Babbling());
  Reopen("19200,e,8,1");
  world.Sleep(100);
  EXPECT_TRUE(Send("I00B"));
  EXPECT_EQ(fx.RxCount, 16);
  EXPECT_FALSE(host.Babbling());
}

TEST_F(ReaderOnLine, AVanishedPortCannotBeOpenedAgain) {
  reader.faults = {Make(K::Vanish, [](Fault& f) { f.command = "I00V"; })};
  EXPECT_TRUE(Send("I00B"));
  EXPECT_FALSE(Send("I00V"));
  EXPECT_TRUE(ports.Line(kPort).Vanished());
  link.CloseComPort();
  EXPECT_FALSE(link.OpenComPort(kPort, "19200,e,8,1"));
}

TEST_F(ReaderOnLine, SilentAfterKMatchingExchanges) {
  const struct {
    int skip, times;
    std::string answered;  // one letter per probe
  } cases[] = {{2, -1, "yynnn"}, {1, 2, "ynnyy"}, {0, 1, "nyyyy"}};
  for (const auto& c : cases) {
    Fault f = Make(K::NoReply, [](Fault& f) { f.command = "I00B"; });
    f.skip = c.skip, f.times = c.times;
    reader.SetFaults({f});
    std::string got;
    for (size_t i = 0; i < c.answered.size(); ++i) {
      got += Send("I00B") ? 'y' : 'n';
      // Other commands do not count towards the probe's fault.
      EXPECT_TRUE(Send("I00V"));
    }
    EXPECT_EQ(got, c.answered) << c.skip << "," << c.times;
  }
}

TEST_F(ReaderOnLine, LineSettingsChangeAnsweredAtTheOldThenOnlyTheNewWork) {
  ASSERT_TRUE(Send("I00E7"));
  EXPECT_EQ(took_us, kCrHeardUs + 1000 + 8 * kByteUs);  // paced at 19200
  const struct {
    const char* settings;
    bool answered;
  } cases[] = {{"19200,e,8,1", false}, {"38400,n,8,1", false}, {"38400,e,8,1", true}};
  for (const auto& c : cases) {
    Reopen(c.settings);
    world.Sleep(100);
    EXPECT_EQ(Send("I00B"), c.answered) << c.settings;
  }
}

}  // namespace
}  // namespace tolvex::emu
