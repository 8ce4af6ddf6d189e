// Every client operation under every fault the emulated reader can inject,
// once with the port read in 1 ms steps and once waiting on it: both must
// give the same result, the same exchanges (verdicts, bytes, dropped late
// bytes, reply times) and end at the same virtual time.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "emulator/reader_emulator.h"
#include "emulator/sim_reader.h"
#include "link/commands.h"
#include "link/reader_client.h"
#include "platform/sim/sim_serial.h"
#include "platform/sim/sim_world.h"

namespace tolvex {
namespace {

using emu::Fault;

// Doubles as the reader's stored settings index, the only candidate Search tries, the SetBaudRate
// target and the row of cmd::kSettingsTable that Open uses, so the client and reader always agree
// on line settings.
constexpr int kIndex = 5;  // 19200,e,8,1

// An operation's result as text: empty when it failed.
using Operation = std::function<std::string(ReaderClient&)>;

// Success is any non-empty string, so every operation's result can be compared as text and ""
// alone means failure.
std::string Text(bool ok) {
  return ok ? "done" : "";
}
// A present value is quoted, so a present empty string gives "''" rather than "", which would read
// as failure.
std::string Text(const std::optional<std::string>& s) {
  return s ? "'" + *s + "'" : "";
}

// These differ from the emulator's stored blocks (x, y, z), so a written template cannot be
// mistaken for the stored one.
const TemplateBlocks kBlocks = {std::string(256, 'A'), std::string(256, 'B'),
                                std::string(256, 'C')};

// Each lambda folds parts of the returned data into the text, so the two runs are compared on
// content and not just on success; as a std::map it yields cases in name order.
const std::map<std::string, Operation> kOperations = {
    {"Search",
     [](ReaderClient& c) {
       const auto r = c.Search({1}, {kIndex});
       return r.found ? "found " + r.found->probe.address + r.found->probe.serial : "";
     }},
    {"ProbeTwice",
     [](ReaderClient& c) {
       const auto p = c.ProbeTwice();
       return p ? p->address + p->serial : "";
     }},
    {"ReadInfo",
     [](ReaderClient& c) {
       const auto i = c.ReadInfo();
       // Success is judged by the version alone; the mode digits are appended only to compare
       // content.
       return i.version ? Text(i.version) + Text(i.mode_digits) : "";
     }},
    {"SetReaderId", [](ReaderClient& c) { return Text(c.SetReaderId(7)); }},
    {"SetBaudRate", [](ReaderClient& c) { return Text(c.SetBaudRate(kIndex)); }},
    {"SetMode",
     [](ReaderClient& c) {
       return Text(c.SetMode(1, std::nullopt, std::nullopt) == ReaderClient::SetModeResult::Done);
     }},
    {"FactoryDefaults", [](ReaderClient& c) { return Text(c.FactoryDefaults()); }},
    {"AddFinger", [](ReaderClient& c) { return Text(c.AddFinger(1)); }},
    {"DeleteFinger", [](ReaderClient& c) { return Text(c.DeleteFinger(1)); }},
    {"GetFingerId", [](ReaderClient& c) { return Text(c.GetFingerId(1)); }},
    {"SetFingerId", [](ReaderClient& c) { return Text(c.SetFingerId(1, "0123456789ABCDEF")); }},
    {"ReadTemplate",
     [](ReaderClient& c) {
       const auto b = c.ReadTemplate(1);
       // substr(252) of a 256-character block keeps its last 4 characters, so the emulator's
       // stored template gives "xxxxzzzz".
       return b ? (*b)[0].substr(0, 4) + (*b)[2].substr(252) : "";
     }},
    {"WriteTemplate", [](ReaderClient& c) { return Text(c.WriteTemplate(1, kBlocks)); }},
    {"ReadRecord",
     [](ReaderClient& c) {
       const auto r = c.ReadRecord(1);
       // For the stored record this gives "EFCDAB8967452301yyyy".
       return r ? r->finger_id + r->blocks[1].substr(0, 4) : "";
     }},
    {"WriteRecord",
     [](ReaderClient& c) {
       return Text(c.WriteRecord(FingerRecord{1, "0123456789ABCDEF", kBlocks}));
     }},
};

// The optional setter fills kind-specific fields after kind is set; without one, every other field
// keeps Fault's default.
Fault Make(Fault::Kind kind, const std::function<void(Fault&)>& set = nullptr) {
  Fault f;
  f.kind = kind;
  if (set) set(f);
  return f;
}

// nullopt: no fault.
const std::map<std::string, std::optional<Fault>> kFaults = {
    {"None", std::nullopt},
    {"NoReply", Make(Fault::Kind::NoReply)},
    {"BadChecksum", Make(Fault::Kind::BadChecksum)},
    {"WrongLength", Make(Fault::Kind::WrongLength)},
    {"StrayByte", Make(Fault::Kind::StrayByte)},
    {"LateReply", Make(Fault::Kind::Delay, [](Fault& f) { f.delay_ms = 250; })},
    {"SlightlyLate", Make(Fault::Kind::Delay, [](Fault& f) { f.delay_ms = 150; })},
    {"Garbage", Make(Fault::Kind::Garbage)},
    {"SplitGaps", Make(Fault::Kind::Split, [](Fault& f) { f.split_bytes = 4, f.gap_ms = 5; })},
    {"SplitLongGaps",
     Make(Fault::Kind::Split, [](Fault& f) { f.split_bytes = 8, f.gap_ms = 30; })},
    {"SilentAfter1", Make(Fault::Kind::NoReply, [](Fault& f) { f.skip = 1; })},
    {"Vanish", Make(Fault::Kind::Vanish)},
    {"BadDigits", Make(Fault::Kind::BadDigits)},
};

struct Outcome {
  std::string result;
  std::vector<std::string> exchanges;  // one line per exchange, as the trace sees it
  std::vector<std::string> heard;      // what the reader heard
  // Virtual time when the run ended, in microseconds.
  uint64_t ended_us = 0;
  bool closed = false;
};

// Builds a fresh world, reader and client on each call, so the stepping and waiting runs start
// from identical virtual time and reader state.
Outcome RunOperation(const std::string& op, const std::string& fault, LineWait wait) {
  SimWorld world;
  SimSerialPorts ports{world};
  emu::ReaderEmulator reader;
  reader.state.settings_index = kIndex;
  reader.state.records[0].enrolled = true;
  reader.state.records[0].finger_id = "EFCDAB8967452301";
  reader.state.records[0].blocks = {std::string(256, 'x'), std::string(256, 'y'),
                                    std::string(256, 'z')};
  emu::SimReader peer{reader};
  ports.Attach(1, &peer);
  // kFaults.at throws for an unknown name; "None" maps to nullopt and injects nothing.
  if (const auto& f = kFaults.at(fault)) reader.SetFaults({*f});

  Outcome o;
  {
    // Scoped so that the client's lifetime ends before the trace, the clock and the port state are
    // read below.
    ReaderClient client{ports, world, world, wait};
    client.on_exchange = [&](const ExchangeReport& r) {
      o.exchanges.push_back(std::to_string(r.started_ms) + " " + r.command + " " +
                            VerdictText(r.verdict) + " " + std::to_string(r.length) + " [" +
                            r.reply + "] in " + std::to_string(r.reply_ms) + " ms, dropped [" +
                            r.discarded + "]");
    };
    // Every operation except Search runs on a port opened beforehand. If Open fails, the Outcome
    // comes back with an empty result, no heard commands, ended_us 0 and closed false.
    if (op != "Search" && !client.Open(1, cmd::kSettingsTable[kIndex])) return o;
    o.result = kOperations.at(op)(client);
  }
  // Taken from the emulator's own trace, independently of the client's exchange reports.
  for (const auto& t : reader.trace) o.heard.push_back(t.command);
  o.ended_us = world.NowUs();
  o.closed = ports.AllClosed();
  return o;
}

struct MatrixCase {
  std::string op, fault;
};

class ClientFaultMatrix : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(ClientFaultMatrix, WaitingGivesTheSameOutcomeAsStepping) {
  const auto& [op, fault] = GetParam();
  const Outcome steps = RunOperation(op, fault, LineWait::Steps);
  const Outcome wait = RunOperation(op, fault, LineWait::UntilReadable);
  EXPECT_EQ(wait.result, steps.result);
  EXPECT_EQ(wait.exchanges, steps.exchanges);
  EXPECT_EQ(wait.heard, steps.heard);
  EXPECT_EQ(wait.ended_us, steps.ended_us);
  // The waiting run must also leave every port closed.
  EXPECT_TRUE(wait.closed);
  // Anchors, so that both ways cannot be wrong alike unseen.
  if (fault == "None" || fault == "SplitGaps" || fault == "SlightlyLate") {
    // Comparing the two runs alone would pass if both were equally wrong, so known faults pin the
    // expected result.
    EXPECT_NE(steps.result, "") << "a whole reply in time serves every operation";
  }
  if (fault == "NoReply" || fault == "Garbage" || fault == "Vanish") {
    EXPECT_EQ(steps.result, "") << "without a reply no operation succeeds";
  }
  // Every operation exchanges at least once, even under faults where no reply arrives.
  EXPECT_FALSE(steps.exchanges.empty());
}

// The full cross product: 15 operations by 13 faults gives 195 cases.
std::vector<MatrixCase> AllCases() {
  std::vector<MatrixCase> cases;
  for (const auto& [op, run] : kOperations)
    for (const auto& [fault, f] : kFaults) cases.push_back({op, fault});
  return cases;
}

// Names each case op_fault, for example "Search_NoReply"; every key contains only letters and
// digits, as test names require.
INSTANTIATE_TEST_SUITE_P(Client, ClientFaultMatrix, ::testing::ValuesIn(AllCases()),
                         [](const auto& info) { return info.param.op + "_" + info.param.fault; });

}  // namespace
}  // namespace tolvex
