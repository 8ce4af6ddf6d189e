#include "platform/win32/win32_form_view.h"

#include <commctrl.h>

#include <algorithm>
#include <cctype>
#include <functional>

#include "platform/win32/win32_look.h"
#include "platform/win32/win32_pictures.h"
#include "platform/win32/win32_screen.h"
#include "platform/win32/window_proc_guard.h"

namespace tolvex {
namespace {

constexpr char kFormClass[] = "TolvexForm";
constexpr char kPaintedClass[] = "TolvexPainted";
constexpr int kComboItemHeight = 20;
constexpr int kPanelEdge = 2;  // the sunken border outside a panel's client area

using Kind = TControl::Kind;

std::string WindowText(HWND hwnd) {
  const int n = GetWindowTextLengthA(hwnd);
  std::string text(size_t(n) + 1, '\0');
  text.resize(size_t(GetWindowTextA(hwnd, text.data(), n + 1)));
  return text;
}

void SetWindowTextIfChanged(HWND hwnd, const std::string& text) {
  if (WindowText(hwnd) != text) SetWindowTextA(hwnd, text.c_str());
}

// One-pixel frame: top and left in one colour, bottom and right in another.
void Frame3D(HDC dc, RECT& r, COLORREF top_left, COLORREF bottom_right) {
  HPEN tl = CreatePen(PS_SOLID, 1, top_left);
  HPEN br = CreatePen(PS_SOLID, 1, bottom_right);
  HGDIOBJ old = SelectObject(dc, tl);
  MoveToEx(dc, r.left, r.bottom - 1, nullptr);
  LineTo(dc, r.left, r.top);
  LineTo(dc, r.right - 1, r.top);
  SelectObject(dc, br);
  MoveToEx(dc, r.right - 1, r.top, nullptr);
  LineTo(dc, r.right - 1, r.bottom - 1);
  LineTo(dc, r.left - 1, r.bottom - 1);
  SelectObject(dc, old);
  DeleteObject(tl);
  DeleteObject(br);
  InflateRect(&r, -1, -1);
}

void PaintPanel(HWND hwnd, const TPanel& panel, HDC dc) {
  RECT r;
  GetClientRect(hwnd, &r);
  HBRUSH back = CreateSolidBrush(ToColorRef(panel.color));
  FillRect(dc, &r, back);
  DeleteObject(back);
  // A single-line border drawn as the sunken client edge, around a raised
  // bevel; the message panel has a lowered one inside a space bevel.
  const COLORREF highlight = GetSysColor(COLOR_BTNHIGHLIGHT);
  const COLORREF light = GetSysColor(COLOR_3DLIGHT);
  const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
  const COLORREF dark = GetSysColor(COLOR_3DDKSHADOW);
  Frame3D(dc, r, shadow, highlight);
  Frame3D(dc, r, dark, light);
  RECT text = r;
  if (panel.look == TPanel::Look::Message) {
    InflateRect(&r, -2, -2);
    Frame3D(dc, r, shadow, highlight);
    text = r;
    InflateRect(&text, -2, -2);
  } else {
    Frame3D(dc, r, highlight, shadow);
    text = r;
  }
  // The window text is the caption as last shown: what the paint draws.
  const std::string caption = WindowText(hwnd);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, ToColorRef(panel.font.color));
  DrawTextA(dc, caption.c_str(), int(caption.size()), &text,
            DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

void PaintLabel(HWND hwnd, const TLabel& label, HDC dc) {
  RECT r;
  GetClientRect(hwnd, &r);
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  const std::string caption = WindowText(hwnd);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, ToColorRef(label.font.color));
  UINT format = DT_RIGHT | DT_SINGLELINE;
  format |= label.center_vertically ? DT_VCENTER : DT_TOP;
  DrawTextA(dc, caption.c_str(), int(caption.size()), &r, format);
}

void PaintShape(HWND hwnd, const TShape& shape, HDC dc) {
  RECT r;
  GetClientRect(hwnd, &r);
  HWND parent = GetParent(hwnd);
  // What lies behind the shape: the panel it sits in, or the window face.
  COLORREF behind = GetSysColor(COLOR_BTNFACE);
  if (auto* owner = reinterpret_cast<TControl*>(GetWindowLongPtrA(parent, GWLP_USERDATA));
      owner && GetParent(parent) != nullptr && owner->ControlKind() == Kind::Panel) {
    behind = ToColorRef(owner->color);
  }
  HBRUSH back = CreateSolidBrush(behind);
  FillRect(dc, &r, back);
  DeleteObject(back);
  HBRUSH brush = CreateSolidBrush(ToColorRef(shape.BrushColor()));
  HGDIOBJ old_brush = SelectObject(dc, brush);
  HGDIOBJ old_pen = SelectObject(dc, GetStockObject(BLACK_PEN));
  const int w = r.right, h = r.bottom;
  if (shape.shape == TShape::Form::Circle) {
    const int side = std::min(w, h);
    const int x = (w - side) / 2, y = (h - side) / 2;
    Ellipse(dc, x, y, x + side, y + side);
  } else {
    const int radius = std::min(w, h) / 4;
    RoundRect(dc, 0, 0, w, h, radius, radius);
  }
  SelectObject(dc, old_brush);
  SelectObject(dc, old_pen);
  DeleteObject(brush);
}

}  // namespace

const char* Win32FormView::WindowClassName() {
  return kFormClass;
}

LRESULT CALLBACK Win32FormView::PaintedProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return GuardWindowProc(hwnd, msg, [&] { return HandlePainted(hwnd, msg, wp, lp); });
}

