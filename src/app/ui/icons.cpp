/*
 * Draws icons as text: the bundled font replaces a ligature name with its glyph, which is painted
 * once into a transparent pixmap and then served from a cache. materialIcon wraps such a pixmap,
 * and the font itself is registered at the first use.
 */
#include "ui/icons.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>

namespace olv::ui {

namespace {

QString fontFamily()
{
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        return families.isEmpty() ? QStringLiteral("Material Icons") : families.first();
    }();
    return family;
}

} // namespace

QFont materialIconFont(int pixelSize)
{
    QFont font(fontFamily());
    font.setPixelSize(pixelSize);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

QPixmap materialPixmap(const QString &ligature, const QColor &color, int pixelSize, qreal devicePixelRatio)
{
    static QHash<QString, QPixmap> cache;
    // The pixel ratio is part of the key, so screens of different density do not share a pixmap.
    // Entries are not evicted: each new combination stays in memory.
    const QString key = ligature + QLatin1Char('|') + QString::number(color.rgba(), 16) + QLatin1Char('|')
        + QString::number(pixelSize) + QLatin1Char('|') + QString::number(devicePixelRatio);
    auto it = cache.constFind(key);
    if (it != cache.constEnd()) return *it;

    // An 18-pixel icon at ratio 2 gets 36 by 36 device pixels. With the ratio set before painting
    // starts, the drawing below still uses 18-unit coordinates.
    QPixmap pixmap(QSize(pixelSize, pixelSize) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(color);
    painter.setFont(materialIconFont(pixelSize));
    painter.drawText(QRect(0, 0, pixelSize, pixelSize), Qt::AlignCenter, ligature);
    painter.end();
    cache.insert(key, pixmap);
    return pixmap;
}

QIcon materialIcon(const QString &ligature, const QColor &color, int pixelSize)
{
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    QIcon icon;
    icon.addPixmap(materialPixmap(ligature, color, pixelSize, dpr));
    return icon;
}

} // namespace olv::ui
