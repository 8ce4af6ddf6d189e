/*
 * Tests the Scan Reader operation against a simulated reader and simulated serial ports. It covers
 * the full search over ports and settings, the Lock restriction, the quick re-check of the last
 * port found, the information read after the search, and what failures leave behind. The ScanTest
 * fixture opens ports 1 and 2 with nothing answering, records every pnMsg caption and every
 * cmbBaudRate index it is set to, and scans through a user click. Assertions read the form's conn
 * fields, the captions, each port's history of opens and the commands the reader heard.
 */
#include <gtest/gtest.h>

#include "link/commands.h"
#include "tests/support/expected_settings.h"
#include "tests/support/reader_fixture.h"

namespace tolvex {
namespace {

using emu::Fault;
using testing::ReaderWorld;

// A list of command texts with one more at its end.
std::vector<std::string> operator+(std::vector<std::string> v, const char* text) {
  // Returns a copy with the text appended, so an expectation can be written as a repeated list
  // plus extra commands.
  v.push_back(text);
  return v;
}

struct ScanTest : ::testing::Test {
  // Port 4 holds the reader; ports 1 and 2 open but nothing answers; the rest are absent.
  ScanTest() : w(4, 9) {
    // Attaching nullptr makes the port open successfully with nothing behind it, so every probe
    // there goes unanswered.
    w.ports.Attach(1, nullptr);
    w.ports.Attach(2, nullptr);
    w.Watch(w.form.pnMsg, messages);
    // Records each index set on the list, repeats included, so tests can see which settings the
    // search tried.
    w.form.cmbBaudRate.OnChanged = [this](TControl&) {
      combo.push_back(w.form.cmbBaudRate.ItemIndex());
    };
  }
  void Scan() { w.form.btnScan.UserClick(); }
  bool EverShown(const std::string& m) const {
    return std::find(messages.begin(), messages.end(), m) != messages.end();
  }

