#pragma once
#include <memory>
#include <vector>

#include "platform/controls.h"
#include "platform/qt/qt_control_widgets.h"

class QWidget;

namespace tolvex {

class QtFormWindow;

// Shows a TForm as a fixed-size Qt window and keeps it in step with the
// form: every control change is copied to its widget, the form's enabled
// state to the window, and the form's closing closes the window and ends
// the event loop. Operator input goes back through the controls' User*
// calls, so the form decides what a disabled window refuses.
// The view must not outlive the form; it unsubscribes when destroyed.
class QtFormView {
 public:
  explicit QtFormView(TForm& form);
  ~QtFormView();
  QtFormView(const QtFormView&) = delete;
  QtFormView& operator=(const QtFormView&) = delete;

  QWidget& Window() const;
  // Shows the window centred on the screen.
  void Show();
  // The widget that shows control; nullptr for a control of another form.
  QWidget* WidgetFor(const TControl& control) const;

 private:
  void Build();
  void Place(TControl& control, QWidget& widget);
  void SetTabOrder();
  void Sync(size_t index);
  void WindowEnabledChanged();
  void FormClosed();

  TForm& form_;
  std::unique_ptr<QtFormWindow> window_;
  std::vector<ControlWidget> widgets_;  // in the order of TForm::Controls()
};

}  // namespace tolvex
