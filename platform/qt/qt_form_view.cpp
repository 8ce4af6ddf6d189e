/*
 * Builds the Qt window for a TForm and keeps it in step with the form. The constructor builds one
 * widget per control, in Controls() order. It then hooks each control's OnChanged to Sync by that
 * index, and hooks the form's enabled and closed callbacks to the window. The destructor clears
 * the same hooks. Build places widgets only after all of them exist, so WidgetFor can find a
 * parent control's widget; it then sets the tab order and routes Alt accelerators to the button
 * the form picks.
 */
#include "platform/qt/qt_form_view.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

#include "platform/qt/qt_caption_widget.h"
#include "platform/qt/qt_form_window.h"
#include "platform/qt/qt_look.h"
#include "platform/qt/qt_pictures.h"
#include "platform/qt/qt_text.h"

namespace tolvex {

QtFormView::QtFormView(TForm& form) : form_(form), window_(std::make_unique<QtFormWindow>(form)) {
  Build();
  for (size_t i = 0; i < widgets_.size(); ++i) {
    // Each hook captures the control's index, which matches widgets_ because Build pushed one
    // widget per control in the same order.
    form_.Controls()[i]->OnChanged = [this, i](TControl&) { Sync(i); };
  }
  form_.OnEnabledChanged = [this] { WindowEnabledChanged(); };
  form_.OnClosed = [this] { FormClosed(); };
}

QtFormView::~QtFormView() {
  // Clearing the hooks keeps the form from calling into a destroyed view.
  for (TControl* control : form_.Controls()) control->OnChanged = nullptr;
  form_.OnEnabledChanged = nullptr;
  form_.OnClosed = nullptr;
}

QWidget& QtFormView::Window() const {
  return *window_;
}

void QtFormView::Build() {
  QtFormWindow& w = *window_;
  w.setWindowTitle(ToQString(form_.caption));
  // The window keeps the form's designed client size and cannot be resized.
  w.setFixedSize(form_.client_width, form_.client_height);
  w.setWindowIcon(LoadWindowIcon(form_.icon));
  w.setFont(ToQFont(TFont{}));
  QPalette palette = w.palette();
  // clBtnFace maps to the palette's Button role in ToQColor, so the window background is the
  // button colour.
  palette.setColor(QPalette::Window, ToQColor(clBtnFace, palette));
  w.setPalette(palette);

  for (TControl* control : form_.Controls()) {
    widgets_.push_back(MakeControlWidget(*control, &w));
  }
  // Controls inside other controls are placed once all widgets exist.
  for (size_t i = 0; i < widgets_.size(); ++i) {
    // Place may reparent the widget into its parent control's widget; Sync then applies the
    // control's state to it.
    Place(*form_.Controls()[i], *widgets_[i].widget);
    Sync(i);
  }
  SetTabOrder();
  // A form that starts disabled starts with its input blocked.
  w.SetInputBlocked(!form_.Enabled());
  // Returns false when the form names no button for the key, so the shortcut goes on to Qt; a
  // target whose widget is not a QPushButton still counts as taken.
  w.OnAccelerator = [this](char key) {
    TButton* target = form_.AcceleratorTarget(key);
    if (!target) return false;
    // As a click with the mouse would look: pressed briefly, then clicked.
    if (auto* button = qobject_cast<QPushButton*>(WidgetFor(*target))) button->animateClick();
    return true;
  };
}

void QtFormView::Place(TControl& control, QWidget& widget) {
  // A control without a parent, or whose parent has no widget, is positioned in the window's
  // coordinates.
  QPoint origin(0, 0);
  if (control.parent) {
    QWidget* parent = WidgetFor(*control.parent);
    if (parent) {
      widget.setParent(parent);
      // Inside a framed panel, positions count from its client area.
      if (auto* panel = dynamic_cast<QtCaptionWidget*>(parent)) origin = panel->ClientOrigin();
    }
  }
  // Example: a control at left 8, top 4 inside a panel whose client origin is (2, 18) lands at
  // (10, 22).
  widget.setGeometry(
      QRect(origin + QPoint(control.left, control.top), QSize(control.width, control.height)));
  // A widget reparented after its new parent was shown stays hidden until shown itself.
  widget.show();
}

void QtFormView::SetTabOrder() {
  std::vector<std::pair<int, QWidget*>> order;
  for (size_t i = 0; i < widgets_.size(); ++i) {
    const TControl& control = *form_.Controls()[i];
    QWidget* widget = widgets_[i].widget;
    // Panels, labels and shapes never take the focus, whatever their tab.
    const TControl::Kind kind = control.ControlKind();
    const bool focusable = kind != TControl::Kind::Panel && kind != TControl::Kind::Label &&
                           kind != TControl::Kind::Shape;
    // A negative tab_order takes the control out of the tab chain altogether.
    if (control.tab_order < 0 || !focusable) {
      widget->setFocusPolicy(Qt::NoFocus);
      continue;
    }
    widget->setFocusPolicy(Qt::StrongFocus);
    order.emplace_back(control.tab_order, widget);
  }
  // stable_sort keeps equal tab_order values in Controls() order; tabs 2, 0, 2 on controls A, B, C
  // give the chain B, A, C.
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 1; i < order.size(); ++i)
    QWidget::setTabOrder(order[i - 1].second, order[i].second);
  // The first control in the chain gets the initial focus.
  if (!order.empty()) order.front().second->setFocus();
}

// Finds the control by a linear search of Controls(); the position found indexes widgets_, which
// has the same order.
QWidget* QtFormView::WidgetFor(const TControl& control) const {
  const auto& controls = form_.Controls();
  const auto it = std::find(controls.begin(), controls.end(), &control);
  if (it == controls.end()) return nullptr;
  return widgets_[size_t(it - controls.begin())].widget;
}

// The control's look is applied before its enabled state, and the widget's own sync hook runs
// last; that hook may be empty.
void QtFormView::Sync(size_t index) {
  const TControl& control = *form_.Controls()[index];
  ControlWidget& cw = widgets_[index];
  ApplyLook(control, *cw.widget);
  cw.widget->setEnabled(control.Enabled());
  if (cw.sync) cw.sync();
}

void QtFormView::WindowEnabledChanged() {
  window_->SetInputBlocked(!form_.Enabled());
}

void QtFormView::FormClosed() {
  // AllowClose must come first, or closeEvent ignores the close; quit then ends the application's
  // event loop.
  window_->AllowClose();
  window_->close();
  QCoreApplication::quit();
}

void QtFormView::Show() {
  // Without a primary screen, the window is shown wherever the system places it.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(0, 0), window_->size());
    frame.moveCenter(screen->availableGeometry().center());
    window_->move(frame.topLeft());
  }
  window_->show();
}

}  // namespace tolvex
