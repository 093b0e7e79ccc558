/*
 * Derives the extension and the size text of a listing entry from its name and size; folders get
 * an empty extension and "--".
 */
#include "core/models/file_model.h"

namespace olv {

namespace {

// size / unit with the given number of decimals, rounded from the exact
// quotient with halves away from zero.
QString scaled(qint64 size, qint64 unit, int decimals, const char *suffix)
{
    const bool negative = size < 0;
    // Negating size + 1 stays in range even for the smallest qint64; the 1 is added back after
    // widening.
    const unsigned __int128 magnitude = negative ? (unsigned __int128)(-(size + 1)) + 1 : (unsigned __int128)size;
    unsigned __int128 scale = 1;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    // Adding half the divisor before the integer division rounds halves up: 1280 bytes in KB give
    // (1280 * 10 * 2 + 1024) / 2048 = 13, shown as "1.3 KB".
    const unsigned __int128 rounded = (magnitude * scale * 2 + unit) / (2 * (unsigned __int128)unit);
    const quint64 whole = quint64(rounded / scale);
    const quint64 fraction = quint64(rounded % scale);
    QString text = negative && rounded != 0 ? QStringLiteral("-") : QString();
    text += QString::number(whole);
    if (decimals > 0) text += QLatin1Char('.') + QStringLiteral("%1").arg(fraction, decimals, 10, QLatin1Char('0'));
    return text + QLatin1String(suffix);
}

} // namespace

QString SftpFileModel::extension() const
{
    if (isDirectory) return {};
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // ".bashrc" gives "bashrc" and "a.tar.gz" gives "gz"; a name ending in a dot has no extension.
    if (dot < 0 || dot == name.size() - 1) return {};
    return name.mid(dot + 1).toLower();
}

QString SftpFileModel::formattedSize() const
{
    if (isDirectory) return QStringLiteral("--");
    if (size < 1024) return QString::number(size) + QStringLiteral(" B");
    // The unit is chosen before rounding, so 1048575 bytes read "1024.0 KB".
    if (size < 1048576) return scaled(size, 1024, 1, " KB");
    if (size > 1073741823) return scaled(size, 1073741824, 2, " GB");
    return scaled(size, 1048576, 1, " MB");
}

} // namespace olv