LRESULT Win32FormView::HandlePainted(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* control = reinterpret_cast<TControl*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_ERASEBKGND:
      return 1;  // the paint covers it all
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (control) {
        HGDIOBJ old = SelectObject(dc, HFONT(SendMessageA(hwnd, WM_GETFONT, 0, 0)));
        switch (control->ControlKind()) {
          case Kind::Panel:
            PaintPanel(hwnd, static_cast<TPanel&>(*control), dc);
            break;
          case Kind::Label:
            PaintLabel(hwnd, static_cast<TLabel&>(*control), dc);
            break;
          case Kind::Shape:
            PaintShape(hwnd, static_cast<TShape&>(*control), dc);
            break;
          default:
            break;
        }
        SelectObject(dc, old);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_SETFONT:
      SetPropA(hwnd, "TolvexFont", HANDLE(wp));
      if (LOWORD(lp)) InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_GETFONT:
      return LRESULT(GetPropA(hwnd, "TolvexFont"));
    case WM_NCDESTROY:
      RemovePropA(hwnd, "TolvexFont");
      break;
    case WM_NCHITTEST:
      // Clicks on a panel or label go to the window behind, as on a label.
      if (control && control->ControlKind() != Kind::Shape) return HTTRANSPARENT;
      break;
    default:
      break;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

LRESULT CALLBACK Win32FormView::FormProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTA*>(lp);
    auto* view = static_cast<Win32FormView*>(cs->lpCreateParams);
    view->hwnd_ = hwnd;
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, LONG_PTR(view));
  }
  auto* view = reinterpret_cast<Win32FormView*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (!view) return DefWindowProcA(hwnd, msg, wp, lp);
  return GuardWindowProc(hwnd, msg, [&] { return view->HandleForm(hwnd, msg, wp, lp); });
}

Win32FormView::Win32FormView(TForm& form, Win32Screen& screen) : form_(form), screen_(screen) {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &Win32FormView::FormProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = HBRUSH(COLOR_BTNFACE + 1);
  wc.lpszClassName = kFormClass;
  wc.hIcon = LoadWindowIcon(32);
  wc.hIconSm = LoadWindowIcon(16);
  wc.cbWndExtra = DLGWINDOWEXTRA;
  RegisterClassExA(&wc);
  WNDCLASSEXA pc{};
  pc.cbSize = sizeof(pc);
  pc.lpfnWndProc = &Win32FormView::PaintedProc;
  pc.hInstance = instance;
  pc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  pc.lpszClassName = kPaintedClass;
  RegisterClassExA(&pc);

  HDC screen_dc = GetDC(nullptr);
  dpi_ = GetDeviceCaps(screen_dc, LOGPIXELSY);
  ReleaseDC(nullptr, screen_dc);
  if (dpi_ <= 0) dpi_ = 96;
  face_brush_ = GetSysColorBrush(COLOR_BTNFACE);
  Build();
  for (size_t i = 0; i < children_.size(); ++i) {
    form_.Controls()[i]->OnChanged = [this, i](TControl&) { Sync(i); };
  }
  form_.OnEnabledChanged = [this] { WindowEnabledChanged(); };
  form_.OnClosed = [this] { FormClosed(); };
}

