/*
 * Implements the control model: each control registers with its form when built, and setters store
 * a value and call Changed() only when it differs, so the view repaints once per real change. The
 * User* entry points check AcceptsInput() and then use the same setters the program uses. The form
 * walks its registration list in creation order for Find, for Enter on default buttons and for
 * Alt-key lookups.
 */
#include "platform/controls.h"

#include <algorithm>
#include <cctype>

namespace tolvex {

TControl::TControl(TForm& owner, Kind kind, std::string name)
    : owner_(owner), kind_(kind), name_(std::move(name)) {
  // Registration order is creation order, and Find, UserEnter and AcceleratorTarget all scan in
  // it, so the earlier control wins a shared name or letter.
  owner_.controls_.push_back(this);
}

void TControl::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  Changed();
}

bool TControl::AcceptsInput() const {
  // All three must hold: a disabled or closed form blocks input even to an enabled control.
  return enabled_ && owner_.Enabled() && !owner_.Closed();
}

void TControl::Changed() {
  if (OnChanged) OnChanged(*this);
}

char TCaptioned::Accelerator() const {
  // Stops one short of the end, so a trailing lone '&' marks nothing; in "Save && &Quit" the pair
  // is skipped and 'Q' is returned.
  for (size_t i = 0; i + 1 < caption_.size(); ++i) {
    if (caption_[i] != '&') continue;
    if (caption_[i + 1] != '&')
      return char(std::toupper(static_cast<unsigned char>(caption_[i + 1])));
    ++i;  // "&&" shows one "&"
  }
  return 0;
}

void TCaptioned::SetCaption(const std::string& caption) {
  if (caption_ == caption) return;
  caption_ = caption;
  Changed();
}

void TButton::UserClick() {
  if (AcceptsInput()) Click();
}

void TButton::Click() {
  // OnClick runs before the close, so the handler still sees an open form.
  if (OnClick) OnClick();
  if (is_close) Owner().Close();
}

void TCheckBox::SetChecked(bool checked) {
  if (checked_ == checked) return;
  checked_ = checked;
  Changed();
}

void TCheckBox::UserToggle() {
  if (AcceptsInput()) SetChecked(!checked_);
}

void TShape::SetBrushColor(TColor color) {
  if (brush_ == color) return;
  brush_ = color;
  Changed();
}

void TScrollBar::SetRange(int min, int max) {
  min_ = min;
  // A max below min collapses the range: SetRange(10, 5) gives 10..10 and moves the position to
  // 10. Changed fires even when nothing differs.
  max_ = std::max(min, max);
  position_ = std::clamp(position_, min_, max_);
  Changed();
}

void TScrollBar::SetPosition(int position) {
  position = std::clamp(position, min_, max_);
  if (position == position_) return;
  position_ = position;
  // The view is told of the change before OnChange handlers run.
  Changed();
  if (OnChange) OnChange();
}

void TScrollBar::SetInitialPosition(int position) {
  position_ = std::clamp(position, min_, max_);
  Changed();
}

void TScrollBar::UserSetPosition(int position) {
  if (AcceptsInput()) SetPosition(position);
}

void TComboBox::SetItemIndex(int index) {
  if (index < 0 || index >= int(items.size())) index = -1;
  if (index == item_index_) return;
  item_index_ = index;
  Changed();
}

std::string TComboBox::Text() const {
  return item_index_ >= 0 ? items[size_t(item_index_)] : "";
}

void TComboBox::UserSelect(int index) {
  if (AcceptsInput()) SetItemIndex(index);
}

void TEdit::SetText(const std::string& text) {
  if (text_ == text) return;
  text_ = text;
  Changed();
}

void TEdit::UserSetText(const std::string& text) {
  if (!AcceptsInput()) return;
  // With max_length 4, typing "abcdef" stores "abcd"; the clipped text still goes through
  // SetText's equality check.
  SetText(max_length > 0 && int(text.size()) > max_length ? text.substr(0, size_t(max_length))
                                                          : text);
}

void TTimer::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  host_.TimerChanged(*this);
}

void TTimer::SetInterval(unsigned ms) {
  if (interval_ == ms) return;
  interval_ = ms;
  // The host of a stopped timer is not told; the next SetEnabled(true) notifies it.
  if (enabled_) host_.TimerChanged(*this);
}

void TForm::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  if (OnEnabledChanged) OnEnabledChanged();
}

void TForm::Close() {
  if (closed_) return;
  closed_ = true;
  if (OnClosed) OnClosed();
}

void TForm::UserEnter() {
  if (!enabled_ || closed_) return;
  // Every default button is offered the click, each still subject to its own AcceptsInput check.
  for (TControl* c : controls_) {
    if (c->ControlKind() != TControl::Kind::Button) continue;
    auto* b = static_cast<TButton*>(c);
    if (b->is_default) b->UserClick();
  }
}

TControl* TForm::Find(const std::string& name) const {
  for (TControl* c : controls_)
    if (c->Name() == name) return c;
  return nullptr;
}

TButton* TForm::AcceleratorTarget(char key) const {
  const char wanted = char(std::toupper(static_cast<unsigned char>(key)));
  // Key 0 would match every button without an accelerator, since Accelerator() returns 0 for
  // those, so it is refused here.
  if (wanted == 0) return nullptr;
  for (TControl* c : controls_) {
    if (c->ControlKind() != TControl::Kind::Button) continue;
    auto* button = static_cast<TButton*>(c);
    if (button->Accelerator() == wanted && button->AcceptsInput()) return button;
  }
  return nullptr;
}

}  // namespace tolvex
