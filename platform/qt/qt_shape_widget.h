#pragma once
#include <QColor>
#include <QWidget>

namespace tolvex {

// A lamp: a circle or a rounded rectangle filled with the brush colour and
// outlined in black, drawn the same whether or not the window is enabled.
class QtShapeWidget : public QWidget {
 public:
  enum class Form { Circle, RoundRect };

  explicit QtShapeWidget(QWidget* parent = nullptr);

  void SetForm(Form form);
  Form GetForm() const { return form_; }
  void SetBrushColor(const QColor& color);
  const QColor& BrushColor() const { return brush_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Form form_ = Form::Circle;
  QColor brush_ = Qt::white;
};

}  // namespace tolvex
