#pragma once
#include <windows.h>

#include <exception>
#include <functional>
#include <string>

namespace tolvex {

// No exception may leave a window procedure. Between DispatchMessage (or
// SendMessage) and the procedure lie user32's own frames, and the 32-bit
// build unwinds with DWARF-2 tables, which cannot pass them: an exception
// crossing them ends the program on the spot. Every window procedure runs
// its body through GuardWindowProc, which stops what escaped at the
// boundary and hands its text to the fault handler.

// Where the text of an escaped exception goes; the program points it at
// the application's error box. Without one, a message box of its own.
using WindowProcFaultHandler = std::function<void(const std::string& message)>;
void SetWindowProcFaultHandler(WindowProcFaultHandler handler);

// Reports an exception caught at the boundary of hwnd's procedure handling
// msg. A paint that failed is marked done, so that it does not come back at
// once; a fault raised while one is being reported is not shown again.
void ReportWindowProcFault(HWND hwnd, UINT msg, const std::string& message) noexcept;

// body() is the procedure's work; what it throws ends as a report, and the
// message as answered with 0.
template <typename Body>
LRESULT GuardWindowProc(HWND hwnd, UINT msg, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    ReportWindowProcFault(hwnd, msg, e.what());
  } catch (...) {
    ReportWindowProcFault(hwnd, msg, "an unknown error");
  }
  return 0;
}

}  // namespace tolvex
