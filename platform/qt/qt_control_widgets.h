#pragma once
#include <QWidget>
#include <functional>

#include "platform/controls.h"

namespace tolvex {

// The widget that shows one control, and how to bring it up to date.
struct ControlWidget {
  QWidget* widget = nullptr;
  // Copies the control's state into the widget without raising the
  // widget's signals, so nothing is fed back to the control.
  std::function<void()> sync;
};

// Makes the widget for control, a child of parent, and wires the operator's
// input on it to the control's User* calls. After each such call the widget
// is synced again: the control may have refused or clipped the input.
ControlWidget MakeControlWidget(TControl& control, QWidget* parent);

// Copies the control's font and colours into the widget's font and palette.
void ApplyLook(const TControl& control, QWidget& widget);

}  // namespace tolvex
