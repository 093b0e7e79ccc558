// Draws assets/logo_sftp_trevant.png: a violet rounded square with a white
// folder and two transfer arrows. Build and run (see README.md):
//   g++ -std=c++17 -fPIC tools/logo/make_logo.cpp -o /tmp/make_logo \
//       $(pkg-config --cflags --libs Qt6Gui) && QT_QPA_PLATFORM=offscreen /tmp/make_logo assets/logo_sftp_trevant.png
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("logo_sftp_trevant.png");
    const int size = 256;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // Tile: a diagonal violet gradient.
    QLinearGradient tile(0, 0, size, size);
    tile.setColorAt(0.0, QColor(0xA7, 0x8B, 0xFA));
    tile.setColorAt(0.55, QColor(0x7C, 0x3A, 0xED));
    tile.setColorAt(1.0, QColor(0x5B, 0x21, 0xB6));
    QPainterPath tilePath;
    tilePath.addRoundedRect(QRectF(8, 8, size - 16, size - 16), 58, 58);
    p.fillPath(tilePath, tile);
    // A soft light along the top edge.
    QLinearGradient sheen(0, 8, 0, size / 2);
    sheen.setColorAt(0.0, QColor(255, 255, 255, 60));
    sheen.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.fillPath(tilePath, sheen);

    // Folder: a tab and a body, white.
    QPainterPath folder;
    folder.moveTo(56, 92);
    folder.quadTo(56, 76, 72, 76);
    folder.lineTo(108, 76);
    folder.quadTo(116, 76, 121, 83);
    folder.lineTo(129, 94);
    folder.lineTo(184, 94);
    folder.quadTo(200, 94, 200, 110);
    folder.lineTo(200, 176);
    folder.quadTo(200, 192, 184, 192);
    folder.lineTo(72, 192);
    folder.quadTo(56, 192, 56, 176);
    folder.closeSubpath();
    p.fillPath(folder, QColor(255, 255, 255, 245));

    // Two arrows: up (upload) and down (download), in the accent violet.
    QPen pen(QColor(0x6D, 0x28, 0xD9), 13, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.drawLine(QPointF(108, 170), QPointF(108, 118));
    p.drawPolyline(QPolygonF({QPointF(90, 136), QPointF(108, 118), QPointF(126, 136)}));
    p.drawLine(QPointF(148, 118), QPointF(148, 170));
    p.drawPolyline(QPolygonF({QPointF(130, 152), QPointF(148, 170), QPointF(166, 152)}));
    p.end();
    return image.save(out) ? 0 : 1;
}
