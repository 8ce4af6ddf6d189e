/*
 * Loads the program's pictures from its resources. A button picture, square raw RGBA, is blended
 * over the button face colour into a 32-bit top-down DIB section, and the window icon is loaded at
 * the size asked for.
 */
#include "platform/win32/win32_pictures.h"

#include <cctype>
#include <cmath>
#include <vector>

namespace tolvex {

HBITMAP LoadButtonPicture(const std::string& name) {
  if (name.empty()) return nullptr;
  std::string id;
  for (char c : name) id += char(std::toupper(static_cast<unsigned char>(c)));
  HMODULE module = GetModuleHandleA(nullptr);
  HRSRC found = FindResourceA(module, id.c_str(), MAKEINTRESOURCEA(10) /* RT_RCDATA */);
  if (!found) return nullptr;
  const DWORD bytes = SizeofResource(module, found);
  const auto* rgba = static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
  // The side comes from the byte count and is checked back. 1024 bytes give 256 pixels and side
  // 16, and 16*16*4 is 1024. 1000 bytes also round to side 16 but fail the check.
  const int side = int(std::lround(std::sqrt(double(bytes / 4))));
  if (!rgba || side <= 0 || DWORD(side * side * 4) != bytes) return nullptr;

  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = side;
  bi.bmiHeader.biHeight = -side;  // top row first, as the resource holds it
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap) return nullptr;
  // The face colour is read once per load, so a bitmap already made keeps the colour it was
  // blended with.
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  const int back[3] = {GetRValue(face), GetGValue(face), GetBValue(face)};
  auto* out = static_cast<uint8_t*>(bits);
  for (int i = 0; i < side * side; ++i) {
    const uint8_t* p = rgba + i * 4;
    const int a = p[3];
    int rgb[3];
    // Blend with rounding to nearest: alpha 255 keeps the pixel, alpha 0 gives the face colour,
    // and +127 rounds the division.
    for (int k = 0; k < 3; ++k) rgb[k] = (p[k] * a + back[k] * (255 - a) + 127) / 255;
    // A 32-bit BI_RGB pixel is stored blue, green, red, then an unused byte, so red and blue swap
    // places and alpha is dropped.
    out[i * 4 + 0] = uint8_t(rgb[2]);
    out[i * 4 + 1] = uint8_t(rgb[1]);
    out[i * 4 + 2] = uint8_t(rgb[0]);
    out[i * 4 + 3] = 0;
  }
  return bitmap;
}

HICON LoadWindowIcon(int size) {
  return static_cast<HICON>(
      LoadImageA(GetModuleHandleA(nullptr), "TOLVEX", IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

}  // namespace tolvex
