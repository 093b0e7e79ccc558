#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>
#include <QTest>

namespace olv::test {

// Writes data to path, creating the folders above it.
inline void writeFile(const QString &path, const QByteArray &data = "data")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// n reproducible pseudo-random bytes.
inline QByteArray randomBytes(qsizetype n, quint32 seed)
{
    QByteArray data(n, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    gen.fillRange(reinterpret_cast<quint32 *>(data.data()), n / 4);
    for (qsizetype i = n / 4 * 4; i < n; ++i) data[i] = char(gen.generate());
    return data;
}

// The file's bytes, or "<missing>".
inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

namespace detail {
inline QStringList listTree(const QString &root, bool markLinks)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        const QFileInfo info(p);
        QString rel = p.mid(root.size() + 1);
        if (markLinks && info.isSymLink()) rel += QLatin1Char('@');
        else if (info.isDir()) rel += QLatin1Char('/');
        out << rel;
    }
    out.sort();
    return out;
}
} // namespace detail

// Every entry below root as its relative path, sorted; folders end in "/".
inline QStringList tree(const QString &root) { return detail::listTree(root, false); }
// The same, with symbolic links marked by a trailing "@" (and no "/").
inline QStringList treeWithLinks(const QString &root) { return detail::listTree(root, true); }

} // namespace olv::test
