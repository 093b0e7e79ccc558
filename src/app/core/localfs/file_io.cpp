/*
 * Does blocking POSIX file work on pool threads and offers it as coroutines: the functions ending
 * in Now make the system calls, thin wrappers pass them to onWorker, and a PlatformError they
 * throw surfaces at the caller's co_await. ReadStream and WriteSink keep one descriptor open
 * across calls and share it with their jobs through a shared_ptr<Fd>, so a job still running keeps
 * it open. The stream reads one chunk ahead; the sink gathers blocks and writes them batch by
 * batch. Both rely on the descriptor's own file position, so only one job may use it at a time.
 */
#include "core/localfs/file_io.h"

#include "core/async/worker.h"
#include "core/localfs/local_fs.h"
#include "core/util/paths.h"
#include "platform/platform_error.h"

#include <QCoreApplication>
#include <QFile>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Texts built here reach a person in error messages.
struct FileIoText {
    Q_DECLARE_TR_FUNCTIONS(FileIo)
};

} // namespace

namespace olv::localfs {

// Owns one descriptor; -1 means none, while 0 is a valid one. Held by shared_ptr, it is closed
// when the last holder, a stream, a sink or a pool job, lets go.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
};

namespace {

// Unwritten bytes a sink holds before write() waits for the disk.
constexpr qint64 kSinkBacklog = 16 * 1024 * 1024;
// Bytes handed to the disk at once (fewer, larger jobs on the thread pool).
constexpr qint64 kSinkBatch = 1024 * 1024;

QByteArray encoded(const QString &path) { return encodeName(path); }

// The noreturn mark lets resolveLinksNow end in this call without a return value.
[[noreturn]] void failWith(const QString &what, const QString &path, int error)
{
    throw platform::PlatformError(systemError(what, path, error));
}

QString identityOf(const struct stat &st)
{
    // An inode number is unique only within its device, so both are needed; the colon keeps 1:23
    // apart from 12:3.
    return QStringLiteral("%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino));
}

QList<Entry> listNow(const QString &folder)
{
    QList<Entry> entries;
    DIR *dir = ::opendir(encoded(folder).constData());
    if (!dir) failWith(FileIoText::tr("Cannot list"), folder, errno);
    while (dirent *d = ::readdir(dir)) {
        const QString name = decodeName(d->d_name);
        if (name == QLatin1String(".") || name == QLatin1String("..")) continue;
        Entry e;
        e.name = name;
        e.path = paths::join(folder, name);
        struct stat st {};
        // stat follows links, so a link to a folder is listed as a directory. An entry that cannot
        // be read, such as a dangling link, stays in the list as other instead of failing the
        // whole listing.
        if (::stat(encoded(e.path).constData(), &st) != 0) {
            e.kind = EntryKind::other;
        } else if (S_ISDIR(st.st_mode)) {
            e.kind = EntryKind::directory;
            e.identity = identityOf(st);
        } else if (S_ISREG(st.st_mode)) {
            e.kind = EntryKind::file;
            e.size = st.st_size;
        }
        e.mtime = st.st_mtim.tv_sec;
        // Drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100644
        // becomes 0644.
        e.mode = st.st_mode & 07777;
        entries.append(e);
    }
    ::closedir(dir);
    return entries;
}

// Adds the sizes below folder to total; throws on the first entry whose size
// cannot be read.
void sumTree(const QString &folder, QSet<QString> &ancestors, TreeTotals &total)
{
    DIR *dir = ::opendir(encoded(folder).constData());
    if (!dir) failWith(FileIoText::tr("Cannot list"), folder, errno);
    // The names are gathered and the folder closed before going deeper, so the recursion holds no
    // open directory at any depth and a throw below leaks none.
    QStringList names;
    while (dirent *d = ::readdir(dir)) {
        const QString name = decodeName(d->d_name);
        if (name != QLatin1String(".") && name != QLatin1String("..")) names << name;
    }
    ::closedir(dir);
    for (const auto &name : names) {
        const QString path = paths::join(folder, name);
        struct stat st {};
        if (::stat(encoded(path).constData(), &st) != 0)
            failWith(FileIoText::tr("Cannot read the size of"), path, errno);
        if (S_ISREG(st.st_mode)) {
            total.bytes += st.st_size;
            ++total.files;
        } else if (S_ISDIR(st.st_mode)) {
            const QString id = identityOf(st);
            if (ancestors.contains(id)) continue; // a link back up the tree
            // Holds only the folders between the root and here, because the id is taken out again
            // after the call. A folder reached through two separate branches is therefore counted
            // twice; only a cycle is cut.
            ancestors.insert(id);
            sumTree(path, ancestors, total);
            ancestors.remove(id);
        }
    }
}

TreeTotals treeTotalsNow(const QString &folder)
{
    QSet<QString> ancestors;
    struct stat st {};
    if (::stat(encoded(folder).constData(), &st) != 0) failWith(FileIoText::tr("Cannot read"), folder, errno);
    // The root goes in first, so a link inside the tree that points back to it is skipped as well.
    ancestors.insert(identityOf(st));
    TreeTotals total;
    sumTree(folder, ancestors, total);
    return total;
}

qint64 treeSizeNow(const QString &folder) { return treeTotalsNow(folder).bytes; }

// An unreadable folder gives an empty string here, not an exception, so callers must check for it
// before comparing identities.
QString identityNow(const QString &folder)
{
    struct stat st {};
    if (::stat(encoded(folder).constData(), &st) != 0) return QString();
    return identityOf(st);
}

FileStatus statusNow(const QString &path)
{
    FileStatus s;
    struct stat st {};
    const QByteArray native = encoded(path);
    // lstat looks at the path itself, so a link is seen as a link. Any failure, not only a missing
    // file, returns the default status.
    if (::lstat(native.constData(), &st) != 0) return s;
    s.present = true;
    s.isLink = S_ISLNK(st.st_mode);
    // For a link this second call overwrites st with the target's data, so the type, size, mode,
    // time and identity below describe the target while isLink keeps the first answer.
    if (s.isLink && ::stat(native.constData(), &st) != 0) {
        // A link that leads nowhere: there is the link, and nothing behind it.
        s.exists = false;
        return s;
    }
    s.exists = true;
    s.isFile = S_ISREG(st.st_mode);
    s.isDirectory = S_ISDIR(st.st_mode);
    s.size = st.st_size;
    s.mode = st.st_mode & 07777;
    s.mtime = st.st_mtim.tv_sec;
    s.identity = identityOf(st);
    return s;
}

// Follows the links at the end of the path one by one. A path that is no link, or that does not
// exist, is returned as it stands, so the missing target of a dangling link is a valid result.
QString resolveLinksNow(const QString &path)
{
    QString current = path;
    // Each round reads one link, so a chain of 39 links resolves, while one of 40, or a loop,
    // leaves the for and fails with ELOOP.
    for (int hops = 0; hops < 40; ++hops) {
        const QByteArray native = encoded(current);
        struct stat st {};
        if (::lstat(native.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        QByteArray target(qsizetype(PATH_MAX) + 1, Qt::Uninitialized);
        const ssize_t n = ::readlink(native.constData(), target.data(), size_t(target.size()));
        if (n < 0) failWith(FileIoText::tr("Cannot read the link"), current, errno);
        // readlink writes no terminating zero; its return value is the only length there is.
        target.truncate(n);
        const QString text = decodeName(target);
        // A relative target counts from the folder of the link: /a/link pointing to b gives /a/b.
        current = text.startsWith(QLatin1Char('/')) ? text : paths::join(paths::parentFolder(current), text);
    }
    failWith(FileIoText::tr("Cannot follow the links of"), path, ELOOP);
}

// Returns fewer bytes than asked when the file ends first: offset 8 and length 5 on a 10-byte file
// give 2 bytes.
QByteArray readRangeNow(const QString &path, qint64 offset, qint64 length)
{
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) failWith(FileIoText::tr("Cannot read"), path, errno);
    QByteArray out(length, Qt::Uninitialized);
    qint64 got = 0;
    while (got < length) {
        const ssize_t n = ::pread(fd, out.data() + got, size_t(length - got), off_t(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, since close() may overwrite errno.
            const int error = errno;
            ::close(fd);
            failWith(FileIoText::tr("Cannot read"), path, error);
        }
        if (n == 0) break;
        got += n;
    }
    ::close(fd);
    out.truncate(got);
    return out;
}

void replaceNow(const QString &source, const QString &target)
{
    // rename() swaps the target in one step, so others see either the old file or the new one. It
    // fails when the two paths lie on different file systems.
    if (std::rename(encoded(source).constData(), encoded(target).constData()) != 0)
        failWith(FileIoText::tr("Cannot replace"), target, errno);
}

void removeNow(const QString &path) { ::unlink(encoded(path).constData()); }

// A file that is already gone counts as removed; other failures give false.
bool removeFileNow(const QString &path) { return ::unlink(encoded(path).constData()) == 0 || errno == ENOENT; }

void setModeNow(const QString &path, quint32 mode)
{
    if (::chmod(encoded(path).constData(), mode) != 0) failWith(FileIoText::tr("Cannot set the permissions of"), path, errno);
}

void setModificationTimeNow(const QString &path, qint64 mtime)
{
    struct timespec times[2];
    // Entry 0 is the access time and entry 1 the modification time; both get the same whole
    // second.
    times[0].tv_sec = time_t(mtime);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    // With AT_SYMLINK_NOFOLLOW a link gets the time itself and its target is left alone, unlike
    // chmod in setModeNow, which follows links.
    if (::utimensat(AT_FDCWD, encoded(path).constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
        failWith(FileIoText::tr("Cannot set the modification time of"), path, errno);
}

// Opens path into fd (shared, so that a file opened for a caller that went
// away meanwhile is still closed).
void openInto(const std::shared_ptr<Fd> &fd, const QString &path, int flags)
{
    fd->fd = ::open(encoded(path).constData(), flags, 0666);
    if (fd->fd < 0) failWith(FileIoText::tr("Cannot open"), path, errno);
}

// Opens path for reading from offset on.
void openReadAt(const std::shared_ptr<Fd> &fd, const QString &path, qint64 offset)
{
    openInto(fd, path, int(O_RDONLY | O_CLOEXEC));
    // If the seek fails, the descriptor is already in fd and closes with its last holder.
    if (offset > 0 && ::lseek(fd->fd, off_t(offset), SEEK_SET) < 0) failWith(FileIoText::tr("Cannot read"), path, errno);
}

// Opens path for writing, cut to offset bytes and placed there; a private
// file gets mode 0600 (also when it exists: its content may be someone's
// until it is complete).
void openWriteAt(const std::shared_ptr<Fd> &fd, const QString &path, qint64 offset, bool isPrivate)
{
    // No O_TRUNC: when a transfer resumes at an offset, the bytes before it must survive. The mode
    // given here applies only to a file created now, and the umask narrows it.
    fd->fd = ::open(encoded(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, isPrivate ? 0600 : 0666);
    if (fd->fd < 0) failWith(FileIoText::tr("Cannot open"), path, errno);
    // Covers a file that already existed, and comes before the cut and the first write, so new
    // content is never written under the old permissions.
    if (isPrivate && ::fchmod(fd->fd, 0600) != 0) failWith(FileIoText::tr("Cannot set the permissions of"), path, errno);
    // Offset 0 empties the file; an offset past its end extends it with zero bytes.
    if (::ftruncate(fd->fd, off_t(offset)) != 0) failWith(FileIoText::tr("Cannot write"), path, errno);
    if (::lseek(fd->fd, off_t(offset), SEEK_SET) < 0) failWith(FileIoText::tr("Cannot write"), path, errno);
}

int closeNow(const std::shared_ptr<Fd> &fd)
{
    const int r = ::close(fd->fd);
    // Cleared even when close() failed, so that ~Fd does not close the number again after the
    // system may have given it to another file.
    fd->fd = -1;
    return r == 0 ? 0 : errno;
}

} // namespace

QString shownPath(const QString &path)
{
    constexpr qsizetype kMax = 300;
    const QString shown = displayName(path);
    if (shown.size() <= kMax) return shown;
    // Keeps both ends within the limit: 150 characters, the ellipsis and the last 149 make 300.
    return shown.left(kMax / 2) + QChar(0x2026) + shown.right(kMax / 2 - 1);
}

QString systemError(const QString &what, const QString &path, int error)
{
    // The three texts go in with one arg() call, so a %1 or %2 inside a file name is not taken for
    // a placeholder.
    return QStringLiteral("%1 %2: %3").arg(what, shownPath(path), QString::fromLocal8Bit(std::strerror(error)));
}

QCoro::Task<QList<Entry>> listFolder(QString folder) { return onWorker(listNow, std::move(folder)); }

QCoro::Task<QString> folderIdentity(QString folder) { return onWorker(identityNow, std::move(folder)); }

QCoro::Task<qint64> treeSize(QString folder) { return onWorker(treeSizeNow, std::move(folder)); }

QCoro::Task<TreeTotals> treeTotals(QString folder) { return onWorker(treeTotalsNow, std::move(folder)); }

QCoro::Task<FileStatus> status(QString path) { return onWorker(statusNow, std::move(path)); }

QCoro::Task<void> replace(QString source, QString target)
{
    return onWorker(replaceNow, std::move(source), std::move(target));
}

QCoro::Task<void> removeQuietly(QString path) { return onWorker(removeNow, std::move(path)); }

QCoro::Task<bool> removeFile(QString path) { return onWorker(removeFileNow, std::move(path)); }

QCoro::Task<QString> resolveLinks(QString path) { return onWorker(resolveLinksNow, std::move(path)); }

QCoro::Task<QByteArray> readRange(QString path, qint64 offset, qint64 length)
{
    return onWorker(readRangeNow, std::move(path), offset, length);
}

quint32 currentUmask()
{
    // umask() can only be read by setting it, which would change it for a
    // moment for every thread: the kernel tells it in the process's status.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (!line.startsWith("Umask:")) continue;
            bool ok = false;
            // The value is octal: "0022" after the label is read as 18, which is 022.
            const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok) return mask & 0777u;
        }
    }
    // Reached when the status file cannot be opened or has no readable Umask line.
    return 022;
}

QCoro::Task<void> setMode(QString path, quint32 mode) { return onWorker(setModeNow, std::move(path), mode); }

QCoro::Task<void> setModificationTime(QString path, qint64 mtime)
{
    return onWorker(setModificationTimeNow, std::move(path), mtime);
}

// ReadStream

ReadStream::ReadStream(std::shared_ptr<Fd> fd, QString path, qint64 chunkSize)
    : m_fd(std::move(fd)), m_path(std::move(path)), m_chunkSize(chunkSize)
{
}

ReadStream::~ReadStream() = default;

QCoro::Task<std::unique_ptr<ReadStream>> ReadStream::open(QString path, qint64 chunkSize, qint64 offset)
{
    auto fd = std::make_shared<Fd>();
    // fd and path are copied, not moved, because the stream built afterwards needs both.
    co_await onWorker(openReadAt, fd, path, offset);
    co_return std::unique_ptr<ReadStream>(new ReadStream(fd, path, chunkSize));
}

void ReadStream::prefetch()
{
    // Kept in flight (not awaited here): the next chunk is read while the
    // caller works on this one.
    m_pending = QtConcurrent::run([fd = m_fd, size = m_chunkSize]() {
        Chunk c;
        c.data = QByteArray(size, Qt::Uninitialized);
        qint64 got = 0;
        // read() may return less than asked, so the loop goes on until the chunk is full; a short
        // chunk without an error means the file ended.
        while (got < size) {
            const ssize_t n = ::read(fd->fd, c.data.data() + got, size_t(size - got));
            if (n < 0) {
                if (errno == EINTR) continue;
                c.error = errno;
                break;
            }
            if (n == 0) break;
            got += n;
        }
        c.data.truncate(got);
        return c;
    });
}

// Hands out the chunks in file order, then nullopt: with a chunk size of 4, a 10-byte file gives
// 4, 4 and 2 bytes. Wait for one call to end before making the next, since both would use
// m_pending.
QCoro::Task<std::optional<QByteArray>> ReadStream::next()
{
    if (m_ended) co_return std::nullopt;
    if (!m_pending) prefetch();
    const Chunk c = co_await *m_pending;
    m_pending.reset();
    // An error takes precedence over bytes read before it in the same chunk. Later calls then
    // return nullopt, so the failure is thrown once.
    if (c.error) {
        m_ended = true;
        throw platform::PlatformError(systemError(FileIoText::tr("Cannot read"), m_path, c.error));
    }
    if (c.data.isEmpty()) {
        m_ended = true;
        co_return std::nullopt;
    }
    // Started only after the previous read has finished, which keeps two jobs from moving the same
    // file position.
    prefetch();
    co_return c.data;
}

QCoro::Task<void> ReadStream::cancel()
{
    m_ended = true;
    // Dropping the future does not stop a read under way; its job holds its own reference to the
    // descriptor and finishes alone.
    m_pending.reset();
    co_return;
}

// WriteSink

WriteSink::WriteSink(std::shared_ptr<Fd> fd, QString path) : m_fd(std::move(fd)), m_path(std::move(path)) {}

WriteSink::~WriteSink() = default;

QCoro::Task<std::unique_ptr<WriteSink>> WriteSink::open(QString path, qint64 offset, bool isPrivate)
{
    auto fd = std::make_shared<Fd>();
    co_await onWorker(openWriteAt, fd, path, offset, isPrivate);
    co_return std::unique_ptr<WriteSink>(new WriteSink(fd, path));
}

void WriteSink::check(int error) const
{
    if (error) throw platform::PlatformError(systemError(FileIoText::tr("Cannot write"), m_path, error));
}

// Needs m_running to be empty: two batches at once could mix their blocks in the file. The callers
// check for that or wait first.
void WriteSink::startBatch()
{
    QList<QByteArray> batch = std::move(m_queued);
    m_queued.clear();
    // From here the count covers only blocks queued after this batch, so the backlog limit does
    // not include the bytes being written.
    m_queuedBytes = 0;
    m_running = QtConcurrent::run([fd = m_fd, batch]() {
        for (const auto &block : batch) {
            qint64 off = 0;
            while (off < block.size()) {
                const ssize_t n = ::write(fd->fd, block.constData() + off, size_t(block.size() - off));
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return errno;
                }
                off += n;
            }
        }
        return 0;
    });
}

// Takes a block and usually returns before it is on disk, so a failed batch shows up in a later
// write(), flush() or close().
QCoro::Task<void> WriteSink::write(QByteArray data)
{
    check(m_error);
    // Collects a finished batch without waiting. Its error is thrown before the new block is
    // queued.
    if (m_running && m_running->isFinished()) {
        m_error = m_running->result();
        m_running.reset();
        check(m_error);
    }
    m_queuedBytes += data.size();
    m_queued.append(std::move(data));
    if (!m_running) {
        // Blocks of 64 KiB start a batch with the sixteenth, at 1 MiB; a smaller remainder waits
        // for flush().
        if (m_queuedBytes >= kSinkBatch) startBatch();
    } else if (m_queuedBytes > kSinkBacklog) {
        // The disk is slower than the network: hold the copy back.
        m_error = co_await *m_running;
        m_running.reset();
        check(m_error);
        startBatch();
    }
}

QCoro::Task<void> WriteSink::flush()
{
    // Without further writes this takes at most two rounds: one for the batch under way, one for
    // the blocks queued behind it. The data has then been passed to write(); nothing here forces
    // it to the device with fsync.
    while (m_running || !m_queued.isEmpty()) {
        if (m_running) {
            m_error = co_await *m_running;
            m_running.reset();
            check(m_error);
        }
        if (!m_queued.isEmpty()) startBatch();
    }
    check(m_error);
}

QCoro::Task<void> WriteSink::close()
{
    // Must come first, as the batches need the open descriptor. If it throws, closeNow is skipped
    // and ~Fd closes the file later.
    co_await flush();
    // close() can report a write error that earlier calls did not, so its result is checked too.
    // Call this once: a second close would act on -1 and throw.
    const int error = co_await onWorker(closeNow, m_fd);
    check(error);
}

} // namespace olv::localfs
