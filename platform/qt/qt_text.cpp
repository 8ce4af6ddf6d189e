/*
 * Converts between the program's byte strings and QString through Latin-1. It also splits a
 * caption's '&' marks into the drawn text and the positions to underline.
 */
#include "platform/qt/qt_text.h"

namespace tolvex {

QString ToQString(const std::string& text) {
  return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

std::string FromQString(const QString& text) {
  const QByteArray bytes = text.toLatin1();
  return std::string(bytes.constData(), size_t(bytes.size()));
}

MnemonicText SplitMnemonics(const QString& caption) {
  MnemonicText out;
  out.text.reserve(caption.size());
  for (qsizetype i = 0; i < caption.size(); ++i) {
    const QChar c = caption[i];
    // A '&' in the last position has no following character and is kept as it is.
    if (c == u'&' && i + 1 < caption.size()) {
      const QChar next = caption[++i];
      // Positions count characters of the output: "Sa&ve" gives the text "Save" with position 2
      // underlined.
      if (next != u'&') out.underlined.append(int(out.text.size()));
      out.text.append(next);
    } else {
      out.text.append(c);
    }
  }
  return out;
}

}  // namespace tolvex
