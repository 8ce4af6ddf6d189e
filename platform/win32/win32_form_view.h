#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/controls.h"

namespace tolvex {

class Win32Screen;

// The form shown as a native top-level window with one native child window
// per control: BUTTON, SCROLLBAR, COMBOBOX and EDIT as the system draws
// them, panels, labels and shapes painted here. Changes of the control
// model are shown at once; operator input goes back through the model's
// User* calls, which the disabled window refuses.
class Win32FormView {
 public:
  Win32FormView(TForm& form, Win32Screen& screen);
  ~Win32FormView();
  Win32FormView(const Win32FormView&) = delete;
  Win32FormView& operator=(const Win32FormView&) = delete;

  HWND Window() const { return hwnd_; }
  // The child window of the control at this index of TForm::Controls().
  HWND ControlWindow(size_t index) const { return children_[index]; }
  // Child window ids are this plus the control's index.
  static constexpr int kFirstId = 100;
  static const char* WindowClassName();

  // Shows the window, centred on the desktop.
  void Show();
  // Keyboard handling before dispatch: Alt+letter clicks the first button
  // (in creation order) whose caption marks that letter; Tab, the arrows,
  // Enter on the default button go through IsDialogMessage. True when the
  // message has been handled.
  bool PreTranslate(MSG& msg);

 private:
  static LRESULT CALLBACK FormProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK PaintedProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT HandlePainted(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT HandleForm(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void Build();
  void CreateChild(size_t index);
  void SetTabOrder();
  void TrimSystemMenu();
  void Sync(size_t index);
  void WindowEnabledChanged();
  // Removes the mouse and keyboard messages waiting in the thread's queue.
  void DiscardQueuedInput();
  void FormClosed();
  int IndexOf(HWND child) const;
  // Runs operator input that may start an operation; an exit asked for
  // from outside meanwhile follows once the outermost one has returned.
  void Dispatch(const std::function<void()>& input);
  // The end of one Dispatch, also when its input failed.
  void LeaveInput();
  // Exit now when no operation runs, else once it has ended.
  void ExitWhenIdle();
  void Command(int index, int code);
  void Scroll(int index, int code);
  int Scaled(int v) const { return MulDiv(v, dpi_, 96); }

  TForm& form_;
  Win32Screen& screen_;
  HWND hwnd_ = nullptr;
  std::vector<HWND> children_;
  std::vector<HBITMAP> pictures_;
  HWND focus_before_disable_ = nullptr;
  HWND focus_when_inactive_ = nullptr;
  int handling_ = 0;           // operator input being handled, nested
  bool exit_pending_ = false;  // asked to exit while handling it
  HBRUSH face_brush_ = nullptr;
  int dpi_ = 96;
  bool syncing_ = false;  // program writes raise no operator events
};

}  // namespace tolvex
