#include "platform/qt/qt_look.h"

#include <QFontDatabase>
#include <QHash>
#include <QStringList>

#include "platform/qt/qt_text.h"

namespace tolvex {
namespace {

struct SystemColour {
  TColor color;
  QPalette::ColorRole role;  // NoRole: use `fixed`
  QRgb fixed;
};

constexpr SystemColour kSystemColours[] = {
    {clBtnFace, QPalette::Button, 0},
    {clHighlight, QPalette::Highlight, 0},
    {clActiveCaption, QPalette::NoRole, 0x0054E3},
    {clWindowText, QPalette::WindowText, 0},
    {clWindow, QPalette::Base, 0},
};

// Sans families with narrow, Windows-like metrics first, so the designed
// captions fit their fixed boxes; DejaVu is wider but nearly always there.
const QStringList kSansFallbacks = {"Liberation Sans", "Arial", "Nimbus Sans", "FreeSans",
                                    "DejaVu Sans"};

QString InstalledFamily(const QString& wanted) {
  static QHash<QString, QString> chosen;
  if (auto it = chosen.constFind(wanted); it != chosen.constEnd()) return *it;
  const QStringList installed = QFontDatabase::families();
  QString family = wanted;
  if (!installed.contains(wanted, Qt::CaseInsensitive)) {
    for (const QString& candidate : kSansFallbacks) {
      if (installed.contains(candidate, Qt::CaseInsensitive)) {
        family = candidate;
        break;
      }
    }
  }
  chosen.insert(wanted, family);
  return family;
}

}  // namespace

QColor ToQColor(TColor color, const QPalette& palette) {
  if ((color & clSystem) == 0) return QColor::fromRgb(QRgb(color & 0xFFFFFF));
  for (const SystemColour& s : kSystemColours) {
    if (s.color != color) continue;
    if (s.role == QPalette::NoRole) return QColor::fromRgb(s.fixed);
    return palette.color(QPalette::Active, s.role);
  }
  return palette.color(QPalette::Active, QPalette::Window);
}

QFont ToQFont(const TFont& font) {
  QFont f(InstalledFamily(ToQString(font.name)));
  f.setStyleHint(QFont::SansSerif);
  f.setPixelSize(font.height_px);
  f.setBold(font.bold);
  return f;
}

}  // namespace tolvex
