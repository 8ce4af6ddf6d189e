// Clicks and keys made while an operation runs wait in the event queue: the
// operation blocks the window's thread in its pauses, exchanges and closing
// beep. When the window takes input again they must be gone, or an impatient
// double click runs the operation twice.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <string>

#include "platform/qt/qt_form_view.h"
#include "tests/qt/qt_test_app.h"
#include "tests/support/reader_fixture.h"

namespace tolvex {
namespace {

// When the second click and key are made: while the operation exchanges
// with the reader, or once its outcome is shown and its beep sounds.
enum class QueuedWhen { DuringExchange, DuringClosingBeep };

class QueuedInputTest : public ::testing::TestWithParam<QueuedWhen> {
 protected:
  static void SetUpTestSuite() { testing::EnsureQtApplication(); }

  // Queues a mouse click and a Space on the button, as the window system
  // does while the thread is busy; sent only by the event loop.
  void QueueClickAndKey(QPushButton* button) {
    const QPointF at = QRectF(button->rect()).center();
    const QPointF global = button->mapToGlobal(at);
    QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonPress, at, global,
                                                        Qt::LeftButton, Qt::LeftButton, {}));
    QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonRelease, at, global,
                                                        Qt::LeftButton, Qt::NoButton, {}));
    QCoreApplication::postEvent(button, new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, {}, " "));
    QCoreApplication::postEvent(button, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Space, {}, " "));
  }

  long SetIdRequests() const {
    const auto heard = world.Heard();
    return std::count_if(heard.begin(), heard.end(),
                         [](const std::string& c) { return c.rfind("I00C", 0) == 0; });
  }

  testing::ReaderWorld world;
  QtFormView view{world.form};
};

TEST_P(QueuedInputTest, RunsNothingOnceTheOperationHasEnded) {
  world.ScanFound();
  auto* button = qobject_cast<QPushButton*>(view.WidgetFor(world.form.btnID));
  ASSERT_NE(button, nullptr);
  bool queued = false;
  auto queue_once = [&] {
    if (queued) return;
    queued = true;
    QueueClickAndKey(button);
  };
  if (GetParam() == QueuedWhen::DuringExchange) {
    world.world.OnPump = queue_once;
  } else {
    // The outcome text is shown right before the closing beep.
    auto shown = world.form.pnMsg.OnChanged;
    world.form.pnMsg.OnChanged = [shown, queue_once](TControl& c) {
      shown(c);
      queue_once();
    };
  }

  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(queued);
  QCoreApplication::processEvents();
  EXPECT_EQ(world.form.pnMsg.Caption(), "Set Reader ID Ok.");
  EXPECT_EQ(SetIdRequests(), 1) << "input queued while the window was disabled ran again";

  // A click after the operation has ended runs as usual.
  queued = true;
  QTest::mouseClick(button, Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_EQ(SetIdRequests(), 2);
}

INSTANTIATE_TEST_SUITE_P(Queued, QueuedInputTest,
                         ::testing::Values(QueuedWhen::DuringExchange,
                                           QueuedWhen::DuringClosingBeep),
                         [](const ::testing::TestParamInfo<QueuedWhen>& info) {
                           return info.param == QueuedWhen::DuringExchange ? "DuringExchange"
                                                                           : "DuringClosingBeep";
                         });

}  // namespace
}  // namespace tolvex
