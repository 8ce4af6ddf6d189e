// The Win32 view's own handling of operator input and of the window's life,
// under Wine in an X server: the real window and controls, the window logic
// in virtual time against the emulated reader. Posted mouse and key messages
// stand for input that waited in the queue while the thread was blocked.
// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "platform/win32/win32_form_view.h"
#include "platform/win32/win32_message_pump.h"
#include "platform/win32/win32_screen.h"
#include "tests/support/reader_fixture.h"

namespace tolvex {
namespace {

class Win32ViewTest : public ::testing::Test {
 protected:
  Win32ViewTest() {
    w.ScanFound();
    // Not shown: Wine under an X server without a window manager waits up
    // to 2 s for a shown window to go away again.
    pump.SetView(&view);
    pump.ProcessMessages();
  }
  ~Win32ViewTest() override { pump.SetView(nullptr); }

  HWND Child(const TControl& control) const {
    const auto& controls = w.form.Controls();
    return view.ControlWindow(
        size_t(std::find(controls.begin(), controls.end(), &control) - controls.begin()));
  }
  long SetIdRequests() const {
    const auto heard = w.Heard();
    return std::count_if(heard.begin(), heard.end(),
                         [](const std::string& c) { return c.rfind("I00C", 0) == 0; });
  }
  // Runs action once, from inside the next operation's message processing.
  void DuringTheOperation(std::function<void()> action) {
    w.world.OnPump = [this, action, done = false]() mutable {
      if (done) return;
      done = true;
      action();
    };
  }
  // A click on Set Reader ID as the button gets it from the mouse.
  void ClickSetId() { SendMessageA(Child(w.form.btnID), BM_CLICK, 0, 0); }

  testing::ReaderWorld w;
  Win32Screen screen;
  Win32FormView view{w.form, screen};
  Win32MessagePump pump;
};

TEST_F(Win32ViewTest, InputQueuedWhileAnOperationRunsIsDiscarded) {
  HWND id = Child(w.form.btnID);
  DuringTheOperation([id] {
    PostMessageA(id, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    PostMessageA(id, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    PostMessageA(id, WM_KEYDOWN, VK_SPACE, 0x00390001);
    PostMessageA(id, WM_KEYUP, VK_SPACE, 0xC0390001);
  });
  ClickSetId();
  pump.ProcessMessages();
  EXPECT_EQ(w.form.pnMsg.Caption(), "Set Reader ID Ok.");
  EXPECT_EQ(SetIdRequests(), 1) << "input queued while the window was disabled ran again";
  // Once the operation has ended, a click runs as usual.
  PostMessageA(id, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  PostMessageA(id, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  pump.ProcessMessages();
  EXPECT_EQ(SetIdRequests(), 2);
}

TEST_F(Win32ViewTest, CloseFromOutsideActsAsExitOnceTheOperationHasEnded) {
  // The close box and Alt+F4 stay refused.
  SendMessageA(view.Window(), WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_FALSE(w.form.Closed());

  bool closed_during = true;
  DuringTheOperation([&] {
    SendMessageA(view.Window(), WM_CLOSE, 0, 0);  // "End task"
    closed_during = w.form.Closed();
  });
  ClickSetId();
  EXPECT_FALSE(closed_during) << "the operation was cut off";
  EXPECT_EQ(w.form.pnMsg.Caption(), "Set Reader ID Ok.");
  EXPECT_TRUE(w.form.Closed());
  EXPECT_TRUE(w.ports.AllClosed());
}

TEST_F(Win32ViewTest, CloseFromOutsideWhileIdleExitsAtOnce) {
  SendMessageA(view.Window(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(w.form.Closed());
}

TEST_F(Win32ViewTest, ShutdownWaitsForTheOperationThenExits) {
  LRESULT answer = TRUE;
  DuringTheOperation([&] { answer = SendMessageA(view.Window(), WM_QUERYENDSESSION, 0, 0); });
  ClickSetId();
  EXPECT_EQ(answer, FALSE) << "Windows was not asked to wait";
  EXPECT_EQ(w.form.pnMsg.Caption(), "Set Reader ID Ok.");
  EXPECT_TRUE(w.form.Closed());
}

TEST_F(Win32ViewTest, ShutdownWhileIdleGoesAheadAndEndsAsExit) {
  EXPECT_EQ(SendMessageA(view.Window(), WM_QUERYENDSESSION, 0, 0), TRUE);
  EXPECT_FALSE(w.form.Closed());
  SendMessageA(view.Window(), WM_ENDSESSION, TRUE, 0);
  EXPECT_TRUE(w.form.Closed());
}

TEST_F(Win32ViewTest, TheFocusComesBackToTheControlThatHadIt) {
  HWND card = Child(w.form.edCard);
  SetFocus(card);
  ASSERT_EQ(GetFocus(), card);
  // Another window becomes active, then this one again.
  SendMessageA(view.Window(), WM_ACTIVATE, WA_INACTIVE, 0);
  SetFocus(nullptr);
  SendMessageA(view.Window(), WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_EQ(GetFocus(), card);
}

}  // namespace
}  // namespace tolvex
