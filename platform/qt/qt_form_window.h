#pragma once
#include <QWidget>
#include <functional>

#include "platform/controls.h"

namespace tolvex {

// The top-level window of a TForm. It refuses every close but the form's
// own (the window manager's close box and Alt+F4 do nothing), and turns an
// Enter that no button took into the form's Enter. While the form is
// disabled it swallows all mouse and keyboard input to itself and its
// controls, which keep their look: painting and timers go on, nothing greys
// out for the short time an operation runs.
class QtFormWindow : public QWidget {
 public:
  explicit QtFormWindow(TForm& form);

  // Called when the form has closed: the next close goes through.
  void AllowClose() { close_allowed_ = true; }
  // Also shown as the dynamic property "inputBlocked", for tools that watch
  // the window from outside the program's code. Unblocking first discards
  // the mouse and keyboard input queued while blocked.
  void SetInputBlocked(bool blocked);
  bool InputBlocked() const { return input_blocked_; }
  // Alt+letter, given the upper-case letter: true when it clicked a button.
  // Qt on its own only moves the focus when two buttons share a letter;
  // this picks the one the form says has it.
  std::function<bool(char)> OnAccelerator;

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Buttons take Enter themselves (they are auto-default); edits, combo
  // boxes, scroll bars and the check box pass it up to here.
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void DiscardQueuedInput();
  // Bounds the discarding, should events keep coming without end.
  static constexpr int kDrainLimitMs = 50;

  TForm& form_;
  bool close_allowed_ = false;
  bool input_blocked_ = false;
};

}  // namespace tolvex
