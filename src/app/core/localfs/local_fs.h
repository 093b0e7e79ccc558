#pragma once

// Local file-system operations of the explorer with the system's own error
// texts (as PlatformError), where Qt's file APIs only report success or not.

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace olv::localfs {

// A local name or path as the file system's bytes and back, keeping every
// byte: a name that is not valid UTF-8 decodes with its odd bytes escaped
// (core/util/raw_names.h) and encodes to the same bytes again.
QByteArray encodeName(const QString &path);
QString decodeName(QByteArrayView bytes);
// The name or path as text for the screen and messages (odd bytes as U+FFFD).
QString displayName(const QString &nameOrPath);

// Renames a file, folder or link (the link itself). Never replaces an
// existing entry: when `to` exists the rename fails with "File exists".
void renameNoReplace(const QString &from, const QString &to);

// Creates the folder and its missing parents; an existing folder is fine.
void makePath(const QString &path);

// Whether path is a folder, following symbolic links.
bool isDirectory(const QString &path);

// Removes path: a symbolic link itself (never its target), a folder with
// everything in it (links inside removed, not followed), or a file. A path
// that does not exist is skipped. Blocking.
void removePath(const QString &path);

// removePath in a worker thread, awaited.
QCoro::Task<void> removeLocal(QString path);

// "Cannot <action> '<path>': <system error text>" for errno.
QString errnoText(const QString &action, const QString &path, int error);

} // namespace olv::localfs
