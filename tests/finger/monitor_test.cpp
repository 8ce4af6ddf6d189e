/*
 * Drives the card monitor through the scripted reader world: a click starts it, and clicks
 * scheduled at virtual times stop it or land while it finishes its pass. The tests check what the
 * card panel shows, the card and comm lamps, the beeps, which controls take input during a run,
 * and how the run ends (stopped, reader silent, port not opened, or refused before a scan). The
 * fixture scans first, presets the message panel to "before" so tests can see it left alone, and
 * records every card panel caption and every card lamp colour with its virtual time.
 */
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/reader_fixture.h"

namespace tolvex {
namespace {

using emu::Fault;
using testing::ReaderWorld;

struct MonitorTest : ::testing::Test {
  MonitorTest() {
    w.ScanFound();
    w.form.pnMsg.SetCaption("before");
    // Collects each caption pnCardID takes, in order, so tests see every report shown and the
    // final "Card ID".
    w.Watch(w.form.pnCardID, card_captions);
    w.form.shCard.OnChanged = [this](TControl&) {
      // Each lamp change is kept with its virtual time, so the one-second white delay can be
      // measured.
      card_lamp.push_back({w.form.shCard.BrushColor(), w.world.Now()});
    };
  }
  // Clicks the monitor's button at a virtual time from now.
  void ClickAt(uint32_t ms_from_now) {
    // The time is counted from the current virtual time, so it stays correct after the scan that
    // the fixture ran.
    w.world.At(w.world.ElapsedMs() + ms_from_now, [this] { w.form.btnReadCard.UserClick(); });
  }
  // Every frame the reader hears once the fixture is built is the poll, so this count is the
  // number of passes.
  size_t Polls() const { return w.Heard().size(); }

