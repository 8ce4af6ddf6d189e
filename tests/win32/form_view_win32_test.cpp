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
#include <vector>

#include "platform/win32/win32_form_view.h"
#include "platform/win32/win32_message_pump.h"
#include "platform/win32/win32_screen.h"
#include "tests/support/expected_tab_order.h"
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

// Records the WM_SYSCOMMAND messages that reach the window, sent or posted
// (the system's own key handling posts Alt+F4's), on their way to the
// view's window procedure.
class SysCommandRecorder {
 public:
  explicit SysCommandRecorder(HWND hwnd) : hwnd_(hwnd) {
    current_ = this;
    old_ = WNDPROC(SetWindowLongPtrA(hwnd, GWLP_WNDPROC, LONG_PTR(Record)));
  }
  ~SysCommandRecorder() {
    SetWindowLongPtrA(hwnd_, GWLP_WNDPROC, LONG_PTR(old_));
    current_ = nullptr;
  }
  std::vector<WPARAM> commands;

 private:
  static LRESULT CALLBACK Record(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_SYSCOMMAND) current_->commands.push_back(wp & 0xFFF0);
    return CallWindowProcA(current_->old_, hwnd, msg, wp, lp);
  }
  static inline SysCommandRecorder* current_ = nullptr;
  HWND hwnd_;
  WNDPROC old_ = nullptr;
};

TEST_F(Win32ViewTest, TheTitleBarTheWindowMenuAndAltF4DoNotClose) {
  // The window menu offers no Close, which also greys the close box.
  HMENU menu = GetSystemMenu(view.Window(), FALSE);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND), UINT(-1)) << "Close is in the window menu";
  // Alt+F4 as the system turns it into a close request: refused.
  SysCommandRecorder recorder(view.Window());
  SendMessageA(view.Window(), WM_SYSKEYDOWN, VK_F4, 0x203E0001);  // Alt held
  SendMessageA(view.Window(), WM_SYSCOMMAND, SC_CLOSE, 0);       // the menu's or the box's
  pump.ProcessMessages();
  EXPECT_EQ(std::count(recorder.commands.begin(), recorder.commands.end(), WPARAM(SC_CLOSE)), 2)
      << "Alt+F4 did not reach the window as a close request";
  EXPECT_FALSE(w.form.Closed());
  EXPECT_TRUE(IsWindow(view.Window()));
}

TEST_F(Win32ViewTest, TabVisitsTheControlsInTheDesignedOrder) {
  std::vector<std::string> visited;
  HWND start = Child(w.form.btnScan);
  SetFocus(start);
  ASSERT_EQ(GetFocus(), start);
  for (HWND h = start; visited.size() < 100;) {
    const auto& controls = w.form.Controls();
    std::string name = "?";
    for (size_t i = 0; i < controls.size(); ++i)
      if (view.ControlWindow(i) == h) name = controls[i]->Name();
    visited.push_back(name);
    // Tab as typed: through the view's dialog keys.
    PostMessageA(h, WM_KEYDOWN, VK_TAB, 0x000F0001);
    PostMessageA(h, WM_KEYUP, VK_TAB, 0xC00F0001);
    pump.ProcessMessages();
    h = GetFocus();
    if (h == start) break;
  }
  EXPECT_EQ(visited, testing::kExpectedTabStops);
}

// Typing stops at an edit's limit; a program write is not limited. A limit
// of 0: none.
struct TypingLimit {
  const char* name;
  TEdit TfrmModule::*edit;
  size_t limit;
};

class Win32EditLimit : public Win32ViewTest, public ::testing::WithParamInterface<TypingLimit> {};

TEST_P(Win32EditLimit, TypingStopsAtTheLimit) {
  const TypingLimit& c = GetParam();
  TEdit& edit = w.form.*c.edit;
  const size_t before = c.limit ? c.limit - 1 : 300;
  edit.SetText(std::string(before, '0'));
  HWND h = Child(edit);
  SendMessageA(h, EM_SETSEL, WPARAM(before), LPARAM(before));
  SendMessageA(h, WM_CHAR, 'A', 0x001E0001);
  SendMessageA(h, WM_CHAR, 'B', 0x00300001);
  pump.ProcessMessages();
  const std::string expected =
      c.limit ? std::string(before, '0') + "A" : std::string(before, '0') + "AB";
  EXPECT_EQ(edit.Text(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, Win32EditLimit,
    ::testing::Values(TypingLimit{"Card", &TfrmModule::edCard, 16},
                      TypingLimit{"F1", &TfrmModule::edF1, 256},
                      TypingLimit{"F2", &TfrmModule::edF2, 0},
                      TypingLimit{"F3", &TfrmModule::edF3, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Win32ViewTest, ADisabledWindowTakesNoInput) {
  int adds = 0;
  w.form.btnAdd.OnClick = [&] { ++adds; };
  const std::string card = w.form.edCard.Text();
  w.form.SetEnabled(false);
  EXPECT_FALSE(IsWindowEnabled(view.Window())) << "the system would still deliver input";
  // What got queued for it meanwhile does not run once it takes input again.
  HWND add = Child(w.form.btnAdd), ed = Child(w.form.edCard);
  PostMessageA(add, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  PostMessageA(add, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  PostMessageA(ed, WM_CHAR, '1', 0x00020001);
  w.form.SetEnabled(true);
  EXPECT_TRUE(IsWindowEnabled(view.Window()));
  pump.ProcessMessages();
  EXPECT_EQ(adds, 0);
  EXPECT_EQ(w.form.edCard.Text(), card);
  // Enabled again, a click runs.
  SendMessageA(add, BM_CLICK, 0, 0);
  pump.ProcessMessages();
  EXPECT_EQ(adds, 1);
}

}  // namespace
}  // namespace tolvex
