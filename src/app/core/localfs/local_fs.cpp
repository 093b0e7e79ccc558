/*
 * Deletes, renames and creates local files and folders through POSIX calls, turning errno into a
 * PlatformError whose text names the action and the path. A path comes in as a QString and is
 * encoded to the file system's bytes for the system calls; a deletion walks the tree in those
 * bytes and decodes only for a message. Deleting and renaming look at an entry with lstat, so they
 * act on a link itself, while creating folders and isDirectory use stat and accept a link to a
 * folder.
 */
#include "core/localfs/local_fs.h"

#include "core/async/worker.h"
#include "core/util/raw_names.h"
#include "platform/platform_error.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Texts built here reach a person in error messages.
struct LocalFsText {
    Q_DECLARE_TR_FUNCTIONS(LocalFs)
};

} // namespace

namespace olv::localfs {

QByteArray encodeName(const QString &path) { return rawnames::encode(path); }

QString decodeName(QByteArrayView bytes) { return rawnames::decode(bytes); }

QString displayName(const QString &nameOrPath) { return rawnames::display(nameOrPath); }

namespace {

// Never returns, so the code after a call may rely on success: removeTree reads from dir without a
// further null check.
[[noreturn]] void fail(const QString &action, const QString &path, int error)
{
    throw platform::PlatformError(errnoText(action, path, error));
}

// Plain rename that refuses an existing target where the kernel can do so
// atomically, and checks first elsewhere.
int renameExclusive(const QByteArray &from, const QByteArray &to)
{
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // Other errors, EEXIST among them, are final. EINVAL can also mean a folder moved into itself,
    // which the plain rename below refuses again.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // The file system cannot refuse by itself: check, then rename.
#endif
    struct stat st;
    // lstat finds a link that leads nowhere too, which stat would report as missing and rename
    // would then replace.
    if (::lstat(to.constData(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.constData(), to.constData());
}

void removeTree(const QByteArray &path)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0) {
        // Something already gone counts as deleted, here and at unlink and rmdir below, so another
        // process deleting in the same tree causes no error.
        if (errno == ENOENT) return;
        fail(QStringLiteral("delete"), decodeName(path), errno);
    }
    // A link to a folder is no directory for lstat, so it is unlinked here and its target is never
    // entered.
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(path.constData()) != 0 && errno != ENOENT)
            fail(QStringLiteral("delete"), decodeName(path), errno);
        return;
    }
    DIR *dir = ::opendir(path.constData());
    if (!dir) fail(LocalFsText::tr("open folder"), decodeName(path), errno);
    // The names are collected and the folder closed before any child is removed, so however deep
    // the tree is, only one folder is open at a time.
    QList<QByteArray> children;
    errno = 0;
    while (dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        children << path + '/' + QByteArray(entry->d_name);
    }
    ::closedir(dir);
    for (const QByteArray &child : children) removeTree(child);
    // rmdir takes only an empty folder, so this must come after the children; an entry added in
    // the meantime makes it fail.
    if (::rmdir(path.constData()) != 0 && errno != ENOENT)
        fail(QStringLiteral("delete"), decodeName(path), errno);
}

} // namespace

QString errnoText(const QString &action, const QString &path, int error)
{
    // The three-argument arg() fills every place in one pass, so a path that contains "%3" is
    // shown as it is.
    return LocalFsText::tr("Cannot %1 '%2': %3")
        .arg(action, displayName(path), QString::fromLocal8Bit(std::strerror(error)));
}

void renameNoReplace(const QString &from, const QString &to)
{
    if (renameExclusive(encodeName(from), encodeName(to)) != 0) {
        // Saved first, because building the message may change errno.
        const int error = errno;
        throw platform::PlatformError(LocalFsText::tr("Cannot rename '%1' to '%2': %3")
                                          .arg(from, to, QString::fromLocal8Bit(std::strerror(error))));
    }
}

void makePath(const QString &path)
{
    const QByteArray native = encodeName(path);
    struct stat st;
    if (::stat(native.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return;
        fail(LocalFsText::tr("create folder"), path, EEXIST);
    }
    // Create the parents first, then this one.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // Recursion ends at a folder that exists, at a path directly below "/" or at a relative name
    // without a slash. For "/a/b" with nothing there, "/a" is made first, then "/a/b".
    if (slash > 0) makePath(path.left(slash));
    if (::mkdir(native.constData(), 0777) != 0) {
        const int error = errno;
        // Another process may have made the folder since the stat above. A path such as "/a/b/"
        // gets here too, as its parent step has already created "/a/b".
        if (error == EEXIST && ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode)) return;
        fail(LocalFsText::tr("create folder"), path, error);
    }
}

bool isDirectory(const QString &path)
{
    struct stat st;
    // A failed stat, for whatever reason, gives false rather than an exception.
    return ::stat(encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

void removePath(const QString &path)
{
    removeTree(encodeName(path));
}

QCoro::Task<void> removeLocal(QString path)
{
    return onWorker(removePath, std::move(path));
}

} // namespace olv::localfs
