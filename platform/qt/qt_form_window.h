#pragma once
#include <QWidget>

#include "platform/controls.h"

namespace tolvex {

// The top-level window of a TForm. It refuses every close but the form's
// own (the window manager's close box and Alt+F4 do nothing), and turns an
// Enter that no button took into the form's Enter.
class QtFormWindow : public QWidget {
 public:
  explicit QtFormWindow(TForm& form);

  // Called when the form has closed: the next close goes through.
  void AllowClose() { close_allowed_ = true; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Buttons take Enter themselves (they are auto-default); edits, combo
  // boxes, scroll bars and the check box pass it up to here.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  TForm& form_;
  bool close_allowed_ = false;
};

}  // namespace tolvex
