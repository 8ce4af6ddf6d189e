#pragma once
#include <windows.h>

#include <string>

namespace tolvex {

// A button picture from the program's resources (RCDATA named after the
// picture, raw RGBA rows of a square picture), laid over the button face
// colour so that its soft edges blend in. nullptr when there is none.
HBITMAP LoadButtonPicture(const std::string& name);

// The window icon at the given size, from the icon resource "tolvex".
HICON LoadWindowIcon(int size);

}  // namespace tolvex
