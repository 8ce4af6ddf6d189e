#include "platform/qt/qt_caption_widget.h"

#include <QPainter>
#include <QTextLayout>

namespace tolvex {
namespace {

// Classic 3D edge colours, fixed so the panels look the same on any theme.
const QColor kHighlight(0xFF, 0xFF, 0xFF);
const QColor kLight(0xE3, 0xE3, 0xE3);
const QColor kShadow(0xA0, 0xA0, 0xA0);
const QColor kDarkShadow(0x69, 0x69, 0x69);

constexpr int kEdge = 2;  // the sunken edge outside the client area

// One-pixel frame: top and left in one colour, bottom and right in another.
void Frame3D(QPainter& p, QRect& r, const QColor& top_left, const QColor& bottom_right) {
  p.setPen(top_left);
  p.drawLine(r.topLeft(), r.topRight());
  p.drawLine(r.topLeft(), r.bottomLeft());
  p.setPen(bottom_right);
  p.drawLine(r.bottomLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomRight());
  r.adjust(1, 1, -1, -1);
}

}  // namespace

QtCaptionWidget::QtCaptionWidget(Frame frame, Qt::Alignment alignment, QWidget* parent)
    : QWidget(parent), frame_(frame), alignment_(alignment) {
  setFocusPolicy(Qt::NoFocus);
}

void QtCaptionWidget::SetCaption(const QString& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  shown_ = SplitMnemonics(caption);
  update();
}

QPoint QtCaptionWidget::ClientOrigin() const {
  return frame_ == Frame::None ? QPoint(0, 0) : QPoint(kEdge, kEdge);
}

QRect QtCaptionWidget::TextRect() const {
  switch (frame_) {
    case Frame::None:
      return rect();
    case Frame::Display:
    case Frame::Footer:
      return rect().adjusted(kEdge + 1, kEdge + 1, -kEdge - 1, -kEdge - 1);
    case Frame::Message:
      return rect().adjusted(kEdge + 3, kEdge + 3, -kEdge - 3, -kEdge - 3);
  }
  return rect();
}

void QtCaptionWidget::PaintFrame(QPainter& p) const {
  QRect r = rect().adjusted(0, 0, -1, -1);
  Frame3D(p, r, kShadow, kHighlight);
  Frame3D(p, r, kDarkShadow, kLight);
  if (frame_ == Frame::Message) {
    r.adjust(2, 2, -2, -2);  // the space bevel and the border width
    Frame3D(p, r, kShadow, kHighlight);
  } else {
    Frame3D(p, r, kHighlight, kShadow);
  }
}

void QtCaptionWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Same colours whether or not the window is disabled: only the window's
  // input is refused, its displays keep showing the state.
  const QPalette& pal = palette();
  if (frame_ != Frame::None) {
    p.fillRect(rect(), pal.color(QPalette::Active, QPalette::Window));
    PaintFrame(p);
  }
  if (shown_.text.isEmpty()) return;

  QTextLayout layout(shown_.text, font());
  QList<QTextLayout::FormatRange> underlines;
  for (int pos : shown_.underlined) {
    QTextCharFormat underline;
    underline.setFontUnderline(true);
    underlines.append({pos, 1, underline});
  }
  layout.setFormats(underlines);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(1e6);
  layout.endLayout();

  const QRect box = TextRect();
  const qreal width = line.naturalTextWidth();
  qreal x = box.left();
  if (alignment_ & Qt::AlignHCenter) x += (box.width() - width) / 2;
  if (alignment_ & Qt::AlignRight) x += box.width() - width;
  qreal y = box.top();
  if (alignment_ & Qt::AlignVCenter) y += (box.height() - line.height()) / 2;

  p.setClipRect(box);
  p.setPen(pal.color(QPalette::Active, QPalette::WindowText));
  layout.draw(&p, QPointF(x, y));
}

}  // namespace tolvex
