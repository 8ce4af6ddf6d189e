#pragma once
#include <QColor>
#include <QFont>
#include <QPalette>

#include "platform/controls.h"

namespace tolvex {

// A colour of the control model: RGB as given, system colours from the
// application's palette (the active caption, which palettes lack, as a
// deep title-bar blue).
QColor ToQColor(TColor color, const QPalette& palette);

// A control font: the named family when installed, else the closest sans
// family that is; size in pixels (character height, as designed at 96 dpi).
QFont ToQFont(const TFont& font);

}  // namespace tolvex