  ReaderWorld w;
  std::vector<std::string> card_captions;
  std::vector<std::pair<TColor, uint32_t>> card_lamp;
};

struct ReportCase {
  const char* name;
  // A non-empty report is pushed to the reader's queue before the run.
  std::string report;  // queued in the reader; "" = nothing queued
  std::string shown;   // "" = the panel keeps its text
  bool lamp;
};

class ShownReports : public MonitorTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ShownReports, AppearInTheCardPanel) {
  const ReportCase& c = GetParam();
  if (!c.report.empty()) w.reader.state.reports.push_back(c.report);
  ClickAt(50);  // stop during the first wait: exactly one poll
  // The start click runs the whole monitor before it returns, so the click scheduled by ClickAt
  // fires inside it.
  w.form.btnReadCard.UserClick();
  EXPECT_EQ(Polls(), 1u);
  std::vector<std::string> expected;
  // The run ends with the panel back at "Card ID", after any report it showed.
  if (!c.shown.empty()) expected.push_back(c.shown);
  expected.push_back("Card ID");
  EXPECT_EQ(card_captions, expected);
  // The lamp follows any queued report, even a bare "K" that shows no text.
  EXPECT_EQ(!card_lamp.empty() && card_lamp.front().first == clYellow, c.lamp);
  // The card timer stays enabled only after a report lit the lamp; it is what later turns the lamp
  // white.
  EXPECT_EQ(w.form.tmrCard.Enabled(), c.lamp);
}

INSTANTIATE_TEST_SUITE_P(
    Monitor, ShownReports,
    ::testing::Values(ReportCase{"Card", "0000ABCD", "ID: : 0000043981  0000ABCD(H)", true},
                      ReportCase{"NegativeCard", "FFFFFFFF", "ID: : -000000001  FFFFFFFF(H)", true},
                      ReportCase{"KeyOfTwoCharacters", "K12", "KEY : 12", true},
                      ReportCase{"KeyWithoutText", "K", "", true},
                      ReportCase{"MarkupIsJustText", "K<b>x</b>", "KEY : <b>x</b>", true},
                      ReportCase{"NothingQueued", "", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MonitorTest, RunsWithOnlyItsOwnButtonEnabledAndRestoresEverything) {
  bool checked_during_run = false;
  // At 30 ms the run is under way but its first poll has not finished, so this checks the state
  // during the run.
  w.world.At(w.world.ElapsedMs() + 30, [&] {
    checked_during_run = true;
    EXPECT_EQ(w.form.btnReadCard.Caption(), "&Cancel");
    EXPECT_TRUE(w.form.Enabled());
    // Every button of the window but the monitor's own, whatever list the
    // code keeps of them.
    int buttons = 0;
    for (TControl* c : w.form.Controls()) {
      if (c->ControlKind() != TControl::Kind::Button || c == &w.form.btnReadCard) continue;
      ++buttons;
      EXPECT_FALSE(c->Enabled()) << c->Name();
    }
    // This counts the buttons, not a list kept by the code, so a button added to the window must
    // also be disabled during the run.
    EXPECT_EQ(buttons, 11);
    EXPECT_TRUE(w.form.btnReadCard.AcceptsInput());
    w.form.btnAdd.UserClick();  // refused: disabled
    // The finger scroll bar still takes input and writes its number, padded to six digits, into
    // its panel.
    w.form.sbFingerNo.UserSetPosition(42);
    EXPECT_EQ(w.form.pnFingerNo.Caption(), "000042");
    // The lock box refuses the toggle and stays unchecked.
    w.form.chkLock.UserToggle();
    EXPECT_FALSE(w.form.chkLock.Checked());
  });
  ClickAt(500);
  w.form.btnReadCard.UserClick();
  EXPECT_TRUE(checked_during_run);
  EXPECT_EQ(w.form.btnReadCard.Caption(), "Read &ID (Change to RS485 Mode)");
  // Each monitored button is enabled again after the run.
  for (TButton* b : w.form.MonitoredButtons()) EXPECT_TRUE(b->Enabled()) << b->Name();
  EXPECT_EQ(w.form.pnCardID.Caption(), "Card ID");
  EXPECT_FALSE(w.form.conn.bReading);
  EXPECT_EQ(w.ports.Line(1).OpenCount(), 3) << "scan twice, then once for the whole run";
  EXPECT_TRUE(w.ports.AllClosed());
  for (const auto& h : w.Heard()) EXPECT_EQ(h, "I00F") << "no probe, only polls";
}

// The stop comes in the second wait. The pass still sends its poll and shows that ID; then the run
// ends as stopped, with a yellow comm lamp, one 1000 Hz beep, the message untouched and the card
// lamp white.
TEST_F(MonitorTest, StopDuringTheWaitFinishesThePassAndShowsItsId) {
  w.reader.state.reports = {"0000ABCD", "00000001"};
  // The first poll goes out ~80 ms in; stop in the middle of the second wait.
  ClickAt(130);
  const size_t beeps = w.world.Beeps().size();
  w.form.btnReadCard.UserClick();
  EXPECT_EQ(Polls(), 2u);
  // The captions are the two reports and then "Card ID".
  ASSERT_EQ(card_captions.size(), 3u);
  EXPECT_EQ(card_captions[1], "ID: : 0000000001  00000001(H)");
  EXPECT_EQ(w.form.shComm.BrushColor(), clYellow);
  EXPECT_EQ(w.world.Beeps().size(), beeps + 1);
  EXPECT_EQ(w.LastBeep().freq_hz, 1000u);
  EXPECT_EQ(w.form.pnMsg.Caption(), "before");
  EXPECT_EQ(w.form.shCard.BrushColor(), clWhite);
}

// A second click after the stopping one (a double click on "&Cancel") comes
// while the monitor still finishes its pass: it must not start another.
TEST_F(MonitorTest, AClickWhileTheMonitorFinishesItsPassDoesNothing) {
  // One click is in the wait before the delayed exchange and one is inside the exchange; the
  // second click is 15 ms after the first in both cases.
  const struct {
    const char* when;
    uint32_t first_click_ms;
  } cases[] = {{"during the wait", 20}, {"during the exchange", 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    ReaderWorld r;
    r.ScanFound();
    // The poll's reply comes 60 ms late, so the exchange runs from about
    // 80 ms to 150 ms and both clicks land inside it.
    r.Fault(Fault::Kind::Delay, "I00F");
    r.reader.faults.back().delay_ms = 60;
    r.form.pnMsg.SetCaption("before");
    int enabled_again = 0;
    // Counts the times the exit button becomes enabled; one means the window's buttons were
    // restored once, not twice.
    r.form.btnExit.OnChanged = [&](TControl&) { enabled_again += r.form.btnExit.Enabled(); };
    // Baselines taken after the scan, so only the run's own port use is counted.
    const int opens = r.ports.Line(1).OpenCount(), closes = r.ports.Line(1).CloseCount();
    const size_t beeps = r.world.Beeps().size();
    r.world.At(r.world.ElapsedMs() + c.first_click_ms, [&] { r.form.btnReadCard.UserClick(); });
    r.world.At(r.world.ElapsedMs() + c.first_click_ms + 15,
               [&] { r.form.btnReadCard.UserClick(); });
    r.form.btnReadCard.UserClick();

    // Both scheduled clicks have run, so the checks below cover the double click.
    EXPECT_EQ(r.world.PendingActions(), 0u);
    EXPECT_EQ(r.Heard().size(), 1u) << "the pass that was running, and no other";
    EXPECT_EQ(r.ports.Line(1).OpenCount(), opens + 1);
    EXPECT_EQ(r.ports.Line(1).CloseCount(), closes + 1);
    EXPECT_EQ(r.form.shComm.BrushColor(), clYellow);
    ASSERT_EQ(r.world.Beeps().size(), beeps + 1);
    EXPECT_EQ(r.LastBeep().freq_hz, 1000u);
    EXPECT_EQ(r.form.pnMsg.Caption(), "before");
    EXPECT_EQ(enabled_again, 1);
    EXPECT_TRUE(r.form.btnExit.Enabled());
    EXPECT_FALSE(r.form.conn.bReading);
    EXPECT_EQ(r.form.btnReadCard.Caption(), "Read &ID (Change to RS485 Mode)");
  }
}

// The only poll goes unanswered after the stop, yet the run still ends as stopped, not with the
// reader error.
TEST_F(MonitorTest, AStopFollowedByAFailingLastExchangeStillEndsAsStopped) {
  w.Fault(Fault::Kind::NoReply, "I00F");
  ClickAt(30);
  w.form.btnReadCard.UserClick();
  EXPECT_EQ(Polls(), 1u);
  EXPECT_EQ(w.form.shComm.BrushColor(), clYellow);
  EXPECT_EQ(w.LastBeep().freq_hz, 1000u);
  EXPECT_EQ(w.form.pnMsg.Caption(), "before");
}

TEST_F(MonitorTest, ReaderGoingSilentEndsWithReaderNotFind) {
  // Two polls are answered and the third is not. The run then ends by itself with the red lamp and
  // a 300 Hz beep, and closes every port.
  w.Fault(Fault::Kind::NoReply, "I00F", /*skip=*/2);
  w.form.btnReadCard.UserClick();
  EXPECT_EQ(Polls(), 3u);
  EXPECT_EQ(w.form.pnMsg.Caption(), "Reader Not Find.");
  EXPECT_EQ(w.form.shComm.BrushColor(), clRed);
  EXPECT_EQ(w.LastBeep().freq_hz, 300u);
  EXPECT_FALSE(w.form.conn.bReading);
  EXPECT_FALSE(w.form.tmrBusy.Enabled());
  EXPECT_TRUE(w.ports.AllClosed());
  EXPECT_EQ(w.form.btnReadCard.Caption(), "Read &ID (Change to RS485 Mode)");
}

TEST_F(MonitorTest, PortThatCannotBeOpenedShowsItsNumberAndCanBeRetried) {
  // After MarkReady(3) the port cannot be opened; the error names port 3 and the buttons are
  // restored.
  w.MarkReady(3);
  w.form.btnReadCard.UserClick();
  EXPECT_EQ(w.form.pnMsg.Caption(), "COM : 3 Error.");
  EXPECT_EQ(w.form.shComm.BrushColor(), clRed);
  EXPECT_EQ(w.LastBeep().freq_hz, 300u);
  EXPECT_EQ(w.form.pnCardID.Caption(), "Card ID");
  EXPECT_FALSE(w.form.conn.bReading);
  for (TButton* b : w.form.MonitoredButtons()) EXPECT_TRUE(b->Enabled());
  const size_t beeps = w.world.Beeps().size();
  w.form.btnReadCard.UserClick();
  // A failed start leaves nothing running, so the next click makes another attempt with its own
  // beep.
  EXPECT_EQ(w.world.Beeps().size(), beeps + 1) << "the next click tries again";
}

// The closing beep of every ending is heard with the window taking no
// input: a click made then is dropped when the window takes input again (as
// input queued during an operation is), instead of starting the monitor
// once more.
TEST(MonitorEnding, TheClosingBeepIsHeardWithTheWindowDisabled) {
  // Each case arranges one way for the run to end and the beep expected at that ending.
  const struct {
    const char* ending;
    std::function<void(ReaderWorld&)> arrange;
    unsigned beep_hz;
  } cases[] = {
      {"stopped by a click",
       [](ReaderWorld& r) {
         r.world.At(r.world.ElapsedMs() + 30, [&r] { r.form.btnReadCard.UserClick(); });
       },
       1000},
      {"the reader went silent",
       [](ReaderWorld& r) { r.Fault(Fault::Kind::NoReply, "I00F", /*skip=*/1); }, 300},
      {"the port did not open", [](ReaderWorld& r) { r.MarkReady(3); }, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ending);
    ReaderWorld r;
    r.ScanFound();
    c.arrange(r);
    std::vector<bool> enabled_at_beep;
    // Records whether the window takes input at each beep; exactly one beep, with the window
    // disabled, is expected.
    r.world.OnBeep = [&] { enabled_at_beep.push_back(r.form.Enabled()); };
    r.form.btnReadCard.UserClick();
    EXPECT_EQ(r.LastBeep().freq_hz, c.beep_hz);
    EXPECT_EQ(enabled_at_beep, std::vector<bool>{false});
    // The window and the monitor's button take input again once the run is over.
    EXPECT_TRUE(r.form.Enabled());
    EXPECT_TRUE(r.form.btnReadCard.Enabled());
  }
}

TEST_F(MonitorTest, RefusalBeforeAScanChangesNothingElse) {
  // A separate world that was never scanned; the fixture's own scanned world is not used.
  ReaderWorld fresh;
  // The comm lamp is preset to yellow so the test can show that the refusal leaves it unchanged.
  fresh.form.shComm.SetBrushColor(clYellow);
  fresh.form.btnReadCard.UserClick();
  EXPECT_EQ(fresh.form.pnMsg.Caption(), "Start Scan Reader.");
  EXPECT_EQ(fresh.LastBeep().freq_hz, 300u);
  EXPECT_EQ(fresh.form.shComm.BrushColor(), clYellow);
  EXPECT_EQ(fresh.form.btnReadCard.Caption(), "Read &ID (Change to RS485 Mode)");
  EXPECT_EQ(fresh.ports.OpenCount(), 0);
  // The refusal opens no port and changes no cursor.
  EXPECT_TRUE(fresh.world.Cursors().empty());
}

TEST_F(MonitorTest, CardLampTurnsWhiteOneSecondAfterTheReplyThatStartedItsTimer) {
  // Forty eight-character reports cycle through 00000000 to 00000009, so every poll in the 1.5 s
  // run has an ID to show.
  for (int i = 0; i < 40; ++i) w.reader.state.reports.push_back("0000000" + std::to_string(i % 10));
  ClickAt(1500);
  w.form.btnReadCard.UserClick();
  ASSERT_GE(card_lamp.size(), 3u);
  // The first reply turns the lamp yellow, it turns white, and a later reply turns it yellow
  // again.
  EXPECT_EQ(card_lamp[0].first, clYellow);
  EXPECT_EQ(card_lamp[1].first, clWhite);
  // Later replies found the timer running and did not restart it.
  // The timer fires at the first message processing after its 1000 ms.
  EXPECT_NEAR(double(card_lamp[1].second - card_lamp[0].second), 1000, 2);
  EXPECT_EQ(card_lamp[2].first, clYellow);
}

}  // namespace
}  // namespace tolvex
