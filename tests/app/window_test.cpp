/*
 * Tests the module window as it is built: its designed size, controls, captions and start values,
 * and the tab order. It also tests the limits of the edits and scroll bars, Enter and Exit, the
 * refusal every operation gives before a scan, and which button an Alt+letter reaches.
 */
#include <gtest/gtest.h>

#include "tests/support/app_fixture.h"
#include "tests/support/expected_settings.h"

namespace tolvex {
namespace {

TEST(Window, StartsWithItsDesignedContentsAndStartValues) {
  testing::AppWorld w;
  TfrmModule& f = w.form;
  EXPECT_EQ(f.caption, "VORIM TOLVEX Reader Protocol Sample V3.60");
  EXPECT_EQ(f.client_width, 641);
  EXPECT_EQ(f.client_height, 470);
  // Controls() leaves the two timers out.
  EXPECT_EQ(f.Controls().size(), 36u) << "38 controls, two of them timers";

  EXPECT_EQ(f.pnMsg.Caption(), "Start Scan Reader");
  EXPECT_EQ(f.shComm.BrushColor(), clRed);
  EXPECT_EQ(f.shCard.BrushColor(), clWhite);
  EXPECT_EQ(f.pnSerial.Caption(), "S/N : ________");
  EXPECT_EQ(f.pnVersion.Caption(), "VER : __.__-__");
  EXPECT_EQ(f.pnID.Caption(), "__");
  EXPECT_EQ(f.sbID.Position(), 1);
  EXPECT_EQ(f.pnFingerNo.Caption(), "000001");
  // The panel keeps its '&' in the caption; the Accelerators cases show that a panel claiming 'c'
  // reaches no button.
  EXPECT_EQ(f.pnCardID.Caption(), "FingerPrint or &Card ID");
  // The settings text shown at start is the same one conn holds below, at index 5.
  EXPECT_EQ(f.cmbBaudRate.Text(), "19200,e,8,1");
  EXPECT_EQ(f.cmbBaudRate.items, testing::ExpectedSettingsTexts());
  EXPECT_EQ(f.cmbMode.Text(), "Wiegand");
  EXPECT_EQ(f.cmbWiegand.Text(), "Wiegand 26");
  EXPECT_EQ(f.cmbRS485.Text(), "RS485 32");
  EXPECT_TRUE(f.chkLock.Checked());
  // The edits start filled with '0' to their designed lengths: 16 for the card, 255 for each of
  // the three fields.
  EXPECT_EQ(f.edCard.Text(), std::string(16, '0'));
  for (const TEdit* ed : {&f.edF1, &f.edF2, &f.edF3}) EXPECT_EQ(ed->Text(), std::string(255, '0'));
  EXPECT_FALSE(f.tmrBusy.Enabled());
  EXPECT_EQ(f.tmrBusy.Interval(), 200u);
  EXPECT_FALSE(f.tmrCard.Enabled());
  EXPECT_EQ(f.tmrCard.Interval(), 1000u);

  EXPECT_EQ(f.conn.nComPort, 0);
  EXPECT_EQ(f.conn.strComSetting, "19200,e,8,1");
  EXPECT_EQ(f.conn.nBaudIndex, 5);
  EXPECT_FALSE(f.conn.bReaderReady);
  EXPECT_FALSE(f.conn.bReading);
  // Every control starts enabled.
  for (TControl* c : f.Controls()) EXPECT_TRUE(c->Enabled()) << c->Name();
}

TEST(Window, TabOrderRunsThroughTheControlsAsDesigned) {
  testing::AppWorld w;
  // Thirty tab positions. A control with a negative tab_order has no position, and order.at throws
  // on a position of 30 or more.
  std::vector<std::string> order(30);
  for (TControl* c : w.form.Controls())
    if (c->tab_order >= 0) order.at(size_t(c->tab_order)) = c->Name();
  const std::vector<std::string> expected = {
      "btnScan",    "sbID",           "btnID",          "cmbBaudRate", "btnBaudRate",
      "cmbMode",    "cmbWiegand",     "cmbRS485",       "btnMode",     "btnReadCard",
      "pnSerial",   "pnVersion",      "btnExit",        "pnCardID",    "pnID",
      "pnMsg",      "pnVORIM",        "btnAdd",         "btnDel",      "btnGetTemplate",
      "sbFingerNo", "pnFingerNo",     "btnPutTemplate", "edF1",        "edF2",
      "edF3",       "btnSetFingerID", "btnGetFingerID", "edCard",      "chkLock"};
  EXPECT_EQ(order, expected);
}

TEST(Window, EditLimitsScrollRangesAndSteps) {
  testing::AppWorld w;
  TfrmModule& f = w.form;
  f.edF1.UserSetText(std::string(300, 'A'));
  // edF1 stops at 256 characters, edCard at 16, and edF2 takes all 600, so each edit has its own
  // limit.
  EXPECT_EQ(f.edF1.Text().size(), 256u);
  f.edCard.UserSetText("0123456789ABCDEF01");
  EXPECT_EQ(f.edCard.Text(), "0123456789ABCDEF");
  f.edF2.UserSetText(std::string(600, 'B'));
  EXPECT_EQ(f.edF2.Text().size(), 600u);

  f.sbID.UserSetPosition(150);
  // Positions past the range are clamped to 99, and pnID follows through the change handler.
  EXPECT_EQ(f.sbID.Position(), 99);
  EXPECT_EQ(f.pnID.Caption(), "99");
  f.sbFingerNo.UserSetPosition(1000);
  // Six zero-padded digits; position 0 is clamped up to 1.
  EXPECT_EQ(f.pnFingerNo.Caption(), "001000");
  f.sbFingerNo.UserSetPosition(0);
  EXPECT_EQ(f.pnFingerNo.Caption(), "000001");
  EXPECT_EQ(f.sbFingerNo.small_change, 1);
  EXPECT_EQ(f.sbFingerNo.large_change, 10);
}

TEST(Window, EnterClicksScanAndExitClosesOnce) {
  testing::AppWorld w;
  int closes = 0;
  w.form.OnClosed = [&] { ++closes; };
  w.form.UserEnter();  // runs a scan: nothing attached, so nothing is found
  EXPECT_EQ(w.form.pnMsg.Caption(), "Reader Not Find.");
  w.form.btnExit.UserClick();
  // A second click after closing does not close again, so OnClosed runs once.
  w.form.btnExit.UserClick();
  EXPECT_TRUE(w.form.Closed());
  EXPECT_EQ(closes, 1);
}

TEST(Window, EveryOperationRefusesBeforeAScanWithoutOpeningAPort) {
  testing::AppWorld w;
  TfrmModule& f = w.form;
  // COM1 exists but has no reader behind it, and the test checks it is never opened.
  w.ports.Attach(1, nullptr);
  for (TButton* b : {&f.btnID, &f.btnBaudRate, &f.btnMode, &f.btnAdd, &f.btnDel, &f.btnGetFingerID,
                     &f.btnSetFingerID, &f.btnGetTemplate, &f.btnPutTemplate}) {
    // Reset before each click so that an earlier refusal text cannot pass for a new one.
    f.pnMsg.SetCaption("before");
    b->UserClick();
    EXPECT_EQ(f.pnMsg.Caption(), "Start Scan Reader.") << b->Name();
    EXPECT_EQ(f.shComm.BrushColor(), clRed);
    EXPECT_EQ(w.LastBeep().freq_hz, 300u);
    EXPECT_TRUE(f.Enabled());
    EXPECT_EQ(w.world.Cursor(), TCursor::crDefault);
  }
  // Called directly rather than clicked; the factory operation must refuse the same way.
  f.btnFactoryClick();
  EXPECT_EQ(f.pnMsg.Caption(), "Start Scan Reader.");
  EXPECT_EQ(w.ports.OpenCount(), 0);
  // Nine clicked buttons plus the factory call make 10 error beeps, one each, and no port was
  // opened.
  EXPECT_EQ(w.world.Beeps().size(), 10u);
}

// Alt+letter at the form: the first button in creation order that claims the
// letter and takes input now. The Win32 view passes WM_SYSCHAR as typed, so a
// lower-case letter must reach the same button as the upper-case one.
struct AcceleratorCase {
  const char* name;
  char key;
  std::vector<std::string> disabled;  // buttons disabled first
  const char* target;                 // nullptr: no button takes the key
};

class Accelerators : public ::testing::TestWithParam<AcceleratorCase> {};

TEST_P(Accelerators, ReachTheFirstClaimantThatTakesInput) {
  const AcceleratorCase& c = GetParam();
  testing::AppWorld w;
  // Buttons are disabled by name before the lookup.
  for (const std::string& name : c.disabled) w.form.Find(name)->SetEnabled(false);
  // Only the lookup is tested; nothing is clicked.
  const TButton* got = w.form.AcceleratorTarget(c.key);
  EXPECT_EQ(got ? got->Name() : "(none)", c.target ? c.target : "(none)");
}

// "Set Reader &ID" (btnID) comes before "Read &ID (...)" (btnReadCard).
INSTANTIATE_TEST_SUITE_P(
    Form, Accelerators,
    ::testing::Values(
        AcceleratorCase{"Upper", 'S', {}, "btnScan"},
        AcceleratorCase{"LowerAsUpper", 's', {}, "btnScan"},
        AcceleratorCase{"SharedLetterGoesToTheEarlier", 'I', {}, "btnID"},
        AcceleratorCase{"EarlierDisabledGivesTheLater", 'I', {"btnID"}, "btnReadCard"},
        AcceleratorCase{"LowerWithEarlierDisabled", 'i', {"btnID"}, "btnReadCard"},
        AcceleratorCase{"AllClaimantsDisabled", 'I', {"btnID", "btnReadCard"}, nullptr},
        AcceleratorCase{"OnlyAPanelClaimsIt", 'c', {}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvex
