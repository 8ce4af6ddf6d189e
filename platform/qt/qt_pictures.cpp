/*
 * Loads named SVG pictures from the program's resources as pixmaps and window icons. Both loaders
 * first check that the resource exists, then draw through Render. Render uses Qt SVG when the
 * build has it and otherwise asks QIcon to read the file.
 */
#include "platform/qt/qt_pictures.h"

#include <QFile>
#include <QPainter>

#include "platform/qt/qt_text.h"

#ifdef TOLVEX_HAVE_QT_SVG
#include <QSvgRenderer>
#endif

namespace tolvex {
namespace {

QPixmap Render(const QString& path, QSize size, qreal dpr) {
#ifdef TOLVEX_HAVE_QT_SVG
  QSvgRenderer svg(path);
  if (!svg.isValid()) return {};
  // An empty size asks for the SVG's own default size.
  if (size.isEmpty()) size = svg.defaultSize();
  // The pixmap holds size times dpr device pixels; 16x16 at ratio 2 gives 32x32, drawn into a
  // 16x16 logical rectangle.
  QPixmap pixmap(size * dpr);
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  svg.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
  return pixmap;
#else
  // Without Qt SVG the icon engine plugin may still read the file.
  QIcon icon(path);
  // Uses the first size the icon offers, or 16x16 when it offers none.
  if (size.isEmpty()) size = icon.availableSizes().value(0, QSize(16, 16));
  return icon.pixmap(size, dpr);
#endif
}

}  // namespace

QString PicturePath(const std::string& name) {
  return QStringLiteral(":/pictures/") + ToQString(name) + QStringLiteral(".svg");
}

QPixmap LoadPicture(const std::string& name, qreal device_pixel_ratio) {
  const QString path = PicturePath(name);
  // An empty name or a missing resource gives a null pixmap.
  if (name.empty() || !QFile::exists(path)) return {};
  return Render(path, QSize(), device_pixel_ratio);
}

QIcon LoadWindowIcon(const std::string& name) {
  QIcon icon;
  const QString path = PicturePath(name);
  if (name.empty() || !QFile::exists(path)) return icon;
  // Each size is rendered separately, and sizes that fail are skipped, so the icon may end up
  // empty.
  for (int side : {16, 24, 32, 48, 64}) {
    const QPixmap pixmap = Render(path, QSize(side, side), 1.0);
    if (!pixmap.isNull()) icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace tolvex
