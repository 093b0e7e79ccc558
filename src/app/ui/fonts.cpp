/*
 * Settles on one fixed-pitch family and derives code fonts from it. The search runs at the first
 * request and its answer is kept, so fonts added later do not change it.
 */
#include "ui/fonts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QStringList>

namespace olv::ui {

QString monospaceFamily()
{
    static const QString family = []() {
        // DejaVu Sans Mono comes with the packages the program installs.
        const QStringList preferred = {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
                                       QStringLiteral("Noto Mono"), QStringLiteral("Menlo"),
                                       QStringLiteral("Monaco"), QStringLiteral("Consolas")};
        const QStringList installed = QFontDatabase::families();
        for (const QString &name : preferred)
            if (installed.contains(name) && QFontDatabase::isFixedPitch(name)) return name;
        const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        if (QFontInfo(fixed).fixedPitch()) return QFontInfo(fixed).family();
        // The system's fixed font failed the test, so take the first other installed family that
        // passes; private families are skipped.
        for (const QString &name : installed)
            if (QFontDatabase::isFixedPitch(name) && !QFontDatabase::isPrivateFamily(name)) return name;
        return QFontInfo(fixed).family();
    }();
    return family;
}

QFont monospaceFont(const QFont &base, qreal scale)
{
    QFont f(base);
    f.setFamilies({monospaceFamily()});
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    if (scale != 1.0) {
        // A QFont holds a point size or a pixel size, and the unused one reads -1, so the unit in
        // use is scaled. 13 px at 0.9 gives 11.7, rounded to 12.
        if (base.pointSizeF() > 0)
            f.setPointSizeF(base.pointSizeF() * scale);
        else if (base.pixelSize() > 0)
            f.setPixelSize(qMax(1, qRound(base.pixelSize() * scale)));
    }
    return f;
}

} // namespace olv::ui
