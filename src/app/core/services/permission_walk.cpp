/*
 * Applies a permission change to one entry, or to a folder and what lies beneath it, and counts
 * the entries changed. Each entry point first finds out whether it must go inside; if not, a
 * single change is made, otherwise remoteWalk or localWalk calls itself for the subfolders and
 * adds up the counts. The remote walk awaits one server request after another, the local one
 * blocks on a worker thread. Entries changed before a failure keep their new mode.
 */
#include "core/services/permission_walk.h"

#include "core/async/worker.h"
#include "core/errors.h"
#include "core/localfs/local_fs.h"
#include "core/ssh/sftp_service.h"

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <QCoreApplication>

namespace {

// Texts built here reach a person in error messages.
struct PermissionWalkText {
    Q_DECLARE_TR_FUNCTIONS(PermissionWalk)
};

} // namespace

namespace olv {

namespace {

// A folder whose new mode still lets its owner list and enter it is changed
// before its content (so that a folder that could not be entered before
// can be now); one that shuts its owner out is changed after it.
bool changeFirst(quint32 mode) { return (mode & 0500u) == 0500u; }

QCoro::Task<void> setRemote(SftpService *sftp, QString serverId, QString path, quint32 mode)
{
    std::optional<QString> failure;
    try {
        // The mask drops the file type bits: 0100644 becomes 0644.
        co_await sftp->setPermissions(serverId, path, mode & 07777u);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (failure) throw PermissionWalkError(path, *failure);
}

// ownMode absent: the folder keeps its mode (it is walked for what is inside).
QCoro::Task<int> remoteWalk(SftpService *sftp, QString serverId, QString path, std::optional<quint32> ownMode,
                            PermissionChange change)
{
    int changed = 0;
    // 0755 & 0500 is 0500, so that folder is changed now; 0355 leaves 0100, so it waits until the
    // content is done. Without a mode of its own the folder is not changed at all.
    const bool first = ownMode && changeFirst(*ownMode);
    if (first) {
        co_await setRemote(sftp, serverId, path, *ownMode);
        ++changed;
    }
    QList<SftpFileModel> entries;
    std::optional<QString> failure;
    try {
        entries = co_await sftp->listDirectory(serverId, path, SftpService::LinkTargets::keep);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (failure) throw PermissionWalkError(path, *failure);
    for (const SftpFileModel &entry : std::as_const(entries)) {
        // Links are neither followed nor changed (SETSTAT would change
        // what they point to).
        if (entry.isSymlink) continue;
        if (entry.isDirectory) {
            // The folder mode for inside becomes the subfolder's own mode. When it is absent the
            // subfolder is still entered: with only filesInside 0644, sub stays as it is and
            // sub/a.txt gets 0644.
            changed += co_await remoteWalk(sftp, serverId, entry.path, change.foldersInside, change);
        } else if (change.filesInside) {
            co_await setRemote(sftp, serverId, entry.path, *change.filesInside);
            ++changed;
        }
    }
    if (ownMode && !first) {
        co_await setRemote(sftp, serverId, path, *ownMode);
        ++changed;
    }
    co_return changed;
}

[[noreturn]] void failLocal(const QString &action, const QString &path, int error)
{
    throw PermissionWalkError(path, localfs::errnoText(action, path, error));
}

// chmod follows links, so for entries inside a folder the walk passes only what lstat showed to be
// a folder or a regular file.
void setLocal(const QString &path, quint32 mode)
{
    if (::chmod(localfs::encodeName(path).constData(), mode_t(mode & 07777u)) != 0)
        failLocal(PermissionWalkText::tr("change the permissions of"), path, errno);
}

// Blocking; on a worker thread. ownMode absent: the folder keeps its mode.
int localWalk(const QString &path, std::optional<quint32> ownMode, const PermissionChange &change)
{
    int changed = 0;
    const bool first = ownMode && changeFirst(*ownMode);
    if (first) {
        setLocal(path, *ownMode);
        ++changed;
    }
    const QByteArray raw = localfs::encodeName(path);
    DIR *dir = ::opendir(raw.constData());
    if (!dir) failLocal(QStringLiteral("list"), path, errno);
    // Names are gathered and the folder closed before the descent, so one folder is open at a time
    // however deep the tree is.
    QStringList files, folders;
    errno = 0;
    while (dirent *d = ::readdir(dir)) {
        const QByteArray name(d->d_name);
        // Following "." or ".." would walk the same folder again or climb out of the tree.
        if (name == "." || name == "..") continue;
        const QString child = path.endsWith(QLatin1Char('/')) ? path + localfs::decodeName(name)
                                                              : path + QLatin1Char('/') + localfs::decodeName(name);
        struct stat st {};
        if (::lstat(localfs::encodeName(child).constData(), &st) != 0) {
            // closedir may change errno, so it is saved first.
            const int error = errno;
            ::closedir(dir);
            failLocal(QStringLiteral("read"), child, error);
        }
        if (S_ISDIR(st.st_mode)) folders.append(child);
        else if (S_ISREG(st.st_mode)) files.append(child);
        // Links and special files are left alone.
    }
    ::closedir(dir);
    if (change.filesInside) {
        for (const QString &file : std::as_const(files)) {
            setLocal(file, *change.filesInside);
            ++changed;
        }
    }
    for (const QString &folder : std::as_const(folders)) changed += localWalk(folder, change.foldersInside, change);
    // Last, since setting this mode earlier could bar the way to the children handled above.
    if (ownMode && !first) {
        setLocal(path, *ownMode);
        ++changed;
    }
    return changed;
}

int changeLocalBlocking(const QString &path, const PermissionChange &change)
{
    struct stat st {};
    // stat, unlike the lstat inside the walk, follows a link, so a link given as the path itself
    // stands for its target.
    if (::stat(localfs::encodeName(path).constData(), &st) != 0) failLocal(QStringLiteral("read"), path, errno);
    if (!S_ISDIR(st.st_mode) || !change.reachesInside()) {
        setLocal(path, change.mode);
        return 1;
    }
    return localWalk(path, change.mode, change);
}

} // namespace

QCoro::Task<int> changeRemotePermissions(SftpService *sftp, QString serverId, QString path, PermissionChange change)
{
    bool isFolder = false;
    // The extra stat is made only when it matters: without modes for inside, a file and a folder
    // are treated alike.
    if (change.reachesInside()) {
        std::optional<QString> failure;
        try {
            isFolder = (co_await sftp->stat(serverId, path)).isDirectory();
        } catch (...) {
            failure = errorText(std::current_exception());
        }
        if (failure) throw PermissionWalkError(path, *failure);
    }
    if (!isFolder) {
        co_await setRemote(sftp, serverId, path, change.mode);
        co_return 1;
    }
    co_return co_await remoteWalk(sftp, std::move(serverId), std::move(path), change.mode, change);
}

QCoro::Task<int> changeLocalPermissions(QString path, PermissionChange change)
{
    co_return co_await onWorker(changeLocalBlocking, std::move(path), std::move(change));
}

} // namespace olv
