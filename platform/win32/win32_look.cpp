/*
 * Turns the control colours, fonts and captions of the platform layer into what GDI draws with:
 * plain or system colours as COLORREF, font handles made once and cached, and caption text with
 * the mnemonic ampersands taken out.
 */
#include "platform/win32/win32_look.h"

#include <cctype>
#include <map>
#include <tuple>

namespace tolvex {
namespace {

struct SystemColour {
  TColor color;
  int index;  // GetSysColor index
};

constexpr SystemColour kSystemColours[] = {
    {clBtnFace, COLOR_BTNFACE},
    {clHighlight, COLOR_HIGHLIGHT},
    {clActiveCaption, COLOR_ACTIVECAPTION},
    {clWindowText, COLOR_WINDOWTEXT},
    {clWindow, COLOR_WINDOW},
};

}  // namespace

COLORREF ToColorRef(TColor color) {
  // A colour without the clSystem bit is read as red, green, blue from the top byte down: 0x123456
  // gives RGB(0x12, 0x34, 0x56).
  if ((color & clSystem) == 0) return RGB((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF);
  for (const SystemColour& s : kSystemColours)
    if (s.color == color) return GetSysColor(s.index);
  // A system colour missing from kSystemColours falls back to the button face colour.
  return GetSysColor(COLOR_BTNFACE);
}

HFONT FontFor(const TFont& font, int dpi) {
  using Key = std::tuple<std::string, int, bool, int>;
  // Function-local cache with no deletion, so each distinct name, height, weight and dpi keeps its
  // own handle until the process ends.
  static std::map<Key, HFONT> fonts;
  const Key key{font.name, font.height_px, font.bold, dpi};
  if (auto it = fonts.find(key); it != fonts.end()) return it->second;
  LOGFONTA lf{};
  // Negative: the character height, internal leading left out.
  lf.lfHeight = -MulDiv(font.height_px, dpi, 96);
  lf.lfWeight = font.bold ? FW_BOLD : FW_NORMAL;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfQuality = DEFAULT_QUALITY;
  lf.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
  lstrcpynA(lf.lfFaceName, font.name.c_str(), LF_FACESIZE);
  HFONT f = CreateFontIndirectA(&lf);
  fonts.emplace(key, f);
  return f;
}

std::string WithoutMnemonics(const std::string& caption) {
  std::string out;
  for (size_t i = 0; i < caption.size(); ++i) {
    // An '&' is dropped and the next character kept as is: "&&" gives "&", "&File" gives "File"; a
    // trailing '&' has nothing after it and stays.
    if (caption[i] == '&' && i + 1 < caption.size()) ++i;
    out += caption[i];
  }
  return out;
}

}  // namespace tolvex
