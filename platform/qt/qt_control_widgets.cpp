#include "platform/qt/qt_control_widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStringList>
#include <QStyledItemDelegate>
#include <algorithm>
#include <limits>
#include <vector>

#include "platform/qt/qt_caption_widget.h"
#include "platform/qt/qt_look.h"
#include "platform/qt/qt_pictures.h"
#include "platform/qt/qt_shape_widget.h"
#include "platform/qt/qt_text.h"

namespace tolvex {
namespace {

constexpr int kComboItemHeight = 20;

// Which palette roles carry a control's colour and its font colour. Set in
// every colour group: when the window is disabled its displays, lists and
// edits keep their colours, only buttons grey out.
struct LookRoles {
  TControl::Kind kind;
  std::vector<QPalette::ColorRole> background;
  std::vector<QPalette::ColorRole> text;
};

const std::vector<LookRoles>& LookTable() {
  static const std::vector<LookRoles> table = {
      {TControl::Kind::Panel, {QPalette::Window}, {QPalette::WindowText}},
      {TControl::Kind::Label, {QPalette::Window}, {QPalette::WindowText}},
      {TControl::Kind::ComboBox,
       {QPalette::Button, QPalette::Base, QPalette::Window},
       {QPalette::ButtonText, QPalette::Text, QPalette::WindowText, QPalette::HighlightedText}},
      {TControl::Kind::Edit, {QPalette::Base}, {QPalette::Text}},
      {TControl::Kind::CheckBox, {QPalette::Window}, {QPalette::WindowText}},
  };
  return table;
}

ControlWidget MakeButton(TButton& button, QWidget* parent) {
  auto* w = new QPushButton(parent);
  // Enter on a focused button clicks that button, as on the designed
  // platform; the form's default button is also drawn as such.
  w->setAutoDefault(true);
  w->setDefault(button.is_default);
  const QPixmap picture = LoadPicture(button.picture, w->devicePixelRatioF());
  if (!picture.isNull()) {
    w->setIcon(QIcon(picture));
    w->setIconSize(picture.deviceIndependentSize().toSize());
  }
  QObject::connect(w, &QPushButton::clicked, w, [&button] { button.UserClick(); });
  auto sync = [&button, w] {
    const QString text = ToQString(button.Caption());
    if (w->text() != text) w->setText(text);
  };
  return {w, sync};
}

ControlWidget MakeCaption(TCaptioned& control, QtCaptionWidget::Frame frame,
                          Qt::Alignment alignment, QWidget* parent) {
  auto* w = new QtCaptionWidget(frame, alignment, parent);
  return {w, [&control, w] { w->SetCaption(ToQString(control.Caption())); }};
}

ControlWidget MakePanel(TPanel& panel, QWidget* parent) {
  QtCaptionWidget::Frame frame = QtCaptionWidget::Frame::Display;
  if (panel.look == TPanel::Look::Message) frame = QtCaptionWidget::Frame::Message;
  if (panel.look == TPanel::Look::Footer) frame = QtCaptionWidget::Frame::Footer;
  return MakeCaption(panel, frame, Qt::AlignCenter, parent);
}

ControlWidget MakeLabel(TLabel& label, QWidget* parent) {
  const Qt::Alignment vertical = label.center_vertically ? Qt::AlignVCenter : Qt::AlignTop;
  return MakeCaption(label, QtCaptionWidget::Frame::None, Qt::AlignRight | vertical, parent);
}

ControlWidget MakeShape(TShape& shape, QWidget* parent) {
  auto* w = new QtShapeWidget(parent);
  auto sync = [&shape, w] {
    w->SetForm(shape.shape == TShape::Form::Circle ? QtShapeWidget::Form::Circle
                                                   : QtShapeWidget::Form::RoundRect);
    w->SetBrushColor(ToQColor(shape.BrushColor(), w->palette()));
  };
  return {w, sync};
}

// Qt's scroll bar inverts its controls for content scrolling, which makes
// the right arrow key move a horizontal bar to the left. A scroll bar that
// picks a number moves the way the arrow points.
class NumberScrollBar : public QScrollBar {
 public:
  explicit NumberScrollBar(QWidget* parent) : QScrollBar(Qt::Horizontal, parent) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const SliderAction action = ActionFor(event->key());
    if (action == SliderNoAction) {
      QScrollBar::keyPressEvent(event);
      return;
    }
    triggerAction(action);
    event->accept();
  }

