#pragma once
#include <QList>
#include <QString>
#include <string>

namespace tolvex {

// The window's texts are byte strings, one character per byte, as the
// reader sends them. Latin-1 keeps that one-to-one mapping both ways, so
// lengths (an edit's 256-character limit) mean the same on either side.
QString ToQString(const std::string& text);
// Characters beyond Latin-1 become '?'.
std::string FromQString(const QString& text);

// A caption as drawn: "&x" underlines x and hides the "&", "&&" shows one
// "&", and a lone "&" at the end stays visible.
struct MnemonicText {
  QString text;
  QList<int> underlined;  // positions in text
};
MnemonicText SplitMnemonics(const QString& caption);

}  // namespace tolvex
