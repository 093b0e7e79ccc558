#pragma once

#include <QString>

class QDate;
class QDateTime;

namespace olv::filekinds {

// The key the entry menus test names by: the text after the last ".",
// lower-cased; a name without a dot is taken whole, and a name ending in "."
// gives an empty key, which matches nothing.
QString extensionKey(const QString &name);

// Images, audio, video and PDF documents that the preview shows.
bool isPreviewable(const QString &name);
// Plain text and source code, shown as text.
bool isTextFile(const QString &name);
// Archives that "Extract Archive" unpacks.
bool isArchive(const QString &name);

// Icon of a server entry, by its extension (SftpFileModel::extension(): empty
// when the name has no dot). Folders take "folder" whatever their name.
QString remoteFileIcon(const QString &extension, bool isDirectory);
// Icon of a local file, by the extension key above.
QString localFileIcon(const QString &name);

// "1023 B", "1.0 KB", "1.0 MB", "1.00 GB": no thousands separators.
QString formatLocalSize(qint64 bytes);

// "Jan 5, 2024 14:03" (remote rows) and "05 Jan 2024" (local rows), in
// English whatever the system's language, in local time.
QString formatRemoteDate(const QDateTime &time);
QString formatLocalDate(const QDateTime &time);
QString formatLocalDay(const QDate &day);

} // namespace olv::filekinds