 private:
  static SliderAction ActionFor(int key) {
    switch (key) {
      case Qt::Key_Left:
      case Qt::Key_Up:
        return SliderSingleStepSub;
      case Qt::Key_Right:
      case Qt::Key_Down:
        return SliderSingleStepAdd;
      case Qt::Key_PageUp:
        return SliderPageStepSub;
      case Qt::Key_PageDown:
        return SliderPageStepAdd;
      case Qt::Key_Home:
        return SliderToMinimum;
      case Qt::Key_End:
        return SliderToMaximum;
      default:
        return SliderNoAction;
    }
  }
};

ControlWidget MakeScrollBar(TScrollBar& bar, QWidget* parent) {
  auto* w = new NumberScrollBar(parent);
  auto sync = [&bar, w] {
    const QSignalBlocker quiet(w);
    w->setRange(bar.Min(), bar.Max());
    w->setSingleStep(bar.small_change);
    w->setPageStep(bar.large_change);
    w->setValue(bar.Position());
  };
  QObject::connect(w, &QScrollBar::valueChanged, w, [&bar, sync](int value) {
    bar.UserSetPosition(value);
    sync();
  });
  return {w, sync};
}

ControlWidget MakeComboBox(TComboBox& combo, QWidget* parent) {
  auto* w = new QComboBox(parent);
  w->setEditable(false);
  // A styled delegate honours the per-item size hint that sets the
  // designed item height.
  w->setItemDelegate(new QStyledItemDelegate(w));
  auto sync = [&combo, w] {
    const QSignalBlocker quiet(w);
    QStringList items;
    for (const std::string& item : combo.items) items.append(ToQString(item));
    QStringList shown;
    for (int i = 0; i < w->count(); ++i) shown.append(w->itemText(i));
    if (shown != items) {
      w->clear();
      w->addItems(items);
      for (int i = 0; i < w->count(); ++i) {
        w->setItemData(i, QSize(0, kComboItemHeight), Qt::SizeHintRole);
      }
    }
    w->setCurrentIndex(combo.ItemIndex());
  };
  QObject::connect(w, &QComboBox::activated, w, [&combo, sync](int index) {
    combo.UserSelect(index);
    sync();
  });
  return {w, sync};
}

ControlWidget MakeEdit(TEdit& edit, QWidget* parent) {
  auto* w = new QLineEdit(parent);
  auto sync = [&edit, w] {
    const QSignalBlocker quiet(w);
    const QString text = ToQString(edit.Text());
    // The program may write more than the operator may type; the widget
    // must hold it all (QLineEdit cuts its text to its limit).
    const int limit = edit.max_length > 0 ? std::max<int>(edit.max_length, int(text.size()))
                                          : std::numeric_limits<int>::max();
    if (w->maxLength() != limit) w->setMaxLength(limit);
    // Only real changes: setText moves the operator's cursor to the end.
    if (w->text() != text) {
      w->setText(text);
      w->setCursorPosition(0);  // show the start of a long text, not its end
    }
  };
  QObject::connect(w, &QLineEdit::textEdited, w, [&edit, sync](const QString& text) {
    edit.UserSetText(FromQString(text));
    sync();
  });
  return {w, sync};
}

ControlWidget MakeCheckBox(TCheckBox& box, QWidget* parent) {
  auto* w = new QCheckBox(parent);
  auto sync = [&box, w] {
    const QSignalBlocker quiet(w);
    const QString text = ToQString(box.Caption());
    if (w->text() != text) w->setText(text);
    w->setChecked(box.Checked());
  };
  // clicked, not toggled: only the operator's clicks and keys.
  QObject::connect(w, &QCheckBox::clicked, w, [&box, sync] {
    box.UserToggle();
    sync();
  });
  return {w, sync};
}

}  // namespace

ControlWidget MakeControlWidget(TControl& control, QWidget* parent) {
  using Kind = TControl::Kind;
  switch (control.ControlKind()) {
    case Kind::Button:
      return MakeButton(static_cast<TButton&>(control), parent);
    case Kind::Panel:
      return MakePanel(static_cast<TPanel&>(control), parent);
    case Kind::Label:
      return MakeLabel(static_cast<TLabel&>(control), parent);
    case Kind::Shape:
      return MakeShape(static_cast<TShape&>(control), parent);
    case Kind::ScrollBar:
      return MakeScrollBar(static_cast<TScrollBar&>(control), parent);
    case Kind::ComboBox:
      return MakeComboBox(static_cast<TComboBox&>(control), parent);
    case Kind::Edit:
      return MakeEdit(static_cast<TEdit&>(control), parent);
    case Kind::CheckBox:
      return MakeCheckBox(static_cast<TCheckBox&>(control), parent);
  }
  return {};
}

void ApplyLook(const TControl& control, QWidget& widget) {
  const QFont font = ToQFont(control.font);
  if (widget.font() != font) widget.setFont(font);
  const auto roles = std::find_if(LookTable().begin(), LookTable().end(), [&](const LookRoles& r) {
    return r.kind == control.ControlKind();
  });
  if (roles == LookTable().end()) return;
  QPalette palette = widget.palette();
  const QColor background = ToQColor(control.color, palette);
  const QColor text = ToQColor(control.font.color, palette);
  for (QPalette::ColorRole role : roles->background) palette.setColor(role, background);
  for (QPalette::ColorRole role : roles->text) palette.setColor(role, text);
  if (control.ControlKind() == TControl::Kind::ComboBox) {
    // The chosen item of the open list must stand out from the list itself.
    palette.setColor(QPalette::Highlight, background.darker(150));
  }
  if (widget.palette() != palette) widget.setPalette(palette);
}

}  // namespace tolvex
