#include "core/localfs/file_io.h"

#include "core/async/worker.h"
#include "core/util/paths.h"
#include "platform/platform_error.h"

#include <QFile>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace olv::localfs {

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

QByteArray encoded(const QString &path) { return QFile::encodeName(path); }

[[noreturn]] void failWith(const QString &what, const QString &path, int error)
{
    throw platform::PlatformError(systemError(what, path, error));
}

QString identityOf(const struct stat &st)
{
    return QStringLiteral("%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino));
}

QList<Entry> listNow(const QString &folder)
{
    QList<Entry> entries;
    DIR *dir = ::opendir(encoded(folder).constData());
    if (!dir) failWith(QStringLiteral("Cannot list"), folder, errno);
    while (dirent *d = ::readdir(dir)) {
        const QString name = QFile::decodeName(d->d_name);
        if (name == QLatin1String(".") || name == QLatin1String("..")) continue;
        Entry e;
        e.name = name;
        e.path = paths::join(folder, name);
        struct stat st {};
        if (::stat(encoded(e.path).constData(), &st) != 0) {
            e.kind = EntryKind::other;
        } else if (S_ISDIR(st.st_mode)) {
            e.kind = EntryKind::directory;
            e.identity = identityOf(st);
        } else if (S_ISREG(st.st_mode)) {
            e.kind = EntryKind::file;
            e.size = st.st_size;
        }
        entries.append(e);
    }
    ::closedir(dir);
    return entries;
}

// Adds the sizes below folder to total; throws on the first entry whose size
// cannot be read.
void sumTree(const QString &folder, QSet<QString> &ancestors, qint64 &total)
{
    DIR *dir = ::opendir(encoded(folder).constData());
    if (!dir) failWith(QStringLiteral("Cannot list"), folder, errno);
    QStringList names;
    while (dirent *d = ::readdir(dir)) {
        const QString name = QFile::decodeName(d->d_name);
        if (name != QLatin1String(".") && name != QLatin1String("..")) names << name;
    }
    ::closedir(dir);
    for (const auto &name : names) {
        const QString path = paths::join(folder, name);
        struct stat st {};
        if (::stat(encoded(path).constData(), &st) != 0)
            failWith(QStringLiteral("Cannot read the size of"), path, errno);
        if (S_ISREG(st.st_mode)) {
            total += st.st_size;
        } else if (S_ISDIR(st.st_mode)) {
            const QString id = identityOf(st);
            if (ancestors.contains(id)) continue; // a link back up the tree
            ancestors.insert(id);
            sumTree(path, ancestors, total);
            ancestors.remove(id);
        }
    }
}

qint64 treeSizeNow(const QString &folder)
{
    QSet<QString> ancestors;
    struct stat st {};
    if (::stat(encoded(folder).constData(), &st) != 0) failWith(QStringLiteral("Cannot read"), folder, errno);
    ancestors.insert(identityOf(st));
    qint64 total = 0;
    sumTree(folder, ancestors, total);
    return total;
}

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
    if (::stat(encoded(path).constData(), &st) != 0) return s;
    s.exists = true;
    s.isFile = S_ISREG(st.st_mode);
    s.size = st.st_size;
    s.mode = st.st_mode & 07777;
    return s;
}

void replaceNow(const QString &source, const QString &target)
{
    if (std::rename(encoded(source).constData(), encoded(target).constData()) != 0)
        failWith(QStringLiteral("Cannot replace"), target, errno);
}

void removeNow(const QString &path) { ::unlink(encoded(path).constData()); }

void setModeNow(const QString &path, quint32 mode) { ::chmod(encoded(path).constData(), mode); }

// Opens path into fd (shared, so that a file opened for a caller that went
// away meanwhile is still closed).
void openInto(const std::shared_ptr<Fd> &fd, const QString &path, int flags)
{
    fd->fd = ::open(encoded(path).constData(), flags, 0666);
    if (fd->fd < 0) failWith(QStringLiteral("Cannot open"), path, errno);
}

