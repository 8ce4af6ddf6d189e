/*
 * Tests the Qt backends: QtScreen's cursor override, TTimer through QtTimerHost, colour mapping by
 * ToQColor, and font mapping by ToQFont. A Qt application is ensured once for the suite before any
 * test builds Qt objects.
 */
#include <gtest/gtest.h>

#include <QCursor>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QTest>

#include "platform/controls.h"
#include "platform/qt/qt_look.h"
#include "platform/qt/qt_screen.h"
#include "platform/qt/qt_timer_host.h"
#include "tests/qt/qt_test_app.h"

namespace tolvex {
namespace {

class QtBackendsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::EnsureQtApplication(); }
};

TEST_F(QtBackendsTest, HourglassOverrideStaysBalanced) {
  // No override may exist beforehand, or the null checks below would not show what the screen did.
  ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
  {
    QtScreen screen;
    screen.SetCursor(TCursor::crHourGlass);
    screen.SetCursor(TCursor::crHourGlass);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    screen.SetCursor(TCursor::crDefault);
    // Two hourglass sets are undone by a single restore, so the screen does not stack one override
    // per set.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "one restore undoes both sets";
    screen.SetCursor(TCursor::crDefault);
    // A restore with no override in place must do nothing; the hourglass set after it is left for
    // the destructor to release.
    screen.SetCursor(TCursor::crHourGlass);
  }
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "released when the screen goes";
}

TEST_F(QtBackendsTest, TimerRunsExactlyWhileEnabled) {
  QtTimerHost host;
  {
    TTimer timer(host, "tmr");
    EXPECT_FALSE(host.IsRunning(timer));
    timer.SetInterval(200);
    // Changing the interval of a stopped timer keeps it stopped, while changing it on a running
    // one (300 below) keeps it running.
    EXPECT_FALSE(host.IsRunning(timer)) << "a new interval does not start a stopped timer";
    timer.SetEnabled(true);
    EXPECT_TRUE(host.IsRunning(timer));
    timer.SetInterval(300);
    EXPECT_TRUE(host.IsRunning(timer));
    timer.SetEnabled(false);
    EXPECT_FALSE(host.IsRunning(timer));
    timer.SetEnabled(true);
  }
  // The TTimer is gone with its QTimer still running: nothing may fire into
  // freed memory (the sanitizer build catches it). Serve events until well
  // past the 300 ms interval, so a timer left running would have fired.
  QTest::qWait(450);
}

TEST_F(QtBackendsTest, ColoursMapToRgbOrThePalette) {
  // Each role holds a distinct made-up colour, so a system colour can only match through the
  // palette it was given.
  QPalette palette;
  palette.setColor(QPalette::Button, QColor(1, 2, 3));
  palette.setColor(QPalette::Highlight, QColor(4, 5, 6));
  palette.setColor(QPalette::Base, QColor(7, 8, 9));
  struct Case {
    TColor color;
    QColor expected;
  };
  // 0x123456 is expected as red 0x12, green 0x34, blue 0x56. clActiveCaption is expected as 00 54
  // E3, which none of the three set roles holds.
  const Case cases[] = {
      {clRed, QColor(255, 0, 0)},   {clYellow, QColor(255, 255, 0)},
      {clNavy, QColor(0, 0, 128)},  {0x123456, QColor(0x12, 0x34, 0x56)},
      {clBtnFace, QColor(1, 2, 3)}, {clHighlight, QColor(4, 5, 6)},
      {clWindow, QColor(7, 8, 9)},  {clActiveCaption, QColor(0x00, 0x54, 0xE3)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ToQColor(c.color, palette), c.expected) << std::hex << c.color;
}

TEST_F(QtBackendsTest, FontsKeepSizeAndWeightOnAnInstalledFamily) {
  const TFont fonts[] = {{"MS Sans Serif", 16, true, clYellow},
                         {"Microsoft Sans Serif", 11, false, clWhite},
                         {"MS Sans Serif", 13, false, clWindowText}};
  for (const TFont& f : fonts) {
    const QFont q = ToQFont(f);
    EXPECT_EQ(q.pixelSize(), f.height_px) << f.name;
    EXPECT_EQ(q.bold(), f.bold) << f.name;
    // The named families need not be installed; the mapping must land on a family the font
    // database knows, keeping pixel size and boldness.
    EXPECT_TRUE(QFontDatabase::hasFamily(q.family()))
        << f.name << " -> " << q.family().toStdString();
  }
}

}  // namespace
}  // namespace tolvex
