// The monitor's polling and output, and the trace of each exchange, in
// virtual time.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/cli/cli_fixture.h"
#include "tests/support/scripted_peer.h"

namespace tolvex {
namespace {

using testing::CliWorld;
using Strings = std::vector<std::string>;

Strings At1(Strings args) {
  args.insert(args.end(), {"--com", "1", "--settings", "19200,e,8,1"});
  return args;
}

Strings Lines(const std::string& text) {
  Strings lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST(MonitorTest, OneLinePerCardOrKeyUntilTheCount) {
  CliWorld w;
  emu::ReaderEmulator& reader = w.AddReader(1);
  reader.state.reports = {"0000ABCD", "K12", "FFFFFFFF", "0000FFFF"};
  const auto r = w.Run(At1({"monitor", "--count", "3"}));
  EXPECT_EQ(r.code, 0) << r.err;
  // Each report with its local time; a card's value unsigned, with the
  // window's signed reading beside it where they differ.
  EXPECT_EQ(Lines(r.out), (Strings{"2026-12-15T07:00:00.099+01:00 card 0000ABCD 43981",
                                   "2026-12-15T07:00:00.196+01:00 key 12",
                                   "2026-12-15T07:00:00.296+01:00 card FFFFFFFF 4294967295 "
                                   "(signed -1)"}));
  // No probe: the monitor polls from the start, 80 ms apart, as the window does.
  EXPECT_EQ(w.Heard(1), (Strings{"I00F", "I00F", "I00F"}));
  EXPECT_GE(w.world.ElapsedMs(), 3u * 80u);
  // Each gap between two polls: the 80 ms wait plus one exchange (request
  // frame, reply), never more.
  ASSERT_EQ(reader.trace.size(), 3u);
  for (size_t i = 1; i < reader.trace.size(); ++i) {
    SCOPED_TRACE("between polls " + std::to_string(i) + " and " + std::to_string(i + 1));
    const uint64_t gap_us = reader.trace[i].at_us - reader.trace[i - 1].at_us;
    EXPECT_GE(gap_us, 80'000u);
    EXPECT_LE(gap_us, 120'000u);
  }
  EXPECT_TRUE(w.ports.AllClosed());
}

TEST(MonitorTest, ShortRepliesAreIgnoredAndTheTimeLimitEndsIt) {
  CliWorld w;
  emu::ReaderEmulator& reader = w.AddReader(1);
  const auto r = w.Run(At1({"monitor", "--for", "1"}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;  // nothing waited: 9-byte replies only
  EXPECT_GE(w.world.ElapsedMs(), 1000u);
  EXPECT_LT(w.world.ElapsedMs(), 1100u);
  EXPECT_GE(reader.trace.size(), 10u);
}

TEST(MonitorTest, AFractionalTimeLimitEndsItAtThatTime) {
  for (const auto& [seconds, ms] : {std::pair{"0.5", 500u}, std::pair{"2.5", 2500u}}) {
    CliWorld w;
    w.AddReader(1);
    w.StopAt(4000);  // a limit read as none would otherwise poll on for ever
    const auto r = w.Run(At1({"monitor", "--for", seconds}));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_GE(w.world.ElapsedMs(), ms) << seconds;
    EXPECT_LT(w.world.ElapsedMs(), ms + 100) << seconds;
  }
}

TEST(MonitorTest, JsonLinesThenASummary) {
  CliWorld w;
  emu::ReaderEmulator& reader = w.AddReader(1);
  reader.state.reports = {"FFFFFFFF", std::string("K\x01"
                                                  "A")};
  const auto r = w.Run(At1({"monitor", "--count", "2", "--json"}));
  EXPECT_EQ(r.code, 0);
  const Strings lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  const auto card = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(card["card"], "FFFFFFFF");
  EXPECT_EQ(card["value"], 4294967295u);
  EXPECT_EQ(card["signed_value"], -1);
  EXPECT_EQ(card["time"], "2026-12-15T07:00:00.099+01:00");
  EXPECT_EQ(nlohmann::json::parse(lines[1])["key"],
            "\x01"
            "A");  // JSON escapes it
  const auto summary = nlohmann::json::parse(lines[2]);
  EXPECT_EQ(summary["reports"], 2);
  EXPECT_EQ(summary["ok"], true);
}

TEST(MonitorTest, DeviceTextIsShownAsPlainText) {
  CliWorld w;
  emu::ReaderEmulator& reader = w.AddReader(1);
  reader.state.reports = {std::string("K\x1b[2J")};
  const auto r = w.Run(At1({"monitor", "--count", "1"}));
  EXPECT_EQ(r.out, "2026-12-15T07:00:00.097+01:00 key \\x1B[2J\n");
}

TEST(MonitorTest, StopSignalEndsItCleanly) {
  CliWorld w;
  const emu::ReaderEmulator& reader = w.AddReader(1);
  w.StopAt(500);
  const auto r = w.Run(At1({"monitor"}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_GE(w.world.ElapsedMs(), 500u);
  // By the end of the pause between polls (80 ms), and no further poll.
  EXPECT_LT(w.world.ElapsedMs(), 600u);
  ASSERT_FALSE(reader.trace.empty());
  EXPECT_LT(reader.trace.back().at_us, 500'000u);
  EXPECT_TRUE(w.ports.AllClosed());
}

TEST(MonitorTest, ReaderThatStopsAnsweringEndsItWithOne) {
  CliWorld w;
  w.AddReader(1);
  w.Fault(1, emu::Fault::Kind::NoReply, "I00F", 2);
  const auto r = w.Run(At1({"monitor"}));
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("stopped answering"), std::string::npos) << r.err;
  EXPECT_EQ(w.Heard(1).size(), 3u);
  EXPECT_TRUE(w.ports.AllClosed());
}

// --trace: one line per exchange with the verdict and the reply time.
struct TraceCase {
  const char* name;
  std::optional<emu::Fault::Kind> fault;
  const char* text;  // what the first trace line holds
  uint32_t min_ms, max_ms;
  // Split: the reply goes out in pieces of this many bytes, gap_ms apart.
  int split_bytes = 4;
  uint32_t gap_ms = 0;
};

// The case's fault on the first probe only.
void ProbeFault(CliWorld& w, const TraceCase& c) {
  if (!c.fault) return;
  emu::Fault f;
  f.kind = *c.fault;
  f.command = "I00B";
  f.times = 1;
  f.split_bytes = c.split_bytes;
  f.gap_ms = c.gap_ms;
  w.Reader(1).faults.push_back(f);
}

class Trace : public ::testing::TestWithParam<TraceCase> {};

TEST_P(Trace, NamesTheVerdictAndTheReplyTime) {
  const TraceCase& c = GetParam();
  CliWorld w;
  w.AddReader(1);
  ProbeFault(w, c);
  auto r = w.Run(At1({"info", "--trace"}));
  const Strings text = Lines(r.err);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text[0].find(c.text), std::string::npos) << text[0];
  EXPECT_NE(text[0].find("I00B (02) -> "), std::string::npos) << text[0];

  CliWorld again;
  again.AddReader(1);
  ProbeFault(again, c);
  r = again.Run(At1({"info", "--trace", "--json"}));
  const auto first = nlohmann::json::parse(Lines(r.err).at(0));
  EXPECT_EQ(first["request"], "I00B");
  EXPECT_EQ(first["limit_ms"], 200);
  EXPECT_GE(first["reply_ms"].get<uint32_t>(), c.min_ms);
  EXPECT_LE(first["reply_ms"].get<uint32_t>(), c.max_ms);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Trace,
    ::testing::Values(
        // 16 bytes at 19200,e (about 0.57 ms each) after about 1 ms of processing.
        TraceCase{"accepted", std::nullopt, "\"\\nB01,1234ABCD65\\r\" 16 bytes: accepted, 1", 10,
                  12},
        TraceCase{"wrong_pair", emu::Fault::Kind::BadChecksum, "16 bytes: wrong pair", 10, 12},
        TraceCase{"wrong_length", emu::Fault::Kind::WrongLength,
                  "17 bytes: wrong length for the command (needs 16)", 10, 13},
        TraceCase{"no_reply", emu::Fault::Kind::NoReply, "\"\" 0 bytes: no reply, 20", 201, 203},
        TraceCase{"stray_byte", emu::Fault::Kind::StrayByte, "17 bytes: no reply", 201, 215},
        // All but the CR in time, the CR long after: the bytes that came, and
        // the whole wait rather than the time of the last byte.
        TraceCase{"cut_before_cr", emu::Fault::Kind::Split,
                  "\"\\nB01,1234ABCD65\" 15 bytes: no reply, 20", 201, 203, 15, 300}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TraceTest, FrameTooShortToCarryAPair) {
  CliWorld w;
  testing::ScriptedPeer peer;
  peer.fallback = [](const std::string&) { return testing::ScriptedPeer::Response{"\n\r"}; };
  w.ports.Attach(1, &peer);
  const auto r = w.Run(At1({"info", "--trace"}));
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("I00B (02) -> \"\\n\\r\" 2 bytes: too short"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tolvex