Win32FormView::~Win32FormView() {
  for (TControl* control : form_.Controls()) control->OnChanged = nullptr;
  form_.OnEnabledChanged = nullptr;
  form_.OnClosed = nullptr;
  if (hwnd_ && IsWindow(hwnd_)) {
    SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  for (HBITMAP b : pictures_)
    if (b) DeleteObject(b);
}

void Win32FormView::Build() {
  // Fixed single border, window menu and minimise; no sizing, no maximise.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  RECT r{0, 0, Scaled(form_.client_width), Scaled(form_.client_height)};
  AdjustWindowRectEx(&r, style, FALSE, WS_EX_CONTROLPARENT);
  CreateWindowExA(WS_EX_CONTROLPARENT, kFormClass, form_.caption.c_str(), style, CW_USEDEFAULT,
                  CW_USEDEFAULT, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                  GetModuleHandleA(nullptr), this);
  SendMessageA(hwnd_, WM_SETFONT, WPARAM(FontFor(TFont{}, dpi_)), FALSE);
  children_.assign(form_.Controls().size(), nullptr);
  pictures_.assign(form_.Controls().size(), nullptr);
  // Parents first: a control inside another is made once that one exists.
  for (size_t i = 0; i < children_.size(); ++i)
    if (!form_.Controls()[i]->parent) CreateChild(i);
  for (size_t i = 0; i < children_.size(); ++i)
    if (form_.Controls()[i]->parent) CreateChild(i);
  syncing_ = true;
  for (size_t i = 0; i < children_.size(); ++i) Sync(i);
  syncing_ = false;
  SetTabOrder();
  TrimSystemMenu();
  WindowEnabledChanged();
}

void Win32FormView::CreateChild(size_t index) {
  TControl& c = *form_.Controls()[index];
  HWND parent = hwnd_;
  int x = c.left, y = c.top;
  if (c.parent) {
    const auto& controls = form_.Controls();
    const auto it = std::find(controls.begin(), controls.end(), c.parent);
    if (it != controls.end() && children_[size_t(it - controls.begin())]) {
      parent = children_[size_t(it - controls.begin())];
      // Inside a framed panel, positions count from its client area.
      x += kPanelEdge;
      y += kPanelEdge;
    }
  }
  const char* cls = kPaintedClass;
  DWORD style = WS_CHILD | WS_VISIBLE;
  DWORD ex = 0;
  int height = c.height;
  switch (c.ControlKind()) {
    case Kind::Button: {
      auto& b = static_cast<TButton&>(c);
      cls = WC_BUTTONA;
      style |= (b.is_default ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
      break;
    }
    case Kind::CheckBox:
      cls = WC_BUTTONA;
      style |= BS_AUTOCHECKBOX;
      break;
    case Kind::ScrollBar:
      cls = WC_SCROLLBARA;
      style |= SBS_HORZ;
      break;
    case Kind::ComboBox: {
      auto& cb = static_cast<TComboBox&>(c);
      cls = WC_COMBOBOXA;
      // Drawn here: the list look has its own colours and item height.
      style |= CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS | WS_VSCROLL;
      height += kComboItemHeight * int(std::max<size_t>(cb.items.size(), 1)) + 4;
      break;
    }
    case Kind::Edit:
      cls = WC_EDITA;
      style |= ES_AUTOHSCROLL;
      ex |= WS_EX_CLIENTEDGE;
      break;
    case Kind::Panel:
    case Kind::Label:
    case Kind::Shape:
      style |= WS_CLIPCHILDREN;
      break;
  }
  const int id = kFirstId + int(index);
  HWND h =
      CreateWindowExA(ex, cls, "", style, Scaled(x), Scaled(y), Scaled(c.width), Scaled(height),
                      parent, HMENU(INT_PTR(id)), GetModuleHandleA(nullptr), nullptr);
  children_[index] = h;
  if (cls == kPaintedClass) SetWindowLongPtrA(h, GWLP_USERDATA, LONG_PTR(&c));
  SendMessageA(h, WM_SETFONT, WPARAM(FontFor(c.font, dpi_)), FALSE);
  if (c.ControlKind() == Kind::Button) {
    pictures_[index] = LoadButtonPicture(static_cast<TButton&>(c).picture);
    if (pictures_[index]) SendMessageA(h, BM_SETIMAGE, IMAGE_BITMAP, LPARAM(pictures_[index]));
  }
}

void Win32FormView::SetTabOrder() {
  // The dialog manager tabs through WS_TABSTOP windows in Z order, so the
  // focusable controls are put in that order by their tab numbers.
  std::vector<std::pair<int, HWND>> order;
  for (size_t i = 0; i < children_.size(); ++i) {
    const TControl& c = *form_.Controls()[i];
    const Kind kind = c.ControlKind();
    const bool focusable = kind != Kind::Panel && kind != Kind::Label && kind != Kind::Shape;
    if (c.tab_order < 0 || !focusable || c.parent) continue;
    order.emplace_back(c.tab_order, children_[i]);
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  HWND after = HWND_TOP;
  for (const auto& [tab, h] : order) {
    SetWindowLongPtrA(h, GWL_STYLE, GetWindowLongPtrA(h, GWL_STYLE) | WS_TABSTOP);
    SetWindowPos(h, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    after = h;
  }
  if (!order.empty()) {
    SetFocus(order.front().second);
    // The window is not shown yet: its first activation gives the focus.
    focus_when_inactive_ = order.front().second;
  }
}

void Win32FormView::TrimSystemMenu() {
  // Without Close in the window menu the title bar's close box is greyed and
  // Alt+F4 is not offered, so that Exit is the way to close the window. Close
  // is found by its command, not taken as the last item: Wine's menu has
  // more items after it. The separator before it goes too.
  HMENU menu = GetSystemMenu(hwnd_, FALSE);
  for (int i = GetMenuItemCount(menu) - 1; i >= 0; --i) {
    if (GetMenuItemID(menu, i) != SC_CLOSE) continue;
    RemoveMenu(menu, UINT(i), MF_BYPOSITION);
    if (i > 0 && (GetMenuState(menu, UINT(i - 1), MF_BYPOSITION) & MF_SEPARATOR))
      RemoveMenu(menu, UINT(i - 1), MF_BYPOSITION);
  }
  DrawMenuBar(hwnd_);
}

void Win32FormView::Show() {
  RECT w;
  GetWindowRect(hwnd_, &w);
  const int width = w.right - w.left, height = w.bottom - w.top;
  const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ShowWindow(hwnd_, SW_SHOWNORMAL);
  UpdateWindow(hwnd_);
}

void Win32FormView::Sync(size_t index) {
  const TControl& c = *form_.Controls()[index];
  HWND h = children_[index];
  if (!h) return;
  const bool was_syncing = syncing_;
  syncing_ = true;
  switch (c.ControlKind()) {
    case Kind::Button:
      SetWindowTextIfChanged(h, static_cast<const TButton&>(c).Caption());
      break;
    case Kind::CheckBox: {
      auto& box = static_cast<const TCheckBox&>(c);
      SetWindowTextIfChanged(h, box.Caption());
      SendMessageA(h, BM_SETCHECK, box.Checked() ? BST_CHECKED : BST_UNCHECKED, 0);
      break;
    }
    case Kind::Panel:
    case Kind::Label:
      // The paint draws the window text, "&" marking the underlined letter.
      SetWindowTextIfChanged(h, static_cast<const TCaptioned&>(c).Caption());
      InvalidateRect(h, nullptr, FALSE);
      break;
    case Kind::Shape:
      InvalidateRect(h, nullptr, FALSE);
      break;
    case Kind::ScrollBar: {
      auto& bar = static_cast<const TScrollBar&>(c);
      SCROLLINFO si{};
      si.cbSize = sizeof(si);
      si.fMask = SIF_RANGE | SIF_POS | SIF_PAGE;
      si.nMin = bar.Min();
      si.nMax = bar.Max();
      si.nPage = 0;
      si.nPos = bar.Position();
      SetScrollInfo(h, SB_CTL, &si, TRUE);
      break;
    }
    case Kind::ComboBox: {
      auto& cb = static_cast<const TComboBox&>(c);
      const LRESULT count = SendMessageA(h, CB_GETCOUNT, 0, 0);
      bool same = count == LRESULT(cb.items.size());
      for (size_t i = 0; same && i < cb.items.size(); ++i) {
        char text[256] = {};
        if (SendMessageA(h, CB_GETLBTEXTLEN, i, 0) < LRESULT(sizeof(text)))
          SendMessageA(h, CB_GETLBTEXT, i, LPARAM(text));
        same = cb.items[i] == text;
      }
      if (!same) {
        SendMessageA(h, CB_RESETCONTENT, 0, 0);
        for (const std::string& item : cb.items)
          SendMessageA(h, CB_ADDSTRING, 0, LPARAM(item.c_str()));
      }
      SendMessageA(h, CB_SETCURSEL, WPARAM(cb.ItemIndex()), 0);
      break;
    }
    case Kind::Edit: {
      auto& ed = static_cast<const TEdit&>(c);
      // The limit holds for typing only: the program may write more.
      SendMessageA(h, EM_LIMITTEXT, WPARAM(ed.max_length), 0);
      if (WindowText(h) != ed.Text()) {
        SetWindowTextA(h, ed.Text().c_str());
        SendMessageA(h, EM_SETSEL, 0, 0);  // show the start of a long text
      }
      break;
    }
  }
  // Only the buttons the monitor disables grey out; a disabled window
  // leaves its controls as they are.
  if (bool(IsWindowEnabled(h)) != c.Enabled()) EnableWindow(h, c.Enabled());
  syncing_ = was_syncing;
}

void Win32FormView::WindowEnabledChanged() {
  const bool enabled = form_.Enabled();
  if (!enabled) {
    HWND focus = GetFocus();
    focus_before_disable_ = focus && IsChild(hwnd_, focus) ? focus : nullptr;
  }
  // Clicks and keys made while the thread was blocked in a pause or a beep
  // are still queued; dispatched now, a double click would run the
  // operation again.
  if (enabled && !IsWindowEnabled(hwnd_)) DiscardQueuedInput();
  // Refuses mouse and keyboard input to the window and every control in
  // it, without greying them; painting and timers go on.
  EnableWindow(hwnd_, enabled);
  if (enabled && focus_before_disable_ && IsWindow(focus_before_disable_) &&
      GetForegroundWindow() == hwnd_) {
    SetFocus(focus_before_disable_);
  }
}

void Win32FormView::DiscardQueuedInput() {
  // Let the system take in what is waiting for this thread first (Wine
  // reads its X events only now): input for the still disabled window then
  // goes nowhere.
  MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT);
  MSG msg;
  // The input queue: a filter by message range alone leaves Wine's pending
  // mouse input there.
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE | PM_QS_INPUT)) {
  }
  // Mouse and key messages that were posted rather than typed or clicked.
  while (PeekMessageA(&msg, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
  }
  while (PeekMessageA(&msg, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) {
  }
}

void Win32FormView::FormClosed() {
  if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
}

int Win32FormView::IndexOf(HWND child) const {
  for (size_t i = 0; i < children_.size(); ++i)
    if (children_[i] == child) return int(i);
  return -1;
}

void Win32FormView::Dispatch(const std::function<void()>& input) {
  ++handling_;
  // An error out of the input is stopped at the window procedure; the
  // window must not stay counted as busy after it, or an exit asked for
  // later would wait for ever.
  try {
    input();
  } catch (...) {
    LeaveInput();
    throw;
  }
  LeaveInput();
}

void Win32FormView::LeaveInput() {
  if (--handling_ == 0 && exit_pending_) {
    exit_pending_ = false;
    if (hwnd_ && IsWindow(hwnd_)) ShutdownBlockReasonDestroy(hwnd_);
    if (!form_.Closed()) form_.Close();
  }
}

void Win32FormView::ExitWhenIdle() {
  if (handling_ == 0) {
    if (!form_.Closed()) form_.Close();
  } else {
    exit_pending_ = true;
  }
}

void Win32FormView::Command(int index, int code) {
  if (index < 0 || size_t(index) >= children_.size() || syncing_) return;
  TControl& c = *form_.Controls()[size_t(index)];
  HWND h = children_[size_t(index)];
  const Kind kind = c.ControlKind();
  // Only the notifications that carry operator input; the others (focus,
  // EN_UPDATE before the change is through) leave the control alone.
  if (kind == Kind::Button && code == BN_CLICKED) {
    Dispatch([&c] { static_cast<TButton&>(c).UserClick(); });
  } else if (kind == Kind::CheckBox && code == BN_CLICKED) {
    static_cast<TCheckBox&>(c).UserToggle();
  } else if (kind == Kind::ComboBox && code == CBN_SELCHANGE) {
    static_cast<TComboBox&>(c).UserSelect(int(SendMessageA(h, CB_GETCURSEL, 0, 0)));
  } else if (kind == Kind::Edit && code == EN_CHANGE) {
    static_cast<TEdit&>(c).UserSetText(WindowText(h));
  } else {
    return;
  }
  // The model may refuse or clip the input: the control shows what it holds.
  // (A button may have closed the window by now.)
  if (hwnd_ && IsWindow(hwnd_)) Sync(size_t(index));
}

void Win32FormView::Scroll(int index, int code) {
  if (index < 0 || size_t(index) >= children_.size()) return;
  TControl& c = *form_.Controls()[size_t(index)];
  if (c.ControlKind() != Kind::ScrollBar) return;
  auto& bar = static_cast<TScrollBar&>(c);
  HWND h = children_[size_t(index)];
  int pos = bar.Position();
  switch (code) {
    case SB_LINELEFT:
      pos -= bar.small_change;
      break;
    case SB_LINERIGHT:
      pos += bar.small_change;
      break;
    case SB_PAGELEFT:
      pos -= bar.large_change;
      break;
    case SB_PAGERIGHT:
      pos += bar.large_change;
      break;
    case SB_LEFT:
      pos = bar.Min();
      break;
    case SB_RIGHT:
      pos = bar.Max();
      break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: {
      SCROLLINFO si{};
      si.cbSize = sizeof(si);
      si.fMask = SIF_TRACKPOS;
      GetScrollInfo(h, SB_CTL, &si);
      pos = si.nTrackPos;
      break;
    }
    default:
      return;
  }
  bar.UserSetPosition(pos);
  Sync(size_t(index));
}

bool Win32FormView::PreTranslate(MSG& msg) {
  if (!hwnd_ || !IsWindow(hwnd_)) return false;
  if (msg.hwnd != hwnd_ && !IsChild(hwnd_, msg.hwnd)) return false;
  if (msg.message == WM_SYSCHAR) {
    // A shared letter goes to the first button that claims it and takes
    // input, in creation order, whatever has the focus: Alt+I is btnID's.
    if (TButton* b = form_.AcceleratorTarget(char(msg.wParam))) {
      const auto& controls = form_.Controls();
      const auto at = std::find(controls.begin(), controls.end(), b);
      SetFocus(children_[size_t(at - controls.begin())]);
      Dispatch([b] { b->UserClick(); });
      return true;
    }
  }
  if (msg.message == WM_KEYDOWN && msg.wParam == 'A' && (GetKeyState(VK_CONTROL) & 0x8000) &&
      !(GetKeyState(VK_MENU) & 0x8000)) {
    // Ctrl+A selects the whole of an edit, as the system's newer edit
    // controls do (and Wine's does not).
    char cls[16] = {};
    GetClassNameA(msg.hwnd, cls, sizeof(cls));
    if (lstrcmpiA(cls, WC_EDITA) == 0) {
      SendMessageA(msg.hwnd, EM_SETSEL, 0, -1);
      return true;
    }
  }
  return IsDialogMessageA(hwnd_, &msg) != 0;
}

LRESULT Win32FormView::HandleForm(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      if (lp) Command(IndexOf(HWND(lp)), HIWORD(wp));
      return 0;
    case WM_HSCROLL:
      if (lp) Scroll(IndexOf(HWND(lp)), LOWORD(wp));
      return 0;
    case DM_GETDEFID:
      // Enter on a control that is not a button clicks the default button.
      for (size_t i = 0; i < children_.size(); ++i) {
        const TControl& c = *form_.Controls()[i];
        if (c.ControlKind() == Kind::Button && static_cast<const TButton&>(c).is_default)
          return MAKELRESULT(kFirstId + int(i), DC_HASDEFID);
      }
      return 0;
    case WM_MEASUREITEM: {
      auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
      const int index = int(mi->CtlID) - kFirstId;
      if (mi->CtlType == ODT_COMBOBOX && index >= 0 && size_t(index) < form_.Controls().size()) {
        const TControl& c = *form_.Controls()[size_t(index)];
        // The selection field fills the designed height inside the border.
        mi->itemHeight =
            UINT(mi->itemID == UINT(-1) ? Scaled(c.height) - 6 : Scaled(kComboItemHeight));
        return TRUE;
      }
      break;
    }
    case WM_DRAWITEM: {
      auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
      const int index = int(di->CtlID) - kFirstId;
      if (di->CtlType != ODT_COMBOBOX || index < 0 || size_t(index) >= form_.Controls().size())
        break;
      const TControl& c = *form_.Controls()[size_t(index)];
      COLORREF back = ToColorRef(c.color);
      // The chosen item of the open list stands out from the list itself.
      if ((di->itemState & ODS_SELECTED) && !(di->itemState & ODS_COMBOBOXEDIT))
        back = RGB(GetRValue(back) * 2 / 3, GetGValue(back) * 2 / 3, GetBValue(back) * 2 / 3);
      HBRUSH brush = CreateSolidBrush(back);
      FillRect(di->hDC, &di->rcItem, brush);
      DeleteObject(brush);
      if (di->itemID != UINT(-1)) {
        char text[256] = {};
        if (SendMessageA(di->hwndItem, CB_GETLBTEXTLEN, di->itemID, 0) < LRESULT(sizeof(text)))
          SendMessageA(di->hwndItem, CB_GETLBTEXT, di->itemID, LPARAM(text));
        SetBkMode(di->hDC, TRANSPARENT);
        SetTextColor(di->hDC, ToColorRef(c.font.color));
        RECT r = di->rcItem;
        r.left += 2;
        DrawTextA(di->hDC, text, -1, &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
      }
      if ((di->itemState & ODS_FOCUS) && (di->itemState & ODS_COMBOBOXEDIT))
        DrawFocusRect(di->hDC, &di->rcItem);
      return TRUE;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      // The check box sits on the window face.
      SetBkColor(HDC(wp), GetSysColor(COLOR_BTNFACE));
      SetTextColor(HDC(wp), GetSysColor(COLOR_WINDOWTEXT));
      return LRESULT(face_brush_);
    case WM_SETCURSOR:
      if (screen_.ApplyCursor()) return TRUE;
      break;
    case WM_ACTIVATE:
      // Back from another window: the control that had the focus gets it
      // again, not the form itself (where Space would do nothing).
      if (LOWORD(wp) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && IsChild(hwnd_, focus)) focus_when_inactive_ = focus;
      } else if (!HIWORD(wp) && focus_when_inactive_ && IsChild(hwnd_, focus_when_inactive_)) {
        SetFocus(focus_when_inactive_);
        return 0;
      }
      break;
    case WM_SYSCOMMAND:
      // The close box, the window menu and Alt+F4 do not close the window:
      // Exit is the way out.
      if ((wp & 0xFFF0) == SC_CLOSE) return 0;
      break;
    case WM_CLOSE:
      // From outside (the task manager's "End task", taskkill without /F):
      // as Exit, once the operation running now has ended.
      if (form_.Closed()) break;
      ExitWhenIdle();
      return 0;
    case WM_QUERYENDSESSION:
      // Cut off in the middle of an operation, the port would keep the
      // work time-outs and the reader a half-done command: ask to wait.
      if (handling_ == 0) return TRUE;
      exit_pending_ = true;
      ShutdownBlockReasonCreate(hwnd, L"Finishing a reader operation");
      return FALSE;
    case WM_ENDSESSION:
      if (wp) ExitWhenIdle();
      return 0;
    case WM_DESTROY:
      hwnd_ = nullptr;
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

}  // namespace tolvex
