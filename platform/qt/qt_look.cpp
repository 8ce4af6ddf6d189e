/*
 * Maps the control model's colours and fonts to Qt. ToQColor passes plain RGB through. It looks
 * system colours up in a small table that names either a palette role or a fixed RGB value.
 * InstalledFamily picks a font family once per requested name and caches the choice.
 */
#include "platform/qt/qt_look.h"

#include <QFontDatabase>
#include <QHash>

#include "platform/qt/qt_text.h"

namespace tolvex {
namespace {

// One table row: a system colour and where its value comes from.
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
const char* const kSansFallbacks[] = {"Liberation Sans", "Arial",     "Nimbus Sans",
                                      "FreeSans",        "Helvetica", "DejaVu Sans Condensed",
                                      "DejaVu Sans"};

// The first call for a name queries the font database. The result is the name itself when
// installed, else the first installed fallback, else the name unchanged. That result stays cached
// in a function-local hash for the rest of the run.
QString InstalledFamily(const QString& wanted) {
  static QHash<QString, QString> chosen;
  if (auto it = chosen.constFind(wanted); it != chosen.constEnd()) return *it;
  QString family = wanted;
  if (!QFontDatabase::hasFamily(wanted)) {
    for (const char* candidate : kSansFallbacks) {
      if (QFontDatabase::hasFamily(QString::fromLatin1(candidate))) {
        family = QString::fromLatin1(candidate);
        break;
      }
    }
  }
  chosen.insert(wanted, family);
  return family;
}

}  // namespace

QColor ToQColor(TColor color, const QPalette& palette) {
  // A colour without the clSystem bit keeps only its low 24 bits, which QColor reads as an RGB
  // value.
  if ((color & clSystem) == 0) return QColor::fromRgb(QRgb(color & 0xFFFFFF));
  for (const SystemColour& s : kSystemColours) {
    if (s.color != color) continue;
    if (s.role == QPalette::NoRole) return QColor::fromRgb(s.fixed);
    // Always the Active group, so an inactive window shows the same colours.
    return palette.color(QPalette::Active, s.role);
  }
  // A system colour missing from the table falls back to the palette's Window colour.
  return palette.color(QPalette::Active, QPalette::Window);
}

QFont ToQFont(const TFont& font) {
  QFont f(InstalledFamily(ToQString(font.name)));
  // The style hint lets Qt substitute a sans font if the chosen family still does not match.
  f.setStyleHint(QFont::SansSerif);
  f.setPixelSize(font.height_px);
  f.setBold(font.bold);
  return f;
}

}  // namespace tolvex
