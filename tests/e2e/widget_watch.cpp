// Test-only window inspector, linked into tolvex-reader-e2e beside the
// program's own main.cpp. With TOLVEX_E2E_INSPECT=<path> set, it appends
// JSON lines to <path>: first the designed place of every control, then
// the text of each watched widget, and the window's enabled and drop-down
// state, whenever what the window shows changes.
// It reads the Qt widgets, not the window model, so a view that fails to
// show a caption is caught; the model only says where each control sits.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <map>
#include <optional>
#include <vector>

#include "app/module.h"
#include "platform/qt/qt_caption_widget.h"
#include "platform/qt/qt_text.h"
#include "platform/sim/sim_serial.h"
#include "platform/sim/sim_world.h"

namespace tolvex::e2e {
namespace {

// What the driver checks: the reader's identity, the messages, the finger
// fields, and the monitor's button and list captions that tell its state.
const char* const kWatched[] = {"pnMsg",    "pnSerial",   "pnVersion",   "pnID",
                                "pnCardID", "pnFingerNo", "edCard",      "edF1",
                                "edF2",     "edF3",       "cmbBaudRate", "btnReadCard"};

constexpr int kPollMs = 20;

struct Place {
  QString name;
  QRect rect;  // relative to the parent control, or to the window's client area
  QString parent;
};

// The designed layout, taken from a window model built in a simulated world
// that nothing else touches.
std::vector<Place> DesignedPlaces() {
  SimWorld world;
  SimSerialPorts ports{world};
  Platform platform{world, world, world, world, world, ports, world};
  TfrmModule layout{platform};
  std::vector<Place> places;
  for (const TControl* c : layout.Controls()) {
    places.push_back({ToQString(c->Name()), QRect(c->left, c->top, c->width, c->height),
                      c->parent ? ToQString(c->parent->Name()) : QString()});
  }
  return places;
}

// The text a widget shows, mnemonic marks left out as they are when drawn.
std::optional<QString> ShownText(const QWidget* w) {
  if (auto* caption = dynamic_cast<const QtCaptionWidget*>(w)) return caption->Shown().text;
  if (auto* edit = dynamic_cast<const QLineEdit*>(w)) return edit->text();
  if (auto* combo = dynamic_cast<const QComboBox*>(w)) return combo->currentText();
  if (auto* button = dynamic_cast<const QPushButton*>(w))
    return SplitMnemonics(button->text()).text;
  return std::nullopt;
}

class Inspector : public QObject {
 public:
  Inspector(const QString& path, QObject* parent) : QObject(parent), file_(path) {
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append))
      qWarning("e2e inspector: cannot write %s", qPrintable(path));
    for (const Place& p : DesignedPlaces()) {
      places_.push_back(p);
      Write({{"place", p.name},
             {"rect", QJsonArray{p.rect.x(), p.rect.y(), p.rect.width(), p.rect.height()}},
             {"parent", p.parent}});
    }
    connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
    timer_.start(kPollMs);
  }

 private:
  void Write(const QJsonObject& record) {
    file_.write(QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n');
    file_.flush();
  }

  static QWidget* MainWindow() {
    const QString title = ToQString(kWindowCaption);
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible() && w->windowTitle() == title) return w;
    }
    return nullptr;
  }

  // The child of window that stands at the control's designed place.
  QWidget* WidgetAt(QWidget& window, const QString& name) const {
    for (const Place& p : places_) {
      if (p.name != name || !p.parent.isEmpty()) continue;
      for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->geometry() == p.rect) return child;
      }
    }
    return nullptr;
  }

  void Poll() {
    QWidget* window = MainWindow();
    if (!window) return;
    // Whether the window takes input, and whether a list is dropped down:
    // the driver waits on these before its next click or key.
    const QJsonObject state{{"enabled", !window->property("inputBlocked").toBool()},
                            {"popup", QApplication::activePopupWidget() != nullptr}};
    if (state != window_state_) {
      window_state_ = state;
      Write(state);
    }
    for (const char* watched : kWatched) {
      const QString name = QString::fromLatin1(watched);
      const QWidget* w = WidgetAt(*window, name);
      // A control missing from its place shows up as a null text.
      const std::optional<QString> text = w ? ShownText(w) : std::nullopt;
      const QJsonValue value = text ? QJsonValue(*text) : QJsonValue();
      auto last = shown_.find(name);
      if (last != shown_.end() && last->second == value) continue;
      shown_[name] = value;
      Write({{"name", name}, {"text", value}});
    }
  }

  QFile file_;
  QTimer timer_;
  std::vector<Place> places_;
  std::map<QString, QJsonValue> shown_;
  QJsonObject window_state_;
};

void StartInspector() {
  const char* path = std::getenv("TOLVEX_E2E_INSPECT");
  if (!path || !*path) return;
  new Inspector(QString::fromLocal8Bit(path), QCoreApplication::instance());
}

}  // namespace

// Runs when the program constructs its QApplication, so main.cpp stays the
// program's own, unchanged.
Q_COREAPP_STARTUP_FUNCTION(StartInspector)

}  // namespace tolvex::e2e
