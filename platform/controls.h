#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/timer_host.h"

namespace tolvex {

// Colours as 0xRRGGBB; the system colours are symbolic and resolved by the view.
using TColor = uint32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clRed = 0xFF0000;
constexpr TColor clYellow = 0xFFFF00;
constexpr TColor clNavy = 0x000080;
constexpr TColor clSystem = 0x80000000;
constexpr TColor clBtnFace = clSystem | 1;
constexpr TColor clHighlight = clSystem | 2;
constexpr TColor clActiveCaption = clSystem | 3;
constexpr TColor clWindowText = clSystem | 4;
constexpr TColor clWindow = clSystem | 5;

struct TFont {
  std::string name = "MS Sans Serif";
  int height_px = 16;
  bool bold = true;
  TColor color = clWindowText;
};

class TForm;

// Base of every visible control: geometry, look and enabled state. The view
// subscribes to OnChanged to repaint; user input goes through the User*
// calls, which the disabled window or control refuses.
class TControl {
 public:
  enum class Kind { Button, Panel, Label, Shape, ScrollBar, ComboBox, Edit, CheckBox };

  TControl(TForm& owner, Kind kind, std::string name);
  virtual ~TControl() = default;
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  Kind ControlKind() const { return kind_; }
  const std::string& Name() const { return name_; }
  TForm& Owner() const { return owner_; }

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  // True when a click or key would reach this control now.
  bool AcceptsInput() const;

  int left = 0, top = 0, width = 0, height = 0;
  int tab_order = -1;  // -1: takes no keyboard focus
  TFont font;
  TColor color = clBtnFace;
  TControl* parent = nullptr;  // geometry relative to this control, when set

  std::function<void(TControl&)> OnChanged;

 protected:
  void Changed();

 private:
  TForm& owner_;
  Kind kind_;
  std::string name_;
  bool enabled_ = true;
};

// Controls whose caption is a text. Captions may hold device text: views show
// them as plain text, with "&" marking the underlined letter.
class TCaptioned : public TControl {
 public:
  using TControl::TControl;
  const std::string& Caption() const { return caption_; }
  // The letter after a single "&" in the caption ("&&" is a plain "&"),
  // upper-cased; 0 when there is none.
  char Accelerator() const;
  void SetCaption(const std::string& caption);

 private:
  std::string caption_;
};

class TButton : public TCaptioned {
 public:
  TButton(TForm& owner, std::string name) : TCaptioned(owner, Kind::Button, std::move(name)) {}
  bool is_default = false;  // Enter on a non-button control clicks it
  bool is_close = false;    // close kind: a click also closes the form
  std::string picture;      // resource name of the small picture, empty for none
  std::function<void()> OnClick;
  // A click from the operator; refused while the button or window is disabled.
  void UserClick();
  // A click made by the program itself.
  void Click();
};

class TPanel : public TCaptioned {
 public:
  enum class Look { Display, Message, Footer };
  TPanel(TForm& owner, std::string name) : TCaptioned(owner, Kind::Panel, std::move(name)) {}
  Look look = Look::Display;
};

class TLabel : public TCaptioned {
 public:
  TLabel(TForm& owner, std::string name) : TCaptioned(owner, Kind::Label, std::move(name)) {}
  bool center_vertically = false;
};

class TCheckBox : public TCaptioned {
 public:
  TCheckBox(TForm& owner, std::string name) : TCaptioned(owner, Kind::CheckBox, std::move(name)) {}
  bool Checked() const { return checked_; }
  void SetChecked(bool checked);
  void UserToggle();

 private:
  bool checked_ = false;
};

class TShape : public TControl {
 public:
  enum class Form { Circle, RoundRect };
  TShape(TForm& owner, std::string name) : TControl(owner, Kind::Shape, std::move(name)) {}
  Form shape = Form::Circle;
  TColor BrushColor() const { return brush_; }
  void SetBrushColor(TColor color);

 private:
  TColor brush_ = clWhite;  // a new shape's brush is white
};

class TScrollBar : public TControl {
 public:
  TScrollBar(TForm& owner, std::string name) : TControl(owner, Kind::ScrollBar, std::move(name)) {}
  void SetRange(int min, int max);
  int Min() const { return min_; }
  int Max() const { return max_; }
  int Position() const { return position_; }
  // Clamps to the range; raises OnChange only when the position really changes.
  void SetPosition(int position);
  // Designed position, set while the form is built: raises no event.
  void SetInitialPosition(int position);
  int small_change = 1;
  int large_change = 10;
  std::function<void()> OnChange;
  void UserSetPosition(int position);

 private:
  int min_ = 0, max_ = 100, position_ = 0;
};

class TComboBox : public TControl {
 public:
  TComboBox(TForm& owner, std::string name) : TControl(owner, Kind::ComboBox, std::move(name)) {}
  std::vector<std::string> items;
  int ItemIndex() const { return item_index_; }
  // An index outside the items selects nothing (-1), as a list box does.
  void SetItemIndex(int index);
  std::string Text() const;
  void UserSelect(int index);

 private:
  int item_index_ = -1;
};

class TEdit : public TControl {
 public:
  TEdit(TForm& owner, std::string name) : TControl(owner, Kind::Edit, std::move(name)) {}
  const std::string& Text() const { return text_; }
  // Program writes are not limited by max_length, as in the class library.
  void SetText(const std::string& text);
  // Operator typing replaces the text, clipped to max_length (0: no limit).
  void UserSetText(const std::string& text);
  int max_length = 0;

 private:
  std::string text_;
};

class TTimer {
 public:
  TTimer(TimerHost& host, std::string name) : host_(host), name_(std::move(name)) {}
  ~TTimer() { host_.TimerGone(*this); }
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  const std::string& Name() const { return name_; }
  bool Enabled() const { return enabled_; }
  // Enabling a timer that already runs leaves its period alone.
  void SetEnabled(bool enabled);
  unsigned Interval() const { return interval_; }
  void SetInterval(unsigned ms);
  int Tag = 0;
  std::function<void()> OnTimer;
  // Called by the host when the timer is due.
  void Fire() {
    if (enabled_ && OnTimer) OnTimer();
  }

 private:
  TimerHost& host_;
  std::string name_;
  bool enabled_ = false;
  unsigned interval_ = 1000;  // the class library's default
};

// The window: caption, size, enabled state and closing. Disabling it refuses
// all operator input to its controls while painting and timers go on.
class TForm {
 public:
  TForm() = default;
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;
  virtual ~TForm() = default;

  std::string caption;
  int client_width = 0, client_height = 0;
  std::string icon;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  bool Closed() const { return closed_; }
  void Close();
  // Enter pressed while a control that is not a button has the focus.
  void UserEnter();

  const std::vector<TControl*>& Controls() const { return controls_; }
  TControl* Find(const std::string& name) const;
  // The button that Alt+key clicks: the first, in creation order, whose
  // caption marks that letter with "&" (any case) and that takes input now.
  // Two captions may share a letter; the earlier button has it. nullptr when
  // none claims it.
  TButton* AcceleratorTarget(char key) const;

  std::function<void()> OnEnabledChanged;
  std::function<void()> OnClosed;

 private:
  friend class TControl;
  std::vector<TControl*> controls_;
  bool enabled_ = true;
  bool closed_ = false;
};

}  // namespace tolvex
