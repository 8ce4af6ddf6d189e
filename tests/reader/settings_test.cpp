/*
 * Tests the settings operations after a successful scan: reader ID, mode, baud-rate change and
 * factory defaults. The SettingsTest fixture scans so the connection is ready and then records
 * every pnMsg caption. Each test sets controls through the User* calls, clicks a button and checks
 * the commands the reader heard, the captions, the simulated reader's state and the form's conn
 * fields. Fault drops or corrupts replies so that retries, and the state left after a failure, can
 * be checked.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/reader_fixture.h"

namespace tolvex {
namespace {

using emu::Fault;
using testing::ReaderWorld;

struct SettingsTest : ::testing::Test {
  SettingsTest() {
    // The scan runs before Watch, so its captions stay out of messages.
    w.ScanFound();
    w.Watch(w.form.pnMsg, messages);
  }
  ReaderWorld w;
  std::vector<std::string> messages;
};

// The ID command carries the serial from the probe just sent and the address as two digits, 7
// becoming 07.
TEST_F(SettingsTest, ReaderIdGoesOutWithTheSerialJustProbed) {
  w.form.sbID.UserSetPosition(7);
  w.form.btnID.UserClick();
  EXPECT_EQ(w.Heard(), (std::vector<std::string>{"I00B", "I00C1234ABCD07"}));
  EXPECT_EQ(messages, (std::vector<std::string>{"Set Reader ID = 07", "Set Reader ID Ok."}));
  EXPECT_EQ(w.reader.state.address, 7);
}

// Each case gives the reader an address before the scan, and the ID operation sends back the
// address the scan put in the panel.
TEST(ReaderIdAfterAScan, SendsTheAddressAsTheScanPutItInThePanel) {
  using Texts = std::vector<std::string>;
  const struct {
    int address;
    Texts heard;
    std::string caption;
    int address_after;
  } cases[] = {
      // Reader IDs run from 01: the reader keeps silent at 00, both attempts.
      {0, {"I00B", "I00C1234ABCD00", "I00B", "I00C1234ABCD00"}, "Set Reader ID Error!", 0},
      {7, {"I00B", "I00C1234ABCD07"}, "Set Reader ID Ok.", 7},
      {42, {"I00B", "I00C1234ABCD42"}, "Set Reader ID Ok.", 42},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("address " + std::to_string(c.address));
    // A fresh world per case, so each scan reads the address just set.
    ReaderWorld w;
    w.reader.state.address = c.address;
    w.ScanFound();
    w.form.btnID.UserClick();
    EXPECT_EQ(w.Heard(), c.heard);
    EXPECT_EQ(w.form.pnMsg.Caption(), c.caption);
    EXPECT_EQ(w.reader.state.address, c.address_after);
  }
}

// The mode command carries the mode, Wiegand and RS485 indexes in that order, 1, 1 and 2 giving
// I00A112.
TEST_F(SettingsTest, ModeCarriesAllThreeIndexesAndShowsTheChosenFormat) {
  w.form.cmbMode.UserSelect(1);
  w.form.cmbWiegand.UserSelect(1);
  w.form.cmbRS485.UserSelect(2);
  w.form.btnMode.UserClick();
  EXPECT_EQ(w.Heard().back(), "I00A112");
  EXPECT_EQ(messages.front(), "Set Reader Mode = RS485 40");
  EXPECT_EQ(w.form.pnMsg.Caption(), "Set Reader Mode Ok.");
  EXPECT_EQ(w.reader.state.mode, 1);
  EXPECT_EQ(w.reader.state.wiegand, 1);
  EXPECT_EQ(w.reader.state.rs485, 2);
}

// Each index goes out as one hexadecimal digit: 5 as 5, 10 as A, 11 as B and 13 as D.
TEST(BaudCommands, EachIndexSendsItsCodeAndTakesTheNewSettings) {
  const std::vector<std::pair<int, std::string>> cases = {
      {10, "I00EA"}, {11, "I00EB"}, {5, "I00E5"}, {0, "I00E0"}, {13, "I00ED"}};
  for (const auto& [index, text] : cases) {
    SCOPED_TRACE("settings index " + std::to_string(index));
    ReaderWorld w;
    w.form.btnScan.UserClick();
    w.form.cmbBaudRate.UserSelect(index);
    w.form.btnBaudRate.UserClick();
    EXPECT_EQ(w.Heard().back(), text);
    EXPECT_EQ(w.form.pnMsg.Caption(), "Set Reader Baud Rate Ok.");
    EXPECT_EQ(w.form.conn.nBaudIndex, index);
    // On success the connection takes the list's text as its new settings.
    EXPECT_EQ(w.form.conn.strComSetting, w.form.cmbBaudRate.Text());
    EXPECT_EQ(w.reader.state.settings_index, index);
  }
}

// The reply to the change is lost once; whether the second attempt reaches
// the reader depends on whether it switched.
struct LostBaudReplyCase {
  const char* name;
  bool reader_stays_at_old_settings;
  std::vector<std::string> heard;
  std::string caption;
  int index_after;
  std::string settings_after;
};

class LostBaudReply : public SettingsTest,
                      public ::testing::WithParamInterface<LostBaudReplyCase> {};

TEST_P(LostBaudReply, RepeatsTheProbeAtTheOldSettings) {
  const LostBaudReplyCase& c = GetParam();
  // Only the first I00E reply is lost; the retry gets through if the reader can hear it.
  w.Fault(Fault::Kind::NoReply, "I00E", 0, 1);
  if (c.reader_stays_at_old_settings)
    w.world.At(w.world.ElapsedMs() + 300, [this] { w.reader.state.settings_index = 5; });
  w.form.cmbBaudRate.UserSelect(9);
  w.form.btnBaudRate.UserClick();
  EXPECT_EQ(w.Heard(), c.heard);
  // Either way the retry reopens the port at the old settings, 19200,e,8,1.
  EXPECT_EQ(w.ports.Line(1).OpenedWith().back(), "19200,e,8,1");
  EXPECT_EQ(w.form.pnMsg.Caption(), c.caption);
  EXPECT_EQ(w.form.conn.nBaudIndex, c.index_after);
  EXPECT_EQ(w.form.conn.strComSetting, c.settings_after);
}

INSTANTIATE_TEST_SUITE_P(SecondAttempt, LostBaudReply,
                         ::testing::Values(
                             // Unlike the usual case the reader stays at its old settings: the
                             // second attempt reaches it there.
                             LostBaudReplyCase{"ReaderStayedAtTheOldSettings",
                                               true,
                                               {"I00B", "I00E9", "I00B", "I00E9"},
                                               "Set Reader Baud Rate Ok.",
                                               9,
                                               "57600,e,8,1"},
                             // The reader switched: the second probe at the old settings goes
                             // unheard, and the failure keeps the connection state.
                             LostBaudReplyCase{"ReaderSwitched",
                                               false,
                                               {"I00B", "I00E9"},
                                               "Set Reader Baud Rate Error!",
                                               5,
                                               "19200,e,8,1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// On a port whose settings its server fixes (raw TCP) the reader's change
// would lose it: refused before anything is sent, with the operation's own
// error text, and the reason left for the trace. Other operations still run.
TEST_F(SettingsTest, ABaudChangeOnAPortWithFixedSettingsIsRefusedBeforeSending) {
  SimLine& line = w.ports.Line(1);
  // settings_fixed marks the line as one whose settings the program may not change.
  line.settings_fixed = true;
  const size_t written = line.Written().size();
  w.form.cmbBaudRate.UserSelect(9);
  w.form.btnBaudRate.UserClick();
  EXPECT_EQ(line.Written().size(), written) << "nothing goes out";
  EXPECT_EQ(w.form.pnMsg.Caption(), "Set Reader Baud Rate Error!");
  EXPECT_EQ(w.form.conn.nBaudIndex, 5);
  EXPECT_EQ(w.reader.state.settings_index, 5);
  // The refusal reason is left as exactly one note on the line, not in the caption.
  ASSERT_EQ(line.notes.size(), 1u);
  EXPECT_NE(line.notes[0].find("fixed by its server"), std::string::npos) << line.notes[0];
  EXPECT_FALSE(line.IsOpen());
  // The same line still serves other operations.
  w.form.btnID.UserClick();
  EXPECT_EQ(w.form.pnMsg.Caption(), "Set Reader ID Ok.");
}

// After a change to index 10, the next operation opens at 115200,n,8,1 and still succeeds.
TEST_F(SettingsTest, AfterABaudChangeTheNextOperationOpensWithTheNewSettings) {
  w.form.cmbBaudRate.UserSelect(10);
  w.form.btnBaudRate.UserClick();
  ASSERT_EQ(w.form.pnMsg.Caption(), "Set Reader Baud Rate Ok.");
  w.form.btnAdd.UserClick();
  EXPECT_EQ(w.ports.Line(1).OpenedWith().back(), "115200,n,8,1");
  EXPECT_EQ(w.form.pnMsg.Caption(), "Add FingerPrint Ok.");
  EXPECT_EQ(w.Heard().back(), "I00M000001");
}

// When the reset reply is lost, the whole sequence is sent again from the probe, and the closing
// I00E5 sets the reader back to index 5.
TEST_F(SettingsTest, FactoryDefaultsResendFromTheStartWhenTheResetIsNotAccepted) {
  w.Fault(Fault::Kind::NoReply, "I00R00", 0, 1);
  w.form.sbID.UserSetPosition(42);
  w.form.cmbBaudRate.UserSelect(2);
  w.form.cmbMode.UserSelect(1);
  w.form.btnFactoryClick();
  EXPECT_EQ(w.Heard(),
            (std::vector<std::string>{"I00B", "I00C1234ABCD01", "I00A001", "I00R00", "I00B",
                                      "I00C1234ABCD01", "I00A001", "I00R00", "I00E5"}));
  EXPECT_EQ(messages.front(), "Set Factory Default.");
  EXPECT_EQ(w.form.pnMsg.Caption(), "Set Factory Default Ok.");
  // On success every control returns to its default: ID 1, baud index 5, mode 0, Wiegand 0 and
  // RS485 index 1.
  EXPECT_EQ(w.form.sbID.Position(), 1);
  EXPECT_EQ(w.form.pnID.Caption(), "01");
  EXPECT_EQ(w.form.cmbBaudRate.ItemIndex(), 5);
  EXPECT_EQ(w.form.cmbMode.ItemIndex(), 0);
  EXPECT_EQ(w.form.cmbWiegand.ItemIndex(), 0);
  EXPECT_EQ(w.form.cmbRS485.ItemIndex(), 1);
}

// When the reader sat at index 9, the list resets to 5 but conn keeps 9, so the next operation
// still opens at 57600,e,8,1.
TEST(FactoryDefaultsAtOtherSettings, LeaveTheConnectionStateAndTheNextOpenAlone) {
  ReaderWorld w(1, 9);
  w.form.chkLock.SetChecked(false);
  w.ScanFound();
  ASSERT_EQ(w.form.conn.nBaudIndex, 9);
  w.form.btnFactoryClick();
  EXPECT_EQ(w.form.pnMsg.Caption(), "Set Factory Default Ok.");
  EXPECT_EQ(w.form.cmbBaudRate.ItemIndex(), 5);
  EXPECT_EQ(w.form.conn.nBaudIndex, 9);
  EXPECT_EQ(w.form.conn.strComSetting, "57600,e,8,1");
  w.form.btnAdd.UserClick();
  EXPECT_EQ(w.ports.Line(1).OpenedWith().back(), "57600,e,8,1");
}

// Pauses of 10 ms or more are converted from milliseconds to microseconds and merged with the
// reader's trace. The stable sort keeps a pause ahead of a command at the same instant, since
// pauses are pushed first.
TEST_F(SettingsTest, FactoryDefaultsPause100msBeforeTheLastThreeCommands) {
  const size_t sleeps_before = w.world.Sleeps().size();  // the scan's are not counted
  w.form.btnFactoryClick();
  // Pauses of 10 ms or more and the commands the reader heard, in time
  // order: frame: 100 before the probe, 100 before the body; body: 100
  // before each of the last three commands.
  std::vector<std::pair<uint64_t, std::string>> events;
  for (size_t i = sleeps_before; i < w.world.Sleeps().size(); ++i) {
    const auto& s = w.world.Sleeps()[i];
    if (s.ms >= 10) events.push_back({uint64_t(s.at_ms) * 1000, "pause " + std::to_string(s.ms)});
  }
  for (const auto& e : w.reader.trace) events.push_back({e.at_us, e.command});
  std::stable_sort(events.begin(), events.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> order;
  for (const auto& e : events) order.push_back(e.second);
  EXPECT_EQ(order, (std::vector<std::string>{"pause 100", "I00B", "pause 100", "I00C1234ABCD01",
                                             "pause 100", "I00A001", "pause 100", "I00R00",
                                             "pause 100", "I00E5"}));
}

// A failed mode command aborts the reset before any control changes, so the ID bar and its panel
// keep 42.
TEST_F(SettingsTest, FailedFactoryDefaultsLeaveTheControlsAlone) {
  w.Fault(Fault::Kind::NoReply, "I00A001");
  w.form.sbID.UserSetPosition(42);
  w.form.btnFactoryClick();
  EXPECT_EQ(w.form.pnMsg.Caption(), "Set Factory Default Error!");
  EXPECT_EQ(w.form.sbID.Position(), 42);
  EXPECT_EQ(w.form.pnID.Caption(), "42");
}

}  // namespace
}  // namespace tolvex
