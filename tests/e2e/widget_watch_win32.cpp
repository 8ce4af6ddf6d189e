// Test-only window inspector of the Windows program, linked into
// tolvex-reader-e2e.exe beside app/main_win32.cpp. With
// TOLVEX_E2E_INSPECT=<path> set, it appends the same JSON lines as the Qt
// one (widget_watch.cpp): the designed place of every control, then the
// text each watched native control shows, and the window's enabled and
// drop-down state, whenever they change.
// It reads the native windows, found at their designed places, not the
// window model, so a view that fails to show a caption is caught.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/module.h"
#include "platform/sim/sim_serial.h"
#include "platform/sim/sim_world.h"
#include "platform/win32/win32_form_view.h"
#include "platform/win32/win32_look.h"
#include "platform/win32/window_proc_guard.h"

namespace tolvex::e2e {
namespace {

const char* const kWatched[] = {"pnMsg",    "pnSerial",   "pnVersion",   "pnID",
                                "pnCardID", "pnFingerNo", "edCard",      "edF1",
                                "edF2",     "edF3",       "cmbBaudRate", "btnReadCard"};

constexpr UINT kPollMs = 20;

struct Place {
  std::string name;
  RECT rect;  // relative to the parent control, or to the window's client area
  std::string parent;
};

std::vector<Place> DesignedPlaces() {
  SimWorld world;
  SimSerialPorts ports{world};
  Platform platform{world, world, world, world, world, ports, world};
  TfrmModule layout{platform};
  std::vector<Place> places;
  for (const TControl* c : layout.Controls()) {
    places.push_back({c->Name(), RECT{c->left, c->top, c->left + c->width, c->top + c->height},
                      c->parent ? c->parent->Name() : std::string()});
  }
  return places;
}

std::string Json(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\u%04x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

std::string WindowTextOf(HWND h) {
  const int n = GetWindowTextLengthA(h);
  std::string text(size_t(n) + 1, '\0');
  text.resize(size_t(GetWindowTextA(h, text.data(), n + 1)));
  return text;
}

// The text a control shows, mnemonic marks left out as they are when drawn.
std::string ShownText(HWND h) {
  char cls[64] = {};
  GetClassNameA(h, cls, sizeof(cls));
  if (lstrcmpiA(cls, "ComboBox") == 0) {
    const LRESULT sel = SendMessageA(h, CB_GETCURSEL, 0, 0);
    if (sel < 0) return "";
    std::string text(size_t(SendMessageA(h, CB_GETLBTEXTLEN, WPARAM(sel), 0)) + 1, '\0');
    SendMessageA(h, CB_GETLBTEXT, WPARAM(sel), LPARAM(text.data()));
    text.resize(text.size() - 1);
    return text;
  }
  if (lstrcmpiA(cls, "Edit") == 0) return WindowTextOf(h);
  return WithoutMnemonics(WindowTextOf(h));
}

class Inspector {
 public:
  explicit Inspector(const std::string& path) : file_(std::fopen(path.c_str(), "ab")) {
    if (file_) SetTimer(nullptr, 0, kPollMs, &Inspector::Tick);
  }

  static Inspector* instance;

 private:
  // Called from DispatchMessage, like a window procedure: nothing may
  // leave it by an exception.
  static void CALLBACK Tick(HWND hwnd, UINT msg, UINT_PTR, DWORD) {
    GuardWindowProc(hwnd, msg, []() -> LRESULT {
      if (instance) instance->Poll();
      return 0;
    });
  }

  // At the first tick, inside the program's message loop: the window model
  // used for the places needs the program's own start-up done.
  void WritePlaces() {
    places_ = DesignedPlaces();
    for (const Place& p : places_) {
      Write("{\"place\":" + Json(p.name) + ",\"rect\":[" + std::to_string(p.rect.left) + "," +
            std::to_string(p.rect.top) + "," + std::to_string(p.rect.right - p.rect.left) + "," +
            std::to_string(p.rect.bottom - p.rect.top) + "],\"parent\":" + Json(p.parent) + "}");
    }
  }

  void Write(const std::string& line) {
    std::fputs((line + "\n").c_str(), file_);
    std::fflush(file_);
  }

  static HWND MainWindow() {
    HWND w = nullptr;
    while ((w = FindWindowExA(nullptr, w, Win32FormView::WindowClassName(), nullptr))) {
      DWORD pid = 0;
      GetWindowThreadProcessId(w, &pid);
      if (pid == GetCurrentProcessId() && IsWindowVisible(w)) return w;
    }
    return nullptr;
  }

  HWND ControlAt(HWND window, const std::string& name) const {
    for (const Place& p : places_) {
      if (p.name != name || !p.parent.empty()) continue;
      for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        RECT r;
        GetWindowRect(child, &r);
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
        // A combo box's window reaches down over its dropped list.
        char cls[64] = {};
        GetClassNameA(child, cls, sizeof(cls));
        if (lstrcmpiA(cls, "ComboBox") == 0) {
          if (r.left == p.rect.left && r.top == p.rect.top && r.right == p.rect.right) return child;
          continue;
        }
        if (EqualRect(&r, &p.rect)) return child;
      }
    }
    return nullptr;
  }

  void Poll() {
    HWND window = MainWindow();
    if (!window) return;
    if (places_.empty()) WritePlaces();
    bool popup = false;
    for (HWND combo : combos_)
      if (SendMessageA(combo, CB_GETDROPPEDSTATE, 0, 0)) popup = true;
    const std::string state = std::string("{\"enabled\":") +
                              (IsWindowEnabled(window) ? "true" : "false") +
                              ",\"popup\":" + (popup ? "true" : "false") + "}";
    if (state != state_) {
      state_ = state;
      Write(state);
    }
    // Found once: the inspector runs inside the program's waits for reply
    // bytes and must cost next to nothing there.
    if (controls_.empty()) {
      for (const char* watched : kWatched) controls_[watched] = ControlAt(window, watched);
      for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        char cls[64] = {};
        GetClassNameA(child, cls, sizeof(cls));
        if (lstrcmpiA(cls, "ComboBox") == 0) combos_.push_back(child);
      }
    }
    for (const char* watched : kWatched) {
      HWND h = controls_[watched];
      // A control missing from its place shows up as a null text.
      const std::string value = h ? Json(ShownText(h)) : "null";
      auto last = shown_.find(watched);
      if (last != shown_.end() && last->second == value) continue;
      shown_[watched] = value;
      Write("{\"name\":" + Json(watched) + ",\"text\":" + value + "}");
    }
  }

  FILE* file_;
  std::vector<Place> places_;
  std::map<std::string, std::string> shown_;
  std::map<std::string, HWND> controls_;
  std::vector<HWND> combos_;
  std::string state_;
};

Inspector* Inspector::instance = nullptr;

// Starts with the program, before WinMain, so main_win32.cpp stays the
// program's own, unchanged. Its timer runs on the main thread's queue.
struct Starter {
  Starter() {
    const char* path = std::getenv("TOLVEX_E2E_INSPECT");
    if (path && *path) Inspector::instance = new Inspector(path);
  }
} starter;

}  // namespace
}  // namespace tolvex::e2e
