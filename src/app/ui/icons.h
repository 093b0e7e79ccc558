#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace olv::ui {

// Icons of the Material Icons font, drawn by ligature name ("content_copy",
// "folder_zip", …). Results are cached by name, colour and size.
QFont materialIconFont(int pixelSize);
QPixmap materialPixmap(const QString &ligature, const QColor &color, int pixelSize = 18,
                       qreal devicePixelRatio = 1.0);
QIcon materialIcon(const QString &ligature, const QColor &color, int pixelSize = 18);

} // namespace olv::ui