  ReaderWorld w;
  std::vector<std::string> messages;
  std::vector<int> combo;
};

// With Lock cleared the search walks every setting on every port until the reader answers on COM4
// at index 9.
TEST_F(ScanTest, FullSearchWithoutLockFindsTheReaderOnCom4AtIndex9) {
  w.form.chkLock.SetChecked(false);
  Scan();
  const TfrmModule& f = w.form;
  EXPECT_EQ(f.conn.nComPort, 4);
  EXPECT_EQ(f.conn.strComSetting, "57600,e,8,1");
  EXPECT_EQ(f.conn.nBaudIndex, 9);
  EXPECT_TRUE(f.conn.bReaderReady);
  EXPECT_EQ(f.cmbBaudRate.ItemIndex(), 9);
  EXPECT_EQ(f.pnMsg.Caption(), "Get Reader Ok : #4");
  EXPECT_EQ(f.pnSerial.Caption(), "S/N : 1234ABCD");
  EXPECT_EQ(f.pnVersion.Caption(), "VER : 03.60-01");
  EXPECT_EQ(f.pnID.Caption(), "01");
  EXPECT_EQ(f.cmbMode.ItemIndex(), 0);
  EXPECT_EQ(f.cmbRS485.ItemIndex(), 1);
  EXPECT_EQ(f.shComm.BrushColor(), clYellow);
  EXPECT_EQ(w.LastBeep().freq_hz, 1000u);
  EXPECT_FALSE(f.tmrBusy.Enabled());
  EXPECT_TRUE(f.Enabled());
  EXPECT_EQ(w.world.Cursor(), TCursor::crDefault);
  EXPECT_TRUE(w.ports.AllClosed());

  // COM1 and COM2 were tried at every setting in table order, COM3 not at all.
  const std::vector<std::string> all = testing::ExpectedSettingsTexts();
  // COM1 and COM2 open once per setting, in the table order ExpectedSettingsTexts gives.
  EXPECT_EQ(w.ports.Line(1).OpenedWith(), all);
  EXPECT_EQ(w.ports.Line(2).OpenedWith(), all);
  EXPECT_FALSE(EverShown("COM : #3"));
  EXPECT_TRUE(EverShown("COM : #2"));
  // COM4: settings 0..9 in the search, then the information read.
  ASSERT_EQ(w.ports.Line(4).OpenCount(), 11);
  EXPECT_EQ(w.ports.Line(4).OpenedWith()[9], "57600,e,8,1");
  // Only COM4 has a device, so these three commands are all the reader hears.
  EXPECT_EQ(w.Heard(), (std::vector<std::string>{"I00B", "I00V", "I00A"}));
  EXPECT_EQ(messages.front(), "Scan Reader ....");
  // The list follows the index under trial: every index on COM1 and COM2,
  // 0 again for the absent COM3, then 0..9 on COM4.
  std::vector<int> shown;
  // Consecutive repeats are collapsed, since an index can be set more than once per trial. COM2
  // ends at 13 and COM3 sets 0, which merges with COM4's 0, leaving 0..13, 0..13, 0..9.
  for (int index : combo)
    if (shown.empty() || shown.back() != index) shown.push_back(index);
  std::vector<int> expected;
  for (int last : {13, 13, 9})
    for (int i = 0; i <= last; ++i) expected.push_back(i);
  EXPECT_EQ(shown, expected);
}

// chkLock starts checked, so each port is opened only at index 5, where the reader does not
// listen.
TEST_F(ScanTest, LockTriesOnlyTheLockedSettingsOnEachPort) {
  Scan();  // the reader listens at index 9, Lock holds index 5
  EXPECT_EQ(w.form.pnMsg.Caption(), "Reader Not Find.");
  for (int port : {1, 2, 4})
    EXPECT_EQ(w.ports.Line(port).OpenedWith(), std::vector<std::string>{"19200,e,8,1"}) << port;
  for (int index : combo) EXPECT_EQ(index, 5);
  // COM4 is tried twice at the locked setting, and the two probes together write 16 bytes.
  EXPECT_EQ(w.ports.Line(4).Written().size(), 16u) << "two probes";
  EXPECT_FALSE(w.form.conn.bReaderReady);
  EXPECT_EQ(w.form.conn.nComPort, 0);
  EXPECT_EQ(w.form.shComm.BrushColor(), clRed);
  EXPECT_EQ(w.LastBeep().freq_hz, 300u);
  // A failed search puts the serial panel back to its placeholder.
  EXPECT_EQ(w.form.pnSerial.Caption(), "S/N : ________");
}

// A second scan after a success re-checks the known port first and never reaches the search.
TEST_F(ScanTest, QuickRecheckFindsTheReaderWithoutASearch) {
  w.form.chkLock.SetChecked(false);
  Scan();
  ASSERT_TRUE(w.form.conn.bReaderReady);
  const int opens_before = w.ports.OpenCount();
  messages.clear();
  Scan();
  // Two opens: one for the re-check and one for the information read.
  EXPECT_EQ(w.ports.OpenCount(), opens_before + 2) << "re-check and information read only";
  EXPECT_EQ(w.ports.Line(4).OpenedWith().back(), "57600,e,8,1");
  EXPECT_EQ(messages,
            (std::vector<std::string>{"Scan Reader ....", "COM : #4", "Get Reader Ok : #4"}));
  EXPECT_TRUE(w.form.conn.bReaderReady);
}

// The quick re-check: up to three probes back to back, a reply counting
// only at 16 bytes; when none counts, the full search runs.
TEST_F(ScanTest, QuickRecheckProbesThreeTimesThenFallsThroughToTheSearch) {
  // failing_probes is how many I00B exchanges fail from the first; two failures leave the third
  // probe answered, three leave none.
  const struct {
    const char* name;
    Fault::Kind kind;
    int failing_probes;
    bool searched;
  } cases[] = {
      {"third probe answered", Fault::Kind::NoReply, 2, false},
      {"no probe answered", Fault::Kind::NoReply, 3, true},
      {"replies of 17 bytes", Fault::Kind::WrongLength, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh world per case, since each case scans twice and changes the fault setup.
    ReaderWorld r(4, 9);
    // COM1 is attached so a search shows up as new opens on it.
    r.ports.Attach(1, nullptr);
    r.form.chkLock.SetChecked(false);
    r.form.btnScan.UserClick();
    ASSERT_TRUE(r.form.conn.bReaderReady);
    // Clearing the trace leaves Heard with only the second scan's commands.
    r.reader.trace.clear();
    r.Fault(c.kind, "I00B", 0, c.failing_probes);
    const int com1_opens = r.ports.Line(1).OpenCount();
    r.form.btnScan.UserClick();
    EXPECT_EQ(r.ports.Line(1).OpenCount() > com1_opens, c.searched);
    // Three failed re-check probes plus the search's first probe at index 9 give 4; otherwise two
    // failed probes and one answered give 3.
    const size_t probes = c.searched ? 4 : 3;  // the search's first probe at index 9 counts
    EXPECT_EQ(r.Heard(), (std::vector<std::string>(probes, "I00B")) + "I00V" + "I00A");
    EXPECT_EQ(r.form.pnMsg.Caption(), "Get Reader Ok : #4");
  }
}

TEST_F(ScanTest, APortThatCannotBeOpenedForTheInformationReadIsReported) {
  w.form.chkLock.SetChecked(false);
  // Another program takes COM4 between the search and the information read.
  w.form.pnSerial.OnChanged = [this](TControl&) {
    // The serial caption leaves its placeholder once the probe reply is decoded, so COM4 is held
    // from then on and only I00B is heard.
    if (w.form.pnSerial.Caption() != "S/N : ________") w.ports.Line(4).state = SimLine::State::Held;
  };
  Scan();
  EXPECT_EQ(w.form.pnMsg.Caption(), "Get Reader Info Error : #4");
  EXPECT_EQ(w.Heard(), std::vector<std::string>{"I00B"});
  EXPECT_EQ(w.form.shComm.BrushColor(), clRed);
  EXPECT_EQ(w.LastBeep().freq_hz, 300u);
  EXPECT_FALSE(w.form.conn.bReaderReady);
  EXPECT_TRUE(w.ports.AllClosed());
}

// The version is read and shown, but a missing mode reply still fails the information read.
TEST_F(ScanTest, ReaderAnsweringVersionButNotModeIsNotReady) {
  w.form.chkLock.SetChecked(false);
  w.Fault(Fault::Kind::NoReply, "I00A");
  Scan();
  EXPECT_EQ(w.form.pnMsg.Caption(), "Get Reader Info Error : #4");
  EXPECT_EQ(w.form.pnVersion.Caption(), "VER : 03.60-01");
  EXPECT_FALSE(w.form.conn.bReaderReady);
  // The port from the search stays in conn even though the reader is not ready.
  EXPECT_EQ(w.form.conn.nComPort, 4) << "the search result stays";
  EXPECT_EQ(w.Heard(), (std::vector<std::string>{"I00B", "I00V", "I00A"}));
  EXPECT_EQ(w.form.shComm.BrushColor(), clRed);
  EXPECT_EQ(w.LastBeep().freq_hz, 300u);
  // And the other operations still refuse.
  w.form.btnAdd.UserClick();
  EXPECT_EQ(w.form.pnMsg.Caption(), "Start Scan Reader.");
}

// An unanswered version request is sent twice, each after a 100 ms pause, and then the read fails.
TEST_F(ScanTest, VersionTriedTwiceAfter100msEachThenGivenUp) {
  w.form.chkLock.SetChecked(false);
  w.Fault(Fault::Kind::NoReply, "I00V");
  Scan();
  EXPECT_EQ(w.Heard(), (std::vector<std::string>{"I00B", "I00V", "I00V"}));
  EXPECT_EQ(w.world.Pauses(100), (std::vector<uint32_t>{100, 100}));
  EXPECT_EQ(w.form.pnVersion.Caption(), "VER : __.__-__");
  EXPECT_EQ(w.form.pnMsg.Caption(), "Get Reader Info Error : #4");
}

// A 17-byte reply to the probe does not count, and after a failed search the list is left at index
// 5.
TEST_F(ScanTest, ProbeReplyOf17BytesIsNotAReader) {
  w.form.chkLock.SetChecked(false);
  w.Fault(Fault::Kind::WrongLength, "I00B");
  Scan();
  EXPECT_EQ(w.form.pnMsg.Caption(), "Reader Not Find.");
  EXPECT_EQ(w.form.cmbBaudRate.ItemIndex(), 5);
}

// A reply address of 0 reaches the panel as "00"; the bar clamps it to 1, but it already sits at
// 1, so no change event rewrites the panel.
TEST_F(ScanTest, AddressZeroShowsAsReceivedAndTheScrollBarClampsIt) {
  w.form.chkLock.SetChecked(false);
  w.reader.state.address = 0;
  Scan();
  EXPECT_EQ(w.form.pnID.Caption(), "00") << "the bar was at 1 already";
  EXPECT_EQ(w.form.sbID.Position(), 1);

  // With the bar at 5 the clamp moves it to 1, and its change handler rewrites pnID as "01".
  w.form.sbID.SetPosition(5);
  Scan();
  EXPECT_EQ(w.form.sbID.Position(), 1);
  EXPECT_EQ(w.form.pnID.Caption(), "01") << "the bar moved and rewrote the panel";
}

TEST_F(ScanTest, NothingFoundAfterASuccessKeepsTheStateForTheNextRecheck) {
  w.form.chkLock.SetChecked(false);
  Scan();
  w.ports.Line(4).state = SimLine::State::Absent;  // unplugged
  Scan();
  EXPECT_EQ(w.form.pnMsg.Caption(), "Reader Not Find.");
  EXPECT_EQ(w.form.cmbBaudRate.ItemIndex(), 5);
  // conn keeps the last found index and setting after a failed search, so the next scan re-checks
  // COM4 first.
  EXPECT_EQ(w.form.conn.nBaudIndex, 9);
  EXPECT_EQ(w.form.conn.strComSetting, "57600,e,8,1");
  EXPECT_FALSE(w.form.conn.bReaderReady);

  w.ports.Line(4).state = SimLine::State::Free;  // plugged back in
  const int com1_opens = w.ports.Line(1).OpenCount();
  messages.clear();
  Scan();
  // messages[1] is the COM4 report straight after the start message, and COM1 is never reopened.
  EXPECT_EQ(messages[1], "COM : #4") << "quick re-check first";
  EXPECT_EQ(w.ports.Line(1).OpenCount(), com1_opens);
  EXPECT_TRUE(w.form.conn.bReaderReady);
}

// Names a test instance and the command whose reply carries non-decimal digits.
struct DigitCase {
  const char* name;
  std::string command;
};

class NonDecimalField : public ScanTest, public ::testing::WithParamInterface<DigitCase> {};

// A reply with non-decimal digits raises exactly one conversion error, and the scan still closes
// the ports, stops the busy timer, re-enables the form and restores the cursor.
TEST_P(NonDecimalField, RaisesTheConversionErrorAndLeavesNothingHalfDone) {
  w.form.chkLock.SetChecked(false);
  w.Fault(Fault::Kind::BadDigits, GetParam().command);
  Scan();
  ASSERT_EQ(w.world.Exceptions().size(), 1u);
  EXPECT_NE(w.world.Exceptions()[0].find("is not a valid integer value"), std::string::npos);
  EXPECT_TRUE(w.ports.AllClosed());
  EXPECT_FALSE(w.form.tmrBusy.Enabled());
  EXPECT_TRUE(w.form.Enabled());
  EXPECT_EQ(w.world.Cursor(), TCursor::crDefault);
  EXPECT_FALSE(w.form.conn.bReaderReady);
  EXPECT_EQ(w.form.shComm.BrushColor(), clRed);
}

// One instance for the address in the probe reply and one for the mode digits.
INSTANTIATE_TEST_SUITE_P(Scan, NonDecimalField,
                         ::testing::Values(DigitCase{"Address", "I00B"},
                                           DigitCase{"ModeDigits", "I00A"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The search runs on to COM16: a reader on a two-digit port is found there,
// every port before it tried, with its number in the report.
class ReaderOnAHighPort : public ::testing::TestWithParam<int> {};

// The port just below the reader is opened once at the locked setting with nothing answering, so
// the search must pass it before finding the reader.
TEST_P(ReaderOnAHighPort, IsFoundThere) {
  const int port = GetParam();
  ReaderWorld w(port);
  w.ports.Attach(port - 1, nullptr);  // opens, nothing answers
  w.form.btnScan.UserClick();
  EXPECT_EQ(w.form.pnMsg.Caption(), "Get Reader Ok : #" + std::to_string(port));
  EXPECT_EQ(w.form.conn.nComPort, port);
  EXPECT_TRUE(w.form.conn.bReaderReady);
  EXPECT_EQ(w.Heard(), (std::vector<std::string>{"I00B", "I00V", "I00A"}));
  EXPECT_EQ(w.ports.Line(port - 1).OpenedWith(), std::vector<std::string>{"19200,e,8,1"});
  EXPECT_TRUE(w.ports.AllClosed());
}

INSTANTIATE_TEST_SUITE_P(Scan, ReaderOnAHighPort, ::testing::Values(10, 13, 16),
                         [](const auto& info) { return "Com" + std::to_string(info.param); });

// The lamp changes more than ten times while the search waits; it ends yellow and is yellow at
// least once before the end.
TEST_F(ScanTest, BusyLampBlinksWhileTheSearchWaits) {
  std::vector<TColor> lamp;
  w.form.shComm.OnChanged = [&](TControl&) { lamp.push_back(w.form.shComm.BrushColor()); };
  w.form.chkLock.SetChecked(false);
  Scan();
  ASSERT_GT(lamp.size(), 10u);
  EXPECT_EQ(lamp.back(), clYellow);
  EXPECT_NE(std::find(lamp.begin(), lamp.end() - 1, clYellow), lamp.end() - 1)
      << "blinked yellow during the search";
}

}  // namespace
}  // namespace tolvex
