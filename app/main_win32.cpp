// Start-up on Windows: the application object, its title, the main window
// with its creation event, then the message loop until the window has been
// closed.
// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <cstdlib>
#include <exception>
#include <memory>
#include <sstream>
#include <string>

#include "app/start_up.h"
#include "app/window_trace.h"
#include "platform/platform.h"
#include "platform/win32/clock_win32.h"
#include "platform/win32/serial_win32.h"
#include "platform/win32/tone_win32.h"
#include "platform/win32/wall_clock_win32.h"
#include "platform/win32/win32_application.h"
#include "platform/win32/win32_form_view.h"
#include "platform/win32/win32_message_pump.h"
#include "platform/win32/win32_screen.h"
#include "platform/win32/win32_timer_host.h"
#include "platform/win32/window_proc_guard.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
  InitCommonControlsEx(&icc);

  // --trace FILE, read before any window exists; a window program has no
  // console, so a problem is told in a message box.
  tolvex::WindowOptions options;
  std::ostringstream problem;
  if (const auto status = tolvex::ReadWindowOptions(__argc, __argv, options, problem)) {
    MessageBoxA(nullptr, problem.str().c_str(), "tolvex-reader", MB_OK | MB_ICONERROR);
    return *status;
  }
  tolvex::Win32Application app;
  // An error stopped at a window procedure is shown as one that escaped a
  // handler.
  tolvex::SetWindowProcFaultHandler([&app](const std::string& m) { app.ShowException(m); });
  try {
    tolvex::MultimediaClock clock;  // 1 ms timer resolution for the program's life
    tolvex::Win32SerialPorts machine_ports;
    std::unique_ptr<tolvex::WindowTrace> trace;
    if (!options.trace_file.empty()) {
      // Windows' own 64-bit clock: the 32-bit build's system_clock runs out
      // in 2038.
      trace = std::make_unique<tolvex::WindowTrace>(machine_ports, clock, options.trace_file,
                                                    tolvex::WallClockMicros(), "tolvex-reader",
                                                    options.trace_templates);
      if (!trace->Ok()) {
        const std::string text = "cannot write the trace file " + options.trace_file;
        MessageBoxA(nullptr, text.c_str(), "tolvex-reader", MB_OK | MB_ICONERROR);
        return 2;
      }
    }
    tolvex::SerialPorts& ports = trace ? trace->ports() : machine_ports;
    tolvex::Win32Tone tone;
    tolvex::Win32MessagePump pump;
    tolvex::Win32Screen screen;
    // Declared before the window: its timers report to the host when freed.
    tolvex::Win32TimerHost timers;
    tolvex::Platform platform{clock, tone, pump, screen, app, ports, timers};

    tolvex::RunMainWindow(
        platform, app,
        [&](tolvex::TfrmModule& form) {
          auto view = std::make_unique<tolvex::Win32FormView>(form, screen);
          app.SetOwner(view->Window());
          pump.SetView(view.get());
          view->Show();
          return view;
        },
        [&] {
          pump.Run();
          pump.SetView(nullptr);
        });
  } catch (const std::exception& e) {
    app.ShowException(e.what());
  }
  tolvex::SetWindowProcFaultHandler(nullptr);
  return 0;
}
