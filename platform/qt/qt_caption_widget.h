#pragma once
#include <QWidget>

#include "platform/qt/qt_text.h"

namespace tolvex {

// Panels and labels. The caption is drawn by the widget itself, always as
// plain text (device text such as "<b>x</b>" shows its characters), with the
// letter after "&" underlined and the "&" hidden.
class QtCaptionWidget : public QWidget {
 public:
  // Display: sunken edge around a raised bevel. Message: sunken edge, a
  // gap, a lowered bevel. Footer: as Display. None: a bare label.
  enum class Frame { None, Display, Message, Footer };

  QtCaptionWidget(Frame frame, Qt::Alignment alignment, QWidget* parent = nullptr);

  void SetCaption(const QString& caption);
  const QString& Caption() const { return caption_; }
  // What is drawn: the caption without its "&" marks, and where the
  // underlines go.
  const MnemonicText& Shown() const { return shown_; }
  // Where the client area starts: controls placed in this panel are
  // positioned from here, inside the sunken edge.
  QPoint ClientOrigin() const;
  // The rectangle the text is laid out in.
  QRect TextRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void PaintFrame(QPainter& painter) const;

  Frame frame_;
  Qt::Alignment alignment_;
  QString caption_;
  MnemonicText shown_;
};

}  // namespace tolvex
