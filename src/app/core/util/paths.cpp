/*
 * Cuts and joins paths at their last slash or dot, as plain text; doubled slashes are not
 * collapsed. numberedName takes its cutting point from extensionStart.
 */
#include "core/util/paths.h"

namespace olv::paths {

QString join(const QString &folder, const QString &name)
{
    if (folder.isEmpty()) return name;
    if (folder.endsWith(QLatin1Char('/'))) return folder + name;
    return folder + QLatin1Char('/') + name;
}

// Without a slash lastIndexOf gives -1, so the cut starts at 0 and keeps the whole text. A path
// ending in "/" gives an empty name.
QString baseName(const QString &path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

QString parentFolder(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return QStringLiteral(".");
    if (slash == 0) return QStringLiteral("/");
    return path.left(slash);
}

bool isSingleComponent(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
           && name != QLatin1String("..");
}

qsizetype extensionStart(const QString &name)
{
    // The extension starts at the last dot that is not the first character;
    // ".tar" before a compression's extension belongs to it.
    qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return name.size();
    // In "photos.tar.gz" the last dot is at 10 and ".tar" starts at 6, so 6 is returned. ".tar.gz"
    // has its last dot at 4 and keeps it, since moving to 0 would leave no name before the
    // extension.
    if (dot > 4 && name.mid(dot - 4, 4).compare(QLatin1String(".tar"), Qt::CaseInsensitive) == 0) dot -= 4;
    return dot;
}

QString numberedName(const QString &name, int n)
{
    const qsizetype dot = extensionStart(name);
    return name.left(dot) + QStringLiteral(" (%1)").arg(n) + name.mid(dot);
}

} // namespace olv::paths
