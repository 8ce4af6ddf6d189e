#include "platform/win32/window_proc_guard.h"

#include <utility>

namespace tolvex {
namespace {

WindowProcFaultHandler& Handler() {
  static WindowProcFaultHandler handler;
  return handler;
}

bool reporting = false;  // a report's message box is open

}  // namespace

void SetWindowProcFaultHandler(WindowProcFaultHandler handler) {
  Handler() = std::move(handler);
}

void ReportWindowProcFault(HWND hwnd, UINT msg, const std::string& message) noexcept {
  // Left invalid, the region would be painted (and fail) again at once.
  if (msg == WM_PAINT) ValidateRect(hwnd, nullptr);
  // The box runs a message loop of its own: a fault that repeats there
  // (a paint behind the box) would stack boxes without end.
  if (reporting) return;
  reporting = true;
  try {
    if (Handler())
      Handler()(message);
    else
      MessageBoxA(nullptr, message.c_str(), "tolvex", MB_OK | MB_ICONERROR | MB_TASKMODAL);
  } catch (...) {
    // The handler itself failed: nothing is left to report with.
  }
  reporting = false;
}

}  // namespace tolvex
