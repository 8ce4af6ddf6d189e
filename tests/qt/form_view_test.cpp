/*
 * Drives the Qt view of the main form over a simulated application world and checks that the
 * TfrmModule model and its widgets agree. The checks cover geometry, starting contents, tab order,
 * caption rendering, model-to-widget updates and operator input. The fixture builds an AppWorld,
 * takes its form and constructs a QtFormView over it; each test reaches widgets through WidgetFor
 * and casts them to the Qt class it expects. Changes flow both ways: model setters must show in
 * the widgets, and QTest clicks and keys on widgets must reach the model except while the form is
 * disabled.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <map>
#include <string>
#include <vector>

#include "platform/qt/qt_caption_widget.h"
#include "platform/qt/qt_form_view.h"
#include "platform/qt/qt_shape_widget.h"
#include "platform/qt/qt_text.h"
#include "tests/qt/qt_test_app.h"
#include "tests/support/app_fixture.h"
#include "tests/support/expected_tab_order.h"

namespace tolvex {
namespace {

// The real main window in a simulated world, shown through the Qt view.
class FormViewTest : public ::testing::Test {
 protected:
  // Widgets can only be built once a QApplication exists; this runs before any fixture instance,
  // so the view constructed in each test always has one.
  static void SetUpTestSuite() { testing::EnsureQtApplication(); }

  // dynamic_cast yields null when the widget is not a W; the EXPECT records a non-fatal failure
  // naming the control and the pointer is returned either way.
  template <class W>
  W* Widget(const TControl& control) {
    W* w = dynamic_cast<W*>(view.WidgetFor(control));
    EXPECT_NE(w, nullptr) << control.Name();
    return w;
  }
  // Reads the text the caption widget displays after mnemonic processing, which can differ from
  // the model's raw caption.
  QString Shown(const TPanel& panel) { return Widget<QtCaptionWidget>(panel)->Shown().text; }
  // Maps the widget's origin into window coordinates so that children of panels compare against
  // absolute rectangles, just like top-level controls.
  QRect InWindow(const TControl& control) {
    QWidget* w = view.WidgetFor(control);
    return QRect(w->mapTo(&view.Window(), QPoint(0, 0)), w->size());
  }

  // Declaration order is initialisation order: app must exist before form binds to app.form, and
  // form before the view is built over it.
  testing::AppWorld app;
  TfrmModule& form = app.form;
  QtFormView view{form};
};

// The window must keep exactly 641x470, with no close or maximise button, and only the Exit button
// may close it.
TEST_F(FormViewTest, WindowIsFixedSizeAndClosesOnlyThroughExit) {
  QWidget& window = view.Window();
  EXPECT_EQ(window.size(), QSize(641, 470));
  EXPECT_EQ(window.minimumSize(), QSize(641, 470));
  EXPECT_EQ(window.maximumSize(), QSize(641, 470));
  EXPECT_EQ(window.windowTitle(), "VORIM TOLVEX Reader Protocol Sample V3.60");
  const Qt::WindowFlags flags = window.windowFlags();
  EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(window.windowIcon().isNull()) << "the icon picture is missing from the resources";

  view.Show();
  const QImage shot = window.grab().toImage();
  // grab() returns physical pixels, so the logical size is scaled by the device pixel ratio; at
  // ratio 2 the image is 1282x940.
  EXPECT_EQ(shot.size(), QSize(641, 470) * shot.devicePixelRatio());
  // TOLVEX_TEST_OUTPUT_DIR is a string macro pasted before the literal, so the screenshot lands in
  // the build's test output directory.
  EXPECT_TRUE(shot.save(QStringLiteral(TOLVEX_TEST_OUTPUT_DIR "/qt_view_window.png")));

  // A close request from outside must be ignored: the window stays visible and the model is not
  // marked closed.
  window.close();  // the window manager's close
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(form.Closed());

  QTest::mouseClick(Widget<QPushButton>(form.btnExit), Qt::LeftButton);
  EXPECT_TRUE(form.Closed());
  EXPECT_FALSE(window.isVisible());
}

// Checks placement in window coordinates for a sample of controls, then size and position against
// the model for every control.
TEST_F(FormViewTest, WidgetsSitWhereTheControlsAre) {
  struct Case {
    const TControl& control;
    QRect rect;  // in window coordinates
  };
  // shComm's rectangle adds the panel origin, the client-area offset and its own left: 8 + 2 + 310
  // gives x = 320, and 4 + 2 + 8 gives y = 14.
  const Case cases[] = {
      {form.pnMsg, {8, 4, 345, 40}},
      // Inside the message panel, counted from its client area.
      {form.shComm, {8 + 2 + 310, 4 + 2 + 8, 23, 20}},
      {form.btnScan, {8, 78, 345, 33}},
      {form.cmbBaudRate, {184, 192, 171, 28}},
      {form.btnSetFingerID, {359, 230, 274, 33}},
      {form.edF3, {360, 336, 273, 21}},
      {form.sbFingerNo, {528, 19, 105, 23}},
      {form.pnVORIM, {8, 445, 625, 21}},
  };
  for (const Case& c : cases) EXPECT_EQ(InWindow(c.control), c.rect) << c.control.Name();
  // Sizes are compared for every control, positions only for controls without a parent, because a
  // child widget's pos() is relative to its parent widget.
  for (TControl* c : form.Controls()) {
    EXPECT_EQ(view.WidgetFor(*c)->size(), QSize(c->width, c->height)) << c->Name();
    if (!c->parent) {
      EXPECT_EQ(view.WidgetFor(*c)->pos(), QPoint(c->left, c->top)) << c->Name();
    }
  }
  // The lamp must be a child of the message panel's widget, which is why its window position
  // includes the panel's offset.
  EXPECT_EQ(view.WidgetFor(form.shComm)->parentWidget(), view.WidgetFor(form.pnMsg));
}

TEST_F(FormViewTest, WidgetsStartWithTheDesignedContents) {
  auto* scan = Widget<QPushButton>(form.btnScan);
  EXPECT_EQ(scan->text(), "&Scan Reader");
  EXPECT_TRUE(scan->isDefault());
  EXPECT_FALSE(scan->icon().isNull()) << "the magnifier picture is missing";
  // Only buttons that name a picture need an icon; a button with an empty picture is not checked.
  for (const TButton* b : form.MonitoredButtons()) {
    if (!b->picture.empty()) {
      EXPECT_FALSE(Widget<QPushButton>(*b)->icon().isNull()) << b->Name();
    }
  }
  EXPECT_EQ(Shown(form.pnMsg), "Start Scan Reader");
  EXPECT_EQ(Widget<QtShapeWidget>(form.shComm)->BrushColor(), QColor(Qt::red));
  EXPECT_EQ(Widget<QtShapeWidget>(form.shComm)->GetForm(), QtShapeWidget::Form::Circle);
  EXPECT_EQ(Widget<QtShapeWidget>(form.shCard)->BrushColor(), QColor(Qt::white));
  EXPECT_EQ(Widget<QtShapeWidget>(form.shCard)->GetForm(), QtShapeWidget::Form::RoundRect);

  auto* baud = Widget<QComboBox>(form.cmbBaudRate);
  EXPECT_FALSE(baud->isEditable());
  // Fourteen baud entries, indexes 0 to 13, the same range the scan tests walk through.
  EXPECT_EQ(baud->count(), 14);
  EXPECT_EQ(baud->currentText(), "19200,e,8,1");
  EXPECT_EQ(Widget<QComboBox>(form.cmbRS485)->currentText(), "RS485 32");

  auto* id = Widget<QScrollBar>(form.sbID);
  EXPECT_EQ(id->minimum(), 1);
  EXPECT_EQ(id->maximum(), 99);
  EXPECT_EQ(id->value(), 1);
  EXPECT_EQ(id->singleStep(), 1);
  EXPECT_EQ(id->pageStep(), 10);
  EXPECT_EQ(Widget<QScrollBar>(form.sbFingerNo)->maximum(), 1000);

  // edCard starts with sixteen zeros, exactly its length limit.
  EXPECT_EQ(Widget<QLineEdit>(form.edCard)->text(), QString(16, '0'));
  EXPECT_EQ(Widget<QLineEdit>(form.edCard)->maxLength(), 16);
  EXPECT_EQ(Widget<QLineEdit>(form.edF1)->maxLength(), 256);
  EXPECT_TRUE(Widget<QCheckBox>(form.chkLock)->isChecked());
}

TEST_F(FormViewTest, TabVisitsTheControlsInTheDesignedOrderSkippingPanels) {
  std::map<QWidget*, std::string> names;
  // Mapping widgets to control names lets the walk ignore widgets in the focus chain that belong
  // to no model control.
  for (TControl* c : form.Controls()) names[view.WidgetFor(*c)] = c->Name();
  std::vector<std::string> visited;
  QWidget* const start = view.WidgetFor(form.btnScan);
  QWidget* w = start;
  // Walks nextInFocusChain from btnScan until it comes back round, keeping only control widgets
  // that accept tab focus, so panels drop out; the 100 cap ends a chain that never returns to the
  // start.
  do {
    if (names.count(w) && (w->focusPolicy() & Qt::TabFocus)) visited.push_back(names[w]);
    w = w->nextInFocusChain();
  } while (w != start && visited.size() < 100);
  EXPECT_EQ(visited, testing::kExpectedTabStops);
}

TEST_F(FormViewTest, PanelCaptionsArePlainTextWithUnderlinedMnemonics) {
  struct Case {
    std::string caption;
    QString shown;
    QList<int> underlined;
  };
  // An ampersand is removed and underlines the next shown character, a doubled ampersand shows
  // once and a trailing one stays; in "FingerPrint or &Card ID" the C lands at index 15. In the
  // second case the Q sits at index 3 and the l of "lt;" at index 9, since markup is shown
  // literally.
  const Case cases[] = {
      {"<b>x</b>", "<b>x</b>", {}},
      {"<i>&Q</i> &lt;", "<i>Q</i> lt;", {3, 9}},
      {"FingerPrint or &Card ID", "FingerPrint or Card ID", {15}},
      {"A && B", "A & B", {}},
      {"trailing&", "trailing&", {}},
      {"\xC4\xE9", QString::fromLatin1("\xC4\xE9"), {}},  // device bytes, one character each
  };
  for (const Case& c : cases) {
    form.pnCardID.SetCaption(c.caption);
    const MnemonicText& shown = Widget<QtCaptionWidget>(form.pnCardID)->Shown();
    EXPECT_EQ(shown.text, c.shown) << c.caption;
    EXPECT_EQ(shown.underlined, c.underlined) << c.caption;
  }
}

// Every setter must reach its widget without any event-loop turn in between.
TEST_F(FormViewTest, ModelChangesReachTheWidgets) {
  form.pnMsg.SetCaption("Add FingerPrint Ok.");
  form.shComm.SetBrushColor(clYellow);
  form.btnReadCard.SetCaption("&Cancel");
  form.btnAdd.SetEnabled(false);
  form.cmbMode.SetItemIndex(1);
  form.sbID.SetPosition(42);
  form.edCard.SetText("0123456789ABCDEF");
  form.chkLock.SetChecked(false);

  EXPECT_EQ(Shown(form.pnMsg), "Add FingerPrint Ok.");
  // The model colour clYellow must arrive as pure yellow, RGB 255, 255, 0.
  EXPECT_EQ(Widget<QtShapeWidget>(form.shComm)->BrushColor(), QColor(255, 255, 0));
  EXPECT_EQ(Widget<QPushButton>(form.btnReadCard)->text(), "&Cancel");
  EXPECT_FALSE(Widget<QPushButton>(form.btnAdd)->isEnabled());
  EXPECT_EQ(Widget<QComboBox>(form.cmbMode)->currentText(), "RS485");
  EXPECT_EQ(Widget<QScrollBar>(form.sbID)->value(), 42);
  // Moving sbID fires its change handler, which rewrites pnID; the widget must show whatever
  // caption the model now holds.
  EXPECT_EQ(Shown(form.pnID), ToQString(form.pnID.Caption())) << "written by the change event";
  EXPECT_EQ(Widget<QLineEdit>(form.edCard)->text(), "0123456789ABCDEF");
  EXPECT_FALSE(Widget<QCheckBox>(form.chkLock)->isChecked());

  // Disabling the form sets an inputBlocked property on the window instead of disabling each
  // widget, so the widgets keep their look and their own enabled state.
  form.SetEnabled(false);
  EXPECT_TRUE(view.Window().property("inputBlocked").toBool());
  EXPECT_TRUE(Widget<QPushButton>(form.btnScan)->isEnabled()) << "a disabled window keeps its look";
  form.SetEnabled(true);
  EXPECT_FALSE(view.Window().property("inputBlocked").toBool());
  EXPECT_FALSE(Widget<QPushButton>(form.btnAdd)->isEnabled()) << "its own state survives";
}

// A program write longer than the 256-character typing limit is shown in full, with the cursor at
// 0 so that the start is visible.
TEST_F(FormViewTest, ProgramWritesBeyondTheTypingLimitShowWhole) {
  const std::string block(300, 'A');
  form.edF1.SetText(block);
  EXPECT_EQ(Widget<QLineEdit>(form.edF1)->text(), ToQString(block));
  EXPECT_EQ(Widget<QLineEdit>(form.edF1)->cursorPosition(), 0) << "shows the start, as designed";
}

TEST_F(FormViewTest, OperatorInputReachesTheControls) {
  int adds = 0;
  form.btnAdd.OnClick = [&] { ++adds; };
  auto* add = Widget<QPushButton>(form.btnAdd);
  QTest::mouseClick(add, Qt::LeftButton);
  EXPECT_EQ(adds, 1);
  // From here on the form is disabled; the spy proves the click never even reaches the button as a
  // clicked signal.
  form.SetEnabled(false);
  // The model refuses input while the window is disabled; the view must not
  // even let it reach the widgets, or an edit would show what was refused.
  QSignalSpy add_clicks(add, &QPushButton::clicked);
  QTest::mouseClick(add, Qt::LeftButton);
  EXPECT_EQ(adds, 1) << "a disabled window takes no clicks";
  EXPECT_EQ(add_clicks.count(), 0);
  auto* card = Widget<QLineEdit>(form.edCard);
  const QString card_before = card->text();
  QTest::keyClicks(card, "12");
  EXPECT_EQ(card->text(), card_before) << "nor keys";
  form.SetEnabled(true);
  // With the form enabled again, the button's own disabled state must still block the click.
  form.btnAdd.SetEnabled(false);
  QTest::mouseClick(add, Qt::LeftButton);
  EXPECT_EQ(adds, 1) << "nor does a disabled button";

  // The arrows move by 1 the way they point, the page keys and the track by 10.
  auto* finger_no = Widget<QScrollBar>(form.sbFingerNo);
  // sbFingerNo starts at 1: Right gives 2, PageDown adds 10 for 12, Left gives 11 and a track
  // click adds 10 for 21.
  QTest::keyClick(finger_no, Qt::Key_Right);
  EXPECT_EQ(form.sbFingerNo.Position(), 2);
  QTest::keyClick(finger_no, Qt::Key_PageDown);
  EXPECT_EQ(form.sbFingerNo.Position(), 12);
  QTest::keyClick(finger_no, Qt::Key_Left);
  EXPECT_EQ(form.sbFingerNo.Position(), 11);
  finger_no->triggerAction(QAbstractSlider::SliderPageStepAdd);  // a click on the track
  EXPECT_EQ(form.sbFingerNo.Position(), 21);
  // Each position change rewrites pnFingerNo through its change handler, and the widget follows.
  EXPECT_EQ(Shown(form.pnFingerNo), ToQString(form.pnFingerNo.Caption()));

  // Down moves the combo box from index 0 to 1, and the model's index follows.
  QTest::keyClick(Widget<QComboBox>(form.cmbWiegand), Qt::Key_Down);
  EXPECT_EQ(form.cmbWiegand.ItemIndex(), 1);

  // Selecting all first makes the typed text replace the sixteen zeros instead of being added to
  // them.
  card->selectAll();
  QTest::keyClicks(card, "12AB");
  EXPECT_EQ(form.edCard.Text(), "12AB");

  QTest::mouseClick(Widget<QCheckBox>(form.chkLock), Qt::LeftButton, Qt::KeyboardModifiers(),
                    QPoint(8, 12));
  EXPECT_FALSE(form.chkLock.Checked());
}

// Backspace turns the 300 characters into 299, the model clips that to 256, and the widget is
// rewritten with the clipped value; typing one more keeps it at 256.
TEST_F(FormViewTest, OperatorEditsThatTheControlClipsAreShownClipped) {
  form.edF1.SetText(std::string(300, '1'));
  auto* f1 = Widget<QLineEdit>(form.edF1);
  f1->end(false);
  QTest::keyClick(f1, Qt::Key_Backspace);
  EXPECT_EQ(form.edF1.Text(), std::string(256, '1'));
  EXPECT_EQ(f1->text(), QString(256, '1'));
  QTest::keyClicks(f1, "2");
  EXPECT_EQ(form.edF1.Text().size(), 256u) << "at most 256 typed characters";

  auto* f2 = Widget<QLineEdit>(form.edF2);
  f2->end(false);
  QTest::keyClicks(f2, "23");
  // edF2 starts with 255 zeros and has no limit, so two typed characters make 257.
  EXPECT_EQ(form.edF2.Text(), std::string(255, '0') + "23") << "no limit on edF2";
}

// Enter in the line edit, combo box, scroll bar or check box clicks the default button, four scans
// in all; Enter on a focused button clicks that button instead.
TEST_F(FormViewTest, EnterClicksTheDefaultButtonUnlessAButtonHasTheFocus) {
  int scans = 0, adds = 0;
  form.btnScan.OnClick = [&] { ++scans; };
  form.btnAdd.OnClick = [&] { ++adds; };
  QTest::keyClick(Widget<QLineEdit>(form.edCard), Qt::Key_Return);
  // The keypad Enter counts the same as Return.
  QTest::keyClick(Widget<QComboBox>(form.cmbMode), Qt::Key_Enter);
  QTest::keyClick(Widget<QScrollBar>(form.sbID), Qt::Key_Return);
  QTest::keyClick(Widget<QCheckBox>(form.chkLock), Qt::Key_Return);
  EXPECT_EQ(scans, 4);
  QTest::keyClick(Widget<QPushButton>(form.btnAdd), Qt::Key_Return);
  EXPECT_EQ(adds, 1);
  EXPECT_EQ(scans, 4);

  // Once the form is disabled, Enter no longer reaches the default button.
  form.SetEnabled(false);
  QTest::keyClick(Widget<QLineEdit>(form.edCard), Qt::Key_Return);
  EXPECT_EQ(scans, 4);
}

TEST_F(FormViewTest, AltAcceleratorsClickTheFirstButtonThatClaimsTheirLetter) {
  std::vector<std::string> clicked;
  // Every button records its own name when clicked, so a press shows exactly which buttons fired
  // and in what order.
  for (TControl* c : form.Controls())
    if (c->ControlKind() == TControl::Kind::Button)
      static_cast<TButton*>(c)->OnClick = [&clicked, c] { clicked.push_back(c->Name()); };
  view.Show();
  view.Window().activateWindow();
  // Alt accelerators need an active window; the test stops here if activation fails.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&view.Window()));
  // Sends Alt+key to edCard and returns the names clicked; if a click arrives, one more event pass
  // catches any second click queued with it.
  auto press = [&](Qt::Key key) {
    clicked.clear();
    QTest::keyClick(Widget<QLineEdit>(form.edCard), key, Qt::AltModifier);
    // The button shows itself pressed, then clicks: wait for the click, or a
    // second at most where no button has the letter.
    if (QTest::qWaitFor([&] { return !clicked.empty(); }, 1000))
      QCoreApplication::processEvents();  // a second click would have come with the first
    return clicked;
  };
  using Names = std::vector<std::string>;
  const struct {
    Qt::Key key;
    Names clicks;
  } cases[] = {
      {Qt::Key_S, {"btnScan"}},
      // "Set Reader &ID" and "Read &ID (...)" share I: the earlier button has it.
      {Qt::Key_I, {"btnID"}},
      {Qt::Key_B, {"btnBaudRate"}},
      {Qt::Key_M, {"btnMode"}},
      {Qt::Key_C, {}},           // only the card panel marks C, and a panel takes no click
      {Qt::Key_E, {"btnExit"}},  // last: it closes the window
  };
  // With the first claimant disabled, the next one has the letter.
  form.btnID.SetEnabled(false);
  EXPECT_EQ(press(Qt::Key_I), Names{"btnReadCard"});
  form.btnID.SetEnabled(true);
  for (const auto& c : cases) EXPECT_EQ(press(c.key), c.clicks) << int(c.key);
}

TEST_F(FormViewTest, AClickRunsTheOperationAndTheWidgetsShowItsOutcome) {
  // Before a scan every operation is refused: red lamp, the refusal text,
  // the low beep, and the window is enabled again afterwards.
  form.shComm.SetBrushColor(clYellow);
  // No scan has run, so the Delete operation must be refused.
  QTest::mouseClick(Widget<QPushButton>(form.btnDel), Qt::LeftButton);
  EXPECT_EQ(Shown(form.pnMsg), "Start Scan Reader.");
  EXPECT_EQ(Widget<QtShapeWidget>(form.shComm)->BrushColor(), QColor(Qt::red));
  // ASSERT rather than EXPECT, so the index below is never read from an empty list.
  ASSERT_EQ(app.world.Beeps().size(), 1u);
  // The refusal beep is the low 300 Hz tone.
  EXPECT_EQ(app.world.Beeps()[0].freq_hz, 300u);
  // The window is unblocked again once the refused operation has finished.
  EXPECT_FALSE(view.Window().property("inputBlocked").toBool());
}

}  // namespace
}  // namespace tolvex
