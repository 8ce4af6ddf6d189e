#pragma once
#include <QIcon>
#include <QPixmap>
#include <string>

namespace tolvex {

// Pictures come from the program's resources as ":/pictures/<name>.svg",
// named as TButton::picture and TForm::icon name them.
QString PicturePath(const std::string& name);

// The picture drawn at its designed size (the SVG's width and height) for a
// screen with the given device pixel ratio; null when there is none.
QPixmap LoadPicture(const std::string& name, qreal device_pixel_ratio = 1.0);

// The window icon: the picture at the sizes desktops ask for.
QIcon LoadWindowIcon(const std::string& name);

}  // namespace tolvex
