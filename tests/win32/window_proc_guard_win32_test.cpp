// An error thrown by code that a window procedure runs (a click handler of
// the form, a timer's handler) must stop at the procedure: user32's frames
// lie between it and the message loop, and the 32-bit build cannot unwind
// through them. Under Wine, the real window and timer host; the messages go
// through DispatchMessage as the operator's would.
// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/win32/win32_form_view.h"
#include "platform/win32/win32_message_pump.h"
#include "platform/win32/win32_screen.h"
#include "platform/win32/win32_timer_host.h"
#include "platform/win32/window_proc_guard.h"
#include "tests/support/reader_fixture.h"

namespace tolvex {
namespace {

enum class Route { FormClick, Timer };

struct FaultCase {
  const char* name;
  Route route;
  std::function<void()> fail;  // what the handler throws
  const char* reported;        // the text the fault handler gets
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class WindowProcFaultTest : public ::testing::TestWithParam<FaultCase> {
 protected:
  WindowProcFaultTest() {
    SetWindowProcFaultHandler([this](const std::string& m) { reports.push_back(m); });
    w.ScanFound();
    pump.SetView(&view);
    pump.ProcessMessages();
  }
  ~WindowProcFaultTest() override {
    pump.SetView(nullptr);
    SetWindowProcFaultHandler(nullptr);
  }

  // A mouse click on Set Reader ID, queued as the system queues it.
  void PostClickOnSetId() {
    const auto& controls = w.form.Controls();
    size_t index = 0;
    while (controls[index] != &w.form.btnID) ++index;
    HWND button = view.ControlWindow(index);
    PostMessageA(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    PostMessageA(button, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  }
  // Dispatches until done() holds or 2 s have passed.
  bool PumpUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done() && std::chrono::steady_clock::now() < end) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
      pump.ProcessMessages();
    }
    return done();
  }

  testing::ReaderWorld w;
  Win32Screen screen;
  Win32FormView view{w.form, screen};
  Win32MessagePump pump;
  Win32TimerHost timers;
  TTimer timer{timers, "tmrFault"};
  std::vector<std::string> reports;
};

TEST_P(WindowProcFaultTest, IsCaughtAtTheProcedureReportedAndTheWindowGoesOn) {
  const FaultCase& c = GetParam();
  if (c.route == Route::FormClick) {
    w.form.btnID.OnClick = c.fail;
    PostClickOnSetId();
  } else {
    timer.OnTimer = c.fail;
    timer.SetInterval(1);
    timer.SetEnabled(true);
  }
  ASSERT_TRUE(PumpUntil([&] { return !reports.empty(); })) << "no fault reported";
  EXPECT_EQ(reports.front(), c.reported);

  if (c.route == Route::FormClick) {
    // The failed click left the window idle: an exit asked for from outside
    // acts at once, and the next click runs its handler.
    int clicks = 0;
    w.form.btnID.OnClick = [&] { ++clicks; };
    PostClickOnSetId();
    EXPECT_TRUE(PumpUntil([&] { return clicks == 1; })) << "the next click did not run";
    SendMessageA(view.Window(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(w.form.Closed()) << "the window still counts itself busy";
  } else {
    // The timer host still serves the timer.
    int ticks = 0;
    timer.OnTimer = [&] { ++ticks; };
    EXPECT_TRUE(PumpUntil([&] { return ticks > 0; })) << "the timer stopped";
    timer.SetEnabled(false);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, WindowProcFaultTest,
    ::testing::Values(
        FaultCase{"ClickThrowsAnError", Route::FormClick,
                  [] { throw std::runtime_error("the handler failed"); }, "the handler failed"},
        FaultCase{"ClickThrowsAnythingElse", Route::FormClick, [] { throw 42; },
                  "an unknown error"},
        FaultCase{"TimerThrowsAnError", Route::Timer,
                  [] { throw std::runtime_error("the timer failed"); }, "the timer failed"},
        FaultCase{"TimerThrowsAnythingElse", Route::Timer, [] { throw 42; }, "an unknown error"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvex
