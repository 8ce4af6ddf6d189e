/*
 * Paints a lamp as a circle or a rounded rectangle; the setters repaint only when a value really
 * changes.
 */
#include "platform/qt/qt_shape_widget.h"

#include <QPainter>
#include <algorithm>

namespace tolvex {

QtShapeWidget::QtShapeWidget(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::NoFocus);
  // A translucent background lets the parent show through the corners outside the shape.
  setAttribute(Qt::WA_TranslucentBackground);
}

void QtShapeWidget::SetForm(Form form) {
  if (form == form_) return;
  form_ = form;
  update();
}

void QtShapeWidget::SetBrushColor(const QColor& color) {
  if (color == brush_) return;
  brush_ = color;
  update();
}

void QtShapeWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::black, 1));
  p.setBrush(brush_);
  // The pen is centred on the outline: keep it inside the widget.
  const qreal side = std::min(width(), height());
  if (form_ == Form::Circle) {
    // The circle fills the largest square centred in the widget; at 30x20, side is 20, so it
    // starts at (5.5, 0.5) and is 19 across.
    const QRectF circle((width() - side) / 2 + 0.5, (height() - side) / 2 + 0.5, side - 1,
                        side - 1);
    p.drawEllipse(circle);
  } else {
    // The corner radius is an eighth of the shorter side: a 40x24 lamp gets 3.
    const qreal radius = side / 8;
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  }
}

}  // namespace tolvex
