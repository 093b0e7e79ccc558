/*
 * Sorts file names into kinds by a key taken from the name, and turns sizes and times into the
 * text that file rows show. The menu tests and the local icons derive the key with extensionKey,
 * whereas the icon of a server entry starts from an extension the caller has already cut out. Each
 * kind has its own list of literals, so a new file type may need adding in several places.
 */
#include "features/explorer/models/file_kinds.h"

#include <QDateTime>
#include <QLocale>
#include <QSet>

namespace olv::filekinds {

namespace {

// The literals must be lower case, because the key is lower-cased and compared exactly. The empty
// key of "notes." returns early.
bool keyIn(const QString &name, std::initializer_list<const char *> keys)
{
    const QString key = extensionKey(name);
    if (key.isEmpty()) return false;
    for (const char *k : keys)
        if (key == QLatin1String(k)) return true;
    return false;
}

bool oneOf(const QString &key, std::initializer_list<const char *> keys)
{
    for (const char *k : keys)
        if (key == QLatin1String(k)) return true;
    return false;
}

// Built once on first use and shared by the date functions, so month names don't follow the
// system's language.
const QLocale &englishLocale()
{
    static const QLocale locale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

} // namespace

// Only the last dot counts: "a.tar.gz" gives "gz" and ".bashrc" gives "bashrc". "Makefile" has no
// dot and gives "makefile", so a file named just "zip" passes isArchive.
QString extensionKey(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return name.toLower();
    return name.mid(dot + 1).toLower();
}

bool isPreviewable(const QString &name)
{
    return keyIn(name, {"png", "jpg", "jpeg", "gif", "webp", "bmp", "mp4", "mov", "avi", "mkv", "webm", "mp3",
                        "wav", "aac", "m4a", "ogg", "pdf"});
}

bool isTextFile(const QString &name)
{
    return keyIn(name, {"txt", "md", "log", "csv", "json", "yaml", "yml", "xml", "toml", "dart", "py", "js",
                        "ts", "java", "kt", "swift", "go", "rs", "c", "cpp", "html", "css", "sh"});
}

bool isArchive(const QString &name)
{
    return keyIn(name, {"zip", "tar", "gz", "tgz"});
}

// Lower-cases its argument itself, so "PNG" and "png" get the same icon. An empty extension
// matches no list and ends at the generic icon.
QString remoteFileIcon(const QString &extension, bool isDirectory)
{
    if (isDirectory) return QStringLiteral("folder");
    const QString e = extension.toLower();
    if (e == QLatin1String("pdf")) return QStringLiteral("picture_as_pdf");
    if (oneOf(e, {"jpg", "jpeg", "png", "gif", "webp"})) return QStringLiteral("image");
    if (oneOf(e, {"mp4", "mkv", "mov", "avi"})) return QStringLiteral("movie");
    if (oneOf(e, {"mp3", "wav", "flac"})) return QStringLiteral("music_note");
    if (oneOf(e, {"zip", "tar", "gz", "bz2", "7z"})) return QStringLiteral("folder_zip");
    if (oneOf(e, {"dart", "py", "js", "ts", "java", "cpp", "c", "rs"})) return QStringLiteral("code");
    if (oneOf(e, {"txt", "md", "log"})) return QStringLiteral("description");
    return QStringLiteral("insert_drive_file_outlined");
}

// Unlike remoteFileIcon this works on the whole name, so a file called "go" without a dot gets the
// code icon. The outlined icon names also differ from the remote ones.
QString localFileIcon(const QString &name)
{
    const QString k = extensionKey(name);
    if (k.isEmpty()) return QStringLiteral("insert_drive_file_outlined");
    if (oneOf(k, {"dart", "py", "js", "ts", "java", "kt", "swift", "go", "rs", "cpp", "c"}))
        return QStringLiteral("code");
    if (oneOf(k, {"png", "jpg", "jpeg", "gif", "svg", "webp"})) return QStringLiteral("image_outlined");
    if (oneOf(k, {"mp4", "mov", "avi", "mkv"})) return QStringLiteral("movie_outlined");
    if (oneOf(k, {"mp3", "wav", "flac", "aac"})) return QStringLiteral("music_note_outlined");
    if (k == QLatin1String("pdf")) return QStringLiteral("picture_as_pdf_outlined");
    if (oneOf(k, {"zip", "tar", "gz", "bz2", "7z", "rar"})) return QStringLiteral("folder_zip_outlined");
    if (oneOf(k, {"txt", "md", "log"})) return QStringLiteral("description_outlined");
    if (oneOf(k, {"json", "yaml", "yml", "xml", "toml"})) return QStringLiteral("data_object");
    return QStringLiteral("insert_drive_file_outlined");
}

// Units are steps of 1024, chosen from the exact byte count before rounding: 1536 gives "1.5 KB"
// and 1610612736 gives "1.50 GB".
QString formatLocalSize(qint64 n)
{
    if (n < 1024) return QString::number(n) + QStringLiteral(" B");
    if (n < 1048576) return QString::number(double(n) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    // Gigabytes are tested ahead of the megabyte fallback, which would otherwise take them too.
    if (n >= 1073741824) return QString::number(double(n) / 1073741824.0, 'f', 2) + QStringLiteral(" GB");
    return QString::number(double(n) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

QString formatRemoteDate(const QDateTime &time)
{
    return englishLocale().toString(time.toLocalTime(), QStringLiteral("MMM d, yyyy HH:mm"));
}

QString formatLocalDate(const QDateTime &time)
{
    return englishLocale().toString(time.toLocalTime(), QStringLiteral("dd MMM yyyy"));
}

// Takes a finished calendar day, so no time zone conversion happens here; the pattern matches
// formatLocalDate, and both give the same style of text.
QString formatLocalDay(const QDate &day)
{
    return englishLocale().toString(day, QStringLiteral("dd MMM yyyy"));
}

} // namespace olv::filekinds
