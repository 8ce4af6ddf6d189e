#pragma once
#include <windows.h>

#include <string>

#include "platform/controls.h"

namespace tolvex {

// A control colour as a COLORREF; system colours come from the desktop's
// scheme through GetSysColor, so the message panel (clActiveCaption) takes
// the colour of the active window's title bar, whatever the scheme makes it.
COLORREF ToColorRef(TColor color);

// The font of a control, made once per name, size and weight and kept for
// the life of the process. Heights are character heights without internal
// leading, scaled from 96 dpi to the screen's.
HFONT FontFor(const TFont& font, int dpi);

// Caption text as drawn: "&x" underlines x and "&&" is one "&".
std::string WithoutMnemonics(const std::string& caption);

}  // namespace tolvex
