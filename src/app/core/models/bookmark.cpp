/*
 * Names a bookmark by the last non-empty piece of its path, split at slashes and backslashes, or
 * "/" when no piece is left.
 */
#include "core/models/bookmark.h"


#include <QRegularExpression>
#include <QStringList>

namespace olv {

QString Bookmark::lastFolderName() const
{
    if (path.isEmpty() || path == QLatin1String("/")) return QStringLiteral("/");
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QStringList parts = path.split(separators, Qt::SkipEmptyParts);
    return parts.isEmpty() ? QStringLiteral("/") : parts.last();
}

} // namespace olv
