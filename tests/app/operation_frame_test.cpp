/*
 * Tests RunOperation, the frame every reader operation runs in, against a scripted reader on
 * simulated COM1. An attempt is a pause, the probe opening, a pause and the body. A failed probe
 * or body repeats it at most once, all within one opening of the port. The tests check the
 * reports, beeps, lamp, window enabling and cursor and their order. They also check the simulated
 * timing of the pauses, cleanup when the body throws, and when the success step runs. The last
 * test covers the busy lamp's blink.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/app_fixture.h"
#include "tests/support/scripted_peer.h"

namespace tolvex {
namespace {

using testing::ReplyFrame;
using Response = testing::ScriptedPeer::Response;

// The length is what matters: the wrong-length cases below are this frame with one character more
// or one fewer.
const std::string kProbeReply = ReplyFrame("B07,1234ABCD");  // 16 bytes
const std::string kAck = ReplyFrame("OK");

// The frame run with small bodies of the test's own, against a scripted reader.
struct FrameTest : ::testing::Test {
  FrameTest() {
    // COM1 gets the scripted reader, and MarkReady(1) counts as a finished scan on port 1, so
    // operations pass the refusal check.
    w.ports.Attach(1, &peer);
    w.MarkReady(1);
    w.form.pnMsg.OnChanged = [this](TControl&) { messages.push_back(w.form.pnMsg.Caption()); };
    w.form.shComm.OnChanged = [this](TControl&) { lamp.push_back(w.form.shComm.BrushColor()); };
    // Enable changes are stored with the simulated time, so the end of the busy period can be
    // compared with the beep.
    w.form.OnEnabledChanged = [this] { enabled.push_back({w.form.Enabled(), w.world.Now()}); };
  }

  // A body of one exchange, as most operations have.
  std::function<bool()> Body(const std::string& command) {
    return [this, command] {
      // Counted so a test can tell a body that never ran from one that ran and failed.
      ++body_runs;
      return w.form.exchange.SendCommand(command);
    };
  }
  void Run(const std::function<bool()>& body, const std::string& pre = "Pre") {
    // Always the probe opening, no success step, and fixed report texts that the tests compare.
    w.form.RunOperation(pre, TfrmModule::Probe(), body, nullptr, "Done Ok.", "Done Error!");
  }

  testing::AppWorld w;
  testing::ScriptedPeer peer;
  int body_runs = 0;
  std::vector<std::string> messages;
  std::vector<TColor> lamp;
  std::vector<std::pair<bool, uint32_t>> enabled;
};

struct AttemptCase {
  const char* name;
  std::vector<Response> script;  // answers in order; later requests get no answer
  std::vector<std::string> sent;
  bool ok;
};

class Attempts : public FrameTest, public ::testing::WithParamInterface<AttemptCase> {};

// Whatever the outcome, the port is opened exactly once and ends closed, and the window and cursor
// are restored.
TEST_P(Attempts, RepeatTheWholeAttemptOnceAtMost) {
  const AttemptCase& c = GetParam();
  for (const Response& r : c.script) peer.script.push_back(r);
  Run(Body("I00X"));
  EXPECT_EQ(w.Commands(1), c.sent);
  EXPECT_EQ(w.form.pnMsg.Caption(), c.ok ? "Done Ok." : "Done Error!");
  // The report sounds 1000 Hz on success and 300 Hz on failure.
  EXPECT_EQ(w.LastBeep().freq_hz, c.ok ? 1000u : 300u);
  EXPECT_EQ(w.form.shComm.BrushColor(), c.ok ? clYellow : clRed);
  EXPECT_TRUE(w.ports.AllClosed());
  EXPECT_EQ(w.ports.Line(1).OpenCount(), 1);
  EXPECT_TRUE(w.form.Enabled());
  EXPECT_EQ(w.world.Cursor(), TCursor::crDefault);
}

INSTANTIATE_TEST_SUITE_P(
    Frame, Attempts,
    ::testing::Values(
        AttemptCase{"FirstAttemptSucceeds", {{kProbeReply}, {kAck}}, {"I00B", "I00X"}, true},
        AttemptCase{"ProbeFailsThenSucceeds",
                    {{""}, {kProbeReply}, {kAck}},
                    {"I00B", "I00B", "I00X"},
                    true},
        AttemptCase{"BodyFailsTwice",
                    {{kProbeReply}, {""}, {kProbeReply}, {""}},
                    {"I00B", "I00X", "I00B", "I00X"},
                    false},
        AttemptCase{"BodyFailsThenSucceeds",
                    {{kProbeReply}, {"\nOK00\r"}, {kProbeReply}, {kAck}},
                    {"I00B", "I00X", "I00B", "I00X"},
                    true},
        AttemptCase{"ProbeOfWrongLengthCountsAsFailure",
                    {{ReplyFrame("B07,1234ABCDX")}, {ReplyFrame("B07,1234ABC")}},
                    {"I00B", "I00B"},
                    false},
        AttemptCase{"ProbeWithBadPair", {{"\nB07,1234ABCD00\r"}, {""}}, {"I00B", "I00B"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameTest, PortThatCannotBeOpenedReportsAtOnce) {
  // Nothing is attached at COM3, so the open fails. No attempt runs, no port is ever opened, and
  // only the pre-message and the error appear.
  w.MarkReady(3);  // COM3 is absent
  Run(Body("I00X"));
  EXPECT_EQ(body_runs, 0);
  EXPECT_EQ(messages, (std::vector<std::string>{"Pre", "Done Error!"}));
  EXPECT_EQ(w.ports.OpenCount(), 0);
  EXPECT_EQ(w.LastBeep().freq_hz, 300u);
}

TEST_F(FrameTest, PortHeldByAnotherProgramCannotBeOpened) {
  // A port another program holds fails to open just as an absent one does.
  w.ports.Line(1).state = SimLine::State::Held;
  Run(Body("I00X"));
  EXPECT_EQ(w.form.pnMsg.Caption(), "Done Error!");
  EXPECT_EQ(body_runs, 0);
}

TEST_F(FrameTest, RefusalShowsNoPreMessageAndOpensNothing) {
  // Without a scan the frame refuses before the pre-message, with its own text, and opens nothing.
  w.form.conn.bReaderReady = false;
  Run(Body("I00X"));
  EXPECT_EQ(messages, std::vector<std::string>{"Start Scan Reader."});
  EXPECT_EQ(w.ports.OpenCount(), 0);
  EXPECT_EQ(body_runs, 0);
}

TEST_F(FrameTest, LampKeepsItsColourUntilTheReportAndReportOrderHolds) {
  w.form.shComm.SetBrushColor(clYellow);
  // Drops the change that the SetBrushColor just above recorded.
  lamp.clear();
  peer.script = {{kProbeReply}, {""}, {kProbeReply}, {""}};
  std::vector<std::string> order;
  const size_t beeps_before = w.world.Beeps().size();
  // Each change notes how many beeps had sounded by then.
  auto beeps = [&] { return std::to_string(w.world.Beeps().size() - beeps_before); };
  w.form.shComm.OnChanged = [&](TControl&) { order.push_back("lamp/" + beeps()); };
  w.form.pnMsg.OnChanged = [&](TControl&) {
    order.push_back("msg:" + w.form.pnMsg.Caption() + "/" + beeps());
  };
  Run(Body("I00X"));
  // The lamp stays yellow through both failed attempts and is set once, after the attempts. It
  // turns red before the error text, and neither change comes after a beep, so the one beep comes
  // last.
  EXPECT_EQ(order, (std::vector<std::string>{"msg:Pre/0", "lamp/0", "msg:Done Error!/0"}));
  EXPECT_EQ(w.world.Beeps().size(), beeps_before + 1);
}

TEST_F(FrameTest, WindowStaysDisabledUntilTheBeepHasEnded) {
  peer.script = {{kProbeReply}, {kAck}};
  Run(Body("I00X"));
  ASSERT_EQ(enabled.size(), 2u);
  EXPECT_FALSE(enabled[0].first);
  EXPECT_TRUE(enabled[1].first);
  // The window is disabled once and enabled once, 300 ms after the last beep begins, and the
  // cursor returns to the default at that same moment.
  EXPECT_EQ(enabled[1].second, w.LastBeep().at_ms + 300);
  ASSERT_GE(w.world.Cursors().size(), 2u);
  EXPECT_EQ(w.world.Cursors().front().cursor, TCursor::crHourGlass);
  EXPECT_EQ(w.world.Cursors().back().cursor, TCursor::crDefault);
  EXPECT_EQ(w.world.Cursors().back().at_ms, enabled[1].second);
}

TEST_F(FrameTest, PausesOf100msComeBeforeTheOpeningAndBeforeTheBody) {
  std::vector<uint32_t> sent_at;
  // The fallback answers every request that has no scripted answer and notes the simulated time
  // when it is called.
  peer.fallback = [&](const std::string&) {
    sent_at.push_back(w.world.Now());
    return Response{sent_at.size() == 1 ? kProbeReply : kAck};
  };
  const uint32_t start = w.world.Now();
  Run(Body("I00X"));
  ASSERT_EQ(sent_at.size(), 2u);
  // The request's last byte goes out 9 ms after its first write.
  EXPECT_EQ(sent_at[0] - start, 100u + 8u);
  // Probe reply: 16 bytes at 0.5 ms after 1 ms, then 100 ms.
  EXPECT_NEAR(double(sent_at[1] - sent_at[0]), 1 + 8 + 100 + 8, 2);
}

TEST_F(FrameTest, TheSecondPauseComesOnlyAfterAnOpeningThatCounted) {
  // Openings refused twice (a reply of the wrong length): each attempt is
  // the first pause and the probe, nothing more.
  const std::string short_reply = ReplyFrame("B07,1234ABC");
  peer.script = {{short_reply}, {short_reply}};
  Run(Body("I00X"));
  // Pauses(100) lists the 100 ms pauses taken: one per attempt, and none for a body that never
  // ran.
  EXPECT_EQ(w.world.Pauses(100), (std::vector<uint32_t>{100, 100}));
  EXPECT_EQ(body_runs, 0);
}

TEST_F(FrameTest, AnErrorInsideAnAttemptStillClosesThePortAndFreesTheWindow) {
  // A successful operation first, so that the lamp is yellow, not the red a
  // fresh window starts with.
  peer.script = {{kProbeReply}, {kAck}};
  Run(Body("I00X"));
  ASSERT_EQ(w.form.shComm.BrushColor(), clYellow);
  const int closes_before = w.ports.Line(1).CloseCount();
  // Only the probe is answered; the body throws before it sends anything.
  peer.script = {{kProbeReply}};
  const auto failing_body = [this]() -> bool {
    // The port is still open while the body runs.
    EXPECT_FALSE(w.ports.AllClosed());
    throw std::runtime_error("out of memory");
  };
  // The exception leaves RunOperation only after cleanup: the port is closed exactly once more,
  // the window is enabled, the cursor is back and the lamp is red.
  EXPECT_THROW(Run(failing_body), std::runtime_error);
  EXPECT_TRUE(w.ports.AllClosed());
  EXPECT_EQ(w.ports.Line(1).CloseCount(), closes_before + 1);
  EXPECT_TRUE(w.form.Enabled());
  EXPECT_EQ(w.world.Cursor(), TCursor::crDefault);
  EXPECT_EQ(w.form.shComm.BrushColor(), clRed);
  // The next operation opens the port as usual.
  peer.script = {{kProbeReply}, {kAck}};
  // No state is left over from the throw; the next operation runs and reports as usual.
  Run(Body("I00X"));
  EXPECT_EQ(w.form.pnMsg.Caption(), "Done Ok.");
}

TEST_F(FrameTest, SuccessStepRunsAfterThePortIsClosedAndBeforeTheReport) {
  peer.script = {{kProbeReply}, {kAck}};
  bool closed_when_run = false;
  std::string message_when_run;
  // std::nullopt means no pre-message is shown at all.
  w.form.RunOperation(
      std::nullopt, TfrmModule::Probe(), Body("I00X"),
      [&] {
        closed_when_run = w.ports.AllClosed();
        message_when_run = w.form.pnMsg.Caption();
      },
      "Done Ok.", "Done Error!");
  EXPECT_TRUE(closed_when_run);
  EXPECT_EQ(message_when_run, "Start Scan Reader") << "no pre-message, and not yet reported";
}

// SetBusy(true) disables the window and starts the 200 ms blink. tmrBusy.Tag holds the phase, and
// SetBusy(false) leaves both the phase and the lamp as they are.
TEST(BusyIndication, BlinksEvery200msAndKeepsItsPhaseAcrossBusyPeriods) {
  testing::AppWorld w;
  TfrmModule& f = w.form;
  std::vector<TColor> colours;
  f.shComm.OnChanged = [&](TControl&) { colours.push_back(f.shComm.BrushColor()); };
  f.shComm.SetBrushColor(clYellow);
  colours.clear();

  f.SetBusy(true);
  EXPECT_FALSE(f.Enabled());
  // Starting from yellow, the ticks at 200, 400 and 600 ms give red, yellow, red.
  w.world.RunFor(600);  // three ticks: red, yellow, red
  EXPECT_EQ(colours, (std::vector<TColor>{clRed, clYellow, clRed}));
  f.SetBusy(false);
  EXPECT_TRUE(f.Enabled());
  // After three ticks the phase is 1, and the next period starts from there.
  EXPECT_EQ(f.tmrBusy.Tag, 1);
  EXPECT_EQ(f.shComm.BrushColor(), clRed) << "the lamp keeps the last blink";

  f.SetBusy(true);
  // The first tick of a new period comes a full 200 ms after SetBusy(true), not earlier.
  w.world.RunFor(199);
  EXPECT_EQ(f.shComm.BrushColor(), clRed);
  w.world.RunFor(1);
  EXPECT_EQ(f.shComm.BrushColor(), clYellow) << "the next period goes on from phase 1";
  f.SetBusy(false);
}

}  // namespace
}  // namespace tolvex