int closeNow(const std::shared_ptr<Fd> &fd)
{
    const int r = ::close(fd->fd);
    fd->fd = -1;
    return r == 0 ? 0 : errno;
}

} // namespace

QString shownPath(const QString &path)
{
    constexpr qsizetype kMax = 300;
    if (path.size() <= kMax) return path;
    return path.left(kMax / 2) + QChar(0x2026) + path.right(kMax / 2 - 1);
}

QString systemError(const QString &what, const QString &path, int error)
{
    return QStringLiteral("%1 %2: %3").arg(what, shownPath(path), QString::fromLocal8Bit(std::strerror(error)));
}

QCoro::Task<QList<Entry>> listFolder(QString folder) { return onWorker(listNow, std::move(folder)); }

QCoro::Task<QString> folderIdentity(QString folder) { return onWorker(identityNow, std::move(folder)); }

QCoro::Task<qint64> treeSize(QString folder) { return onWorker(treeSizeNow, std::move(folder)); }

QCoro::Task<FileStatus> status(QString path) { return onWorker(statusNow, std::move(path)); }

QCoro::Task<void> replace(QString source, QString target)
{
    return onWorker(replaceNow, std::move(source), std::move(target));
}

QCoro::Task<void> removeQuietly(QString path) { return onWorker(removeNow, std::move(path)); }

QCoro::Task<void> setMode(QString path, quint32 mode) { return onWorker(setModeNow, std::move(path), mode); }

// ReadStream

ReadStream::ReadStream(std::shared_ptr<Fd> fd, QString path, qint64 chunkSize)
    : m_fd(std::move(fd)), m_path(std::move(path)), m_chunkSize(chunkSize)
{
}

ReadStream::~ReadStream() = default;

QCoro::Task<std::unique_ptr<ReadStream>> ReadStream::open(QString path, qint64 chunkSize)
{
    auto fd = std::make_shared<Fd>();
    co_await onWorker(openInto, fd, path, int(O_RDONLY | O_CLOEXEC));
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

QCoro::Task<std::optional<QByteArray>> ReadStream::next()
{
    if (m_ended) co_return std::nullopt;
    if (!m_pending) prefetch();
    const Chunk c = co_await *m_pending;
    m_pending.reset();
    if (c.error) {
        m_ended = true;
        throw platform::PlatformError(systemError(QStringLiteral("Cannot read"), m_path, c.error));
    }
    if (c.data.isEmpty()) {
        m_ended = true;
        co_return std::nullopt;
    }
    prefetch();
    co_return c.data;
}

QCoro::Task<void> ReadStream::cancel()
{
    m_ended = true;
    m_pending.reset();
    co_return;
}

// WriteSink

WriteSink::WriteSink(std::shared_ptr<Fd> fd, QString path) : m_fd(std::move(fd)), m_path(std::move(path)) {}

WriteSink::~WriteSink() = default;

QCoro::Task<std::unique_ptr<WriteSink>> WriteSink::open(QString path)
{
    auto fd = std::make_shared<Fd>();
    co_await onWorker(openInto, fd, path, int(O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC));
    co_return std::unique_ptr<WriteSink>(new WriteSink(fd, path));
}

void WriteSink::check(int error) const
{
    if (error) throw platform::PlatformError(systemError(QStringLiteral("Cannot write"), m_path, error));
}

void WriteSink::startBatch()
{
    QList<QByteArray> batch = std::move(m_queued);
    m_queued.clear();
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

QCoro::Task<void> WriteSink::write(QByteArray data)
{
    check(m_error);
    if (m_running && m_running->isFinished()) {
        m_error = m_running->result();
        m_running.reset();
        check(m_error);
    }
    m_queuedBytes += data.size();
    m_queued.append(std::move(data));
    if (!m_running) {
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
    co_await flush();
    const int error = co_await onWorker(closeNow, m_fd);
    check(error);
}

} // namespace olv::localfs
