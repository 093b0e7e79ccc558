#include "features/transfer/transfer_executors.h"

#include "core/errors.h"
#include "core/services/background_transfer_service.h"
#include "core/ssh/sftp_protocol.h"
#include "core/ssh/sftp_service.h"
#include "features/transfer/transfer_bloc.h"
#include "platform/platform_error.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QDir>
#include <QSet>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace olv {

namespace localfs {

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

// A local path for a message: one longer than 300 characters loses its
// middle, so that the start and the file's own name stay readable.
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

QString identityOf(const struct stat &st)
{
    return QStringLiteral("%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino));
}

QString join(const QString &dir, const QString &name)
{
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

struct Listing {
    QList<Entry> entries;
    QString error;
};

Listing listNow(const QString &folder)
{
    Listing out;
    DIR *dir = ::opendir(encoded(folder).constData());
    if (!dir) {
        out.error = systemError(QStringLiteral("Cannot list"), folder, errno);
        return out;
    }
    while (dirent *d = ::readdir(dir)) {
        const QString name = QFile::decodeName(d->d_name);
        if (name == QLatin1String(".") || name == QLatin1String("..")) continue;
        Entry e;
        e.name = name;
        e.path = join(folder, name);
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
        out.entries.append(e);
    }
    ::closedir(dir);
    return out;
}

// Sums the sizes below folder; returns an error text on the first entry
// whose size cannot be read.
QString sumTree(const QString &folder, QSet<QString> &ancestors, qint64 &total)
{
    DIR *dir = ::opendir(encoded(folder).constData());
    if (!dir) return systemError(QStringLiteral("Cannot list"), folder, errno);
    QStringList names;
    while (dirent *d = ::readdir(dir)) {
        const QString name = QFile::decodeName(d->d_name);
        if (name != QLatin1String(".") && name != QLatin1String("..")) names << name;
    }
    ::closedir(dir);
    for (const auto &name : names) {
        const QString path = join(folder, name);
        struct stat st {};
        if (::stat(encoded(path).constData(), &st) != 0)
            return systemError(QStringLiteral("Cannot read the size of"), path, errno);
        if (S_ISREG(st.st_mode)) {
            total += st.st_size;
        } else if (S_ISDIR(st.st_mode)) {
            const QString id = identityOf(st);
            if (ancestors.contains(id)) continue; // a link back up the tree
            ancestors.insert(id);
            const QString error = sumTree(path, ancestors, total);
            ancestors.remove(id);
            if (!error.isEmpty()) return error;
        }
    }
    return {};
}

void throwIf(const QString &error)
{
    if (!error.isEmpty()) throw platform::PlatformError(error);
}

} // namespace

QCoro::Task<QList<Entry>> listFolder(QString folder)
{
    auto job = QtConcurrent::run([folder]() { return listNow(folder); });
    const Listing listing = co_await job;
    throwIf(listing.error);
    co_return listing.entries;
}

QCoro::Task<QString> folderIdentity(QString folder)
{
    auto job = QtConcurrent::run([folder]() {
        struct stat st {};
        if (::stat(encoded(folder).constData(), &st) != 0) return QString();
        return identityOf(st);
    });
    co_return co_await job;
}

QCoro::Task<qint64> treeSize(QString folder)
{
    struct Result {
        qint64 total = 0;
        QString error;
    };
    auto job = QtConcurrent::run([folder]() {
        Result out;
        QSet<QString> ancestors;
        struct stat st {};
        if (::stat(encoded(folder).constData(), &st) != 0) {
            out.error = systemError(QStringLiteral("Cannot read"), folder, errno);
            return out;
        }
        ancestors.insert(identityOf(st));
        out.error = sumTree(folder, ancestors, out.total);
        return out;
    });
    const Result r = co_await job;
    throwIf(r.error);
    co_return r.total;
}

QCoro::Task<void> makePath(QString folder)
{
    auto job = QtConcurrent::run([folder]() { return QDir().mkpath(folder); });
    const bool ok = co_await job;
    if (!ok) throw platform::PlatformError(QStringLiteral("Cannot create the folder ") + folder);
}

QCoro::Task<FileStatus> status(QString path)
{
    auto job = QtConcurrent::run([path]() {
        FileStatus s;
        struct stat st {};
        if (::stat(encoded(path).constData(), &st) != 0) return s;
        s.exists = true;
        s.isFile = S_ISREG(st.st_mode);
        s.size = st.st_size;
        s.mode = st.st_mode & 07777;
        return s;
    });
    co_return co_await job;
}

QCoro::Task<void> replace(QString source, QString target)
{
    auto job = QtConcurrent::run([source, target]() {
        return std::rename(encoded(source).constData(), encoded(target).constData()) == 0 ? 0 : errno;
    });
    const int error = co_await job;
    if (error) throw platform::PlatformError(systemError(QStringLiteral("Cannot replace"), target, error));
}

QCoro::Task<void> removeQuietly(QString path)
{
    auto job = QtConcurrent::run([path]() { ::unlink(encoded(path).constData()); });
    co_await job;
}

QCoro::Task<void> setMode(QString path, quint32 mode)
{
    auto job = QtConcurrent::run([path, mode]() { ::chmod(encoded(path).constData(), mode); });
    co_await job;
}

// ReadStream

ReadStream::ReadStream(std::shared_ptr<Fd> fd, QString path, qint64 chunkSize)
    : m_fd(std::move(fd)), m_path(std::move(path)), m_chunkSize(chunkSize)
{
}

ReadStream::~ReadStream() = default;

QCoro::Task<std::unique_ptr<ReadStream>> ReadStream::open(QString path, qint64 chunkSize)
{
    auto fd = std::make_shared<Fd>();
    auto job = QtConcurrent::run([fd, path]() {
        fd->fd = ::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC);
        return fd->fd < 0 ? errno : 0;
    });
    const int error = co_await job;
    if (error) throw platform::PlatformError(systemError(QStringLiteral("Cannot open"), path, error));
    co_return std::unique_ptr<ReadStream>(new ReadStream(fd, path, chunkSize));
}

void ReadStream::prefetch()
{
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
    // The next chunk is read while the caller works on this one.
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
    auto job = QtConcurrent::run([fd, path]() {
        fd->fd = ::open(encoded(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        return fd->fd < 0 ? errno : 0;
    });
    const int error = co_await job;
    if (error) throw platform::PlatformError(systemError(QStringLiteral("Cannot open"), path, error));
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
    auto job = QtConcurrent::run([fd = m_fd]() {
        const int r = ::close(fd->fd);
        fd->fd = -1;
        return r == 0 ? 0 : errno;
    });
    const int error = co_await job;
    check(error);
}

} // namespace localfs

namespace {

using namespace std::chrono_literals;

// Progress reaches the controller at most this often per task.
constexpr qint64 kProgressIntervalMs = 100;

QString joinPath(const QString &dir, const QString &name)
{
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

QString parentOf(const QString &path)
{
    const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    if (cut < 0) return QStringLiteral(".");
    if (cut == 0) return QStringLiteral("/");
    return path.left(cut);
}

// A name that can be used as one path component below a folder.
bool isPlainName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
           && name != QLatin1String("..");
}

// A hidden name beside path for the new content of an existing file. Short
// and independent of the file's own name, which may already be as long as
// the file system allows.
QString temporaryBeside(const QString &path, const char *suffix = "part")
{
    const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(8);
    return joinPath(parentOf(path), QStringLiteral(".olv-%1.%2").arg(tag, QLatin1String(suffix)));
}

// Whether a link met in a remote tree is copied: a link to a file is copied
// as the file's content; a link to a folder is skipped (a tree may link back
// into itself), and so is a dangling one.
QCoro::Task<bool> remoteLinkToFile(SftpService *sftp, QString serverId, QString path)
{
    try {
        const SftpAttributes target = co_await sftp->stat(serverId, path);
        co_return target.permissions && (*target.permissions & 0xF000u) == 0x8000u;
    } catch (const SftpStatusError &) {
        co_return false;
    }
}

// A failed request about one of our hidden files beside target (the new
// content, or the original moved aside) is told as a failure on target, the
// file the user asked for: writing it, or putting the new copy in its place.
std::exception_ptr toldAsTarget(std::exception_ptr failure, const QStringList &hidden, const QString &target)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SftpStatusError &e) {
        for (const QString &path : hidden) {
            const QString shown = sftp::shownPath(path);
            if (path.isEmpty() || !e.context().contains(shown)) continue;
            if (e.context().startsWith(QStringLiteral("Cannot rename ")))
                return std::make_exception_ptr(e.withContext(QStringLiteral("Cannot replace ") + sftp::shownPath(target)));
            QString context = e.context();
            context.replace(shown, sftp::shownPath(target));
            return std::make_exception_ptr(e.withContext(context));
        }
    } catch (...) {
    }
    return failure;
}

DetachedTask fireAndForget(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

std::exception_ptr cancelledError()
{
    return std::make_exception_ptr(GeneralException(TransferCancel::message()));
}

// The local read stream as a source of chunks like a remote one.
class LocalChunks final : public SftpReadStream {
public:
    explicit LocalChunks(std::unique_ptr<localfs::ReadStream> s) : m_stream(std::move(s)) {}
    QCoro::Task<std::optional<QByteArray>> next() override { return m_stream->next(); }
    QCoro::Task<void> cancel() override { return m_stream->cancel(); }
    void abort(std::exception_ptr) override { m_stream->cancel(); }

private:
    std::unique_ptr<localfs::ReadStream> m_stream;
};

// While alive, a cancel of the job runs action (which makes the copy's
// waits fail at once).
class OnCancel {
public:
    OnCancel(TransferCancel *cancel, std::function<void()> action) : m_cancel(cancel)
    {
        if (m_cancel) m_id = m_cancel->onCancel(std::move(action));
    }
    ~OnCancel()
    {
        if (m_cancel) m_cancel->forget(m_id);
    }
    OnCancel(const OnCancel &) = delete;
    OnCancel &operator=(const OnCancel &) = delete;

private:
    TransferCancel *m_cancel;
    int m_id = 0;
};

// The chunk loop shared by every executor: hands each chunk to the sink,
// counts it, reports progress, and lets the rest of the event loop run
// after every 50 chunks. On an error the source is cancelled and the error
// raised again.
template <typename Sink, typename Report>
QCoro::Task<void> chunkLoop(TransferJob &job, SftpReadStream &source, Sink sink, qint64 &done, Report report)
{
    std::exception_ptr failure;
    try {
        OnCancel stop(job.cancel.get(), [&source]() { source.abort(cancelledError()); });
        int chunks = 0;
        while (auto chunk = co_await source.next()) {
            job.throwIfCancelled();
            const qint64 length = chunk->size();
            co_await sink(std::move(*chunk));
            job.throwIfCancelled();
            done += length;
            ++chunks;
            report(done);
            if (chunks % 50 == 0) {
                // One turn of the event loop for the rest of its work (other
                // copies' connections on the worker, the screens on the UI
                // thread), without a pause: a timer of 1 ms cost a download
                // on loopback a fifth of its speed.
                co_await QCoro::sleepFor(0ms);
                job.throwIfCancelled();
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (job.isCancelled()) {
            source.abort(cancelledError());
        } else {
            try {
                co_await source.cancel();
            } catch (...) {
            }
        }
        std::rethrow_exception(failure);
    }
}

} // namespace

// TransferCancel

const QString &TransferCancel::message()
{
    static const QString text = QStringLiteral("Cancelled by user");
    return text;
}

void TransferCancel::cancel()
{
    if (m_cancelled) return;
    m_cancelled = true;
    // An action may end the copy, which forgets the others.
    while (!m_actions.empty()) {
        auto action = std::move(m_actions.begin()->second);
        m_actions.erase(m_actions.begin());
        if (action) action();
    }
}

int TransferCancel::onCancel(std::function<void()> action)
{
    const int id = ++m_nextId;
    m_actions.emplace(id, std::move(action));
    return id;
}

void TransferCancel::forget(int id) { m_actions.erase(id); }

// TransferJob

bool TransferJob::isCancelled() const { return cancel && cancel->isCancelled(); }

void TransferJob::throwIfCancelled() const
{
    if (isCancelled()) throw GeneralException(TransferCancel::message());
}

void TransferJob::report(qint64 done, qint64 total, bool force)
{
    if (!onProgress) return;
    // The end of a file always counts (a small file's 100 % must show);
    // otherwise at most one report per interval.
    const bool end = total > 0 && done >= total;
    if (!force && !end && m_sinceReport.isValid() && m_sinceReport.elapsed() < kProgressIntervalMs) {
        m_unreported = true;
        return;
    }
    m_sinceReport.start();
    m_unreported = false;
    onProgress(done, total);
}

qint64 TransferBloc::uploadChunkSize()
{
    // Writes stay in flight across chunks, so a chunk need not cover a round
    // trip: small chunks keep memory low.
    return 1024 * 1024;
}

QCoro::Task<void> TransferBloc::runTask(TransferJob &job, TransferTask task)
{
    job.throwIfCancelled();
    switch (task.type) {
    case TransferType::sftpToLocal: co_await _sftpToLocal(job, task); break;
    case TransferType::localToSftp: co_await _localToSftp(job, task); break;
    case TransferType::sftpToSftp: co_await _sftpToSftp(job, task); break;
    }
    job.throwIfCancelled();
}

QCoro::Task<void> TransferBloc::_sftpToLocal(TransferJob &job, TransferTask task)
{
    const QString local = _resolveSafeLocalPath(task.destinationPath);
    if (task.isDirectory) {
        TransferTracker tracker;
        tracker.totalBytes = co_await job.source->getDirectorySize(task.sourceServerId, task.sourcePath);
        co_await localfs::makePath(local);
        co_await _downloadDir(job, task, task.sourcePath, local, tracker);
        co_return;
    }
    const SftpAttributes attrs = co_await job.source->stat(task.sourceServerId, task.sourcePath);
    const qint64 size = qint64(attrs.size.value_or(0));
    co_await localfs::makePath(parentOf(local));
    qint64 done = 0;
    co_await _downloadFile(job, task, task.sourcePath, local, done, size);
}

QCoro::Task<void> TransferBloc::_downloadDir(TransferJob &job, TransferTask task, QString remoteDir, QString localDir,
                                             TransferTracker &tracker)
{
    const auto entries = co_await job.source->listDirectory(task.sourceServerId, remoteDir);
    for (const auto &entry : entries) {
        job.throwIfCancelled();
        if (!isPlainName(entry.name)) continue;
        const QString remoteChild = joinPath(remoteDir, entry.name);
        // A name that is not valid UTF-8 on the server gets a valid local one.
        const QString localChild = joinPath(localDir, sftp::displayName(entry.name));
        if (entry.isSymlink && !(co_await remoteLinkToFile(job.source, task.sourceServerId, remoteChild))) continue;
        if (entry.isDirectory) {
            co_await localfs::makePath(localChild);
            co_await _downloadDir(job, task, remoteChild, localChild, tracker);
        } else {
            co_await _downloadFile(job, task, remoteChild, localChild, tracker.transferredBytes, tracker.totalBytes);
        }
    }
}

QCoro::Task<void> TransferBloc::_downloadFile(TransferJob &job, const TransferTask &task, QString remotePath,
                                              QString localPath, qint64 &done, qint64 total)
{
    // An existing file is only replaced once the new content is complete.
    const localfs::FileStatus existing = co_await localfs::status(localPath);
    bool replacing = existing.exists && existing.isFile;
    // A folder where the file may be written but no file created: the file
    // is written in place, as a plain overwrite would.
    if (replacing && ::access(QFile::encodeName(parentOf(localPath)).constData(), W_OK) != 0 && errno == EACCES)
        replacing = false;
    const QString writePath = replacing ? temporaryBeside(localPath) : localPath;

    auto sink = co_await localfs::WriteSink::open(writePath);
    auto source = job.source->openRead(task.sourceServerId, remotePath);
    std::exception_ptr failure;
    try {
        // Named, not temporaries inside the co_await (g++ 12 destroys such
        // temporaries twice).
        auto toSink = [&sink](QByteArray chunk) { return sink->write(std::move(chunk)); };
        auto report = [&](qint64 d) { job.report(d, total); };
        co_await chunkLoop(job, *source, toSink, done, report);
        co_await sink->close();
        job.throwIfCancelled();
        if (replacing) {
            co_await localfs::setMode(writePath, existing.mode);
            job.throwIfCancelled();
            co_await localfs::replace(writePath, localPath);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        sink.reset();
        if (replacing) co_await localfs::removeQuietly(writePath);
        // The hidden file is ours: the message names the file asked for.
        if (replacing) {
            try {
                std::rethrow_exception(failure);
            } catch (const platform::PlatformError &e) {
                QString text = e.message();
                text.replace(localfs::shownPath(writePath), localfs::shownPath(localPath));
                failure = std::make_exception_ptr(platform::PlatformError(text));
            } catch (...) {
            }
        }
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> TransferBloc::_localToSftp(TransferJob &job, TransferTask task)
{
    if (task.isDirectory) {
        TransferTracker tracker;
        tracker.totalBytes = co_await localfs::treeSize(task.sourcePath);
        co_await job.target->createDirectory(task.targetServerId, task.destinationPath);
        QSet<QString> ancestors;
        const QString identity = co_await localfs::folderIdentity(task.sourcePath);
        if (!identity.isEmpty()) ancestors.insert(identity);
        co_await _uploadDir(job, task, task.sourcePath, task.destinationPath, tracker, ancestors);
        co_return;
    }
    const localfs::FileStatus st = co_await localfs::status(task.sourcePath);
    if (!st.exists)
        throw platform::PlatformError(localfs::systemError(QStringLiteral("Cannot read"), task.sourcePath, ENOENT));
    qint64 done = 0;
    co_await _uploadFile(job, task, task.sourcePath, task.destinationPath, done, st.size, true);
}

QCoro::Task<void> TransferBloc::_uploadDir(TransferJob &job, TransferTask task, QString localDir, QString remoteDir,
                                           TransferTracker &tracker, QSet<QString> ancestors)
{
    const auto entries = co_await localfs::listFolder(localDir);
    for (const auto &entry : entries) {
        job.throwIfCancelled();
        const QString remoteChild = joinPath(remoteDir, entry.name);
        if (entry.kind == localfs::EntryKind::directory) {
            if (ancestors.contains(entry.identity)) continue; // a link back up the tree
            co_await job.target->createDirectory(task.targetServerId, remoteChild);
            QSet<QString> below = ancestors;
            below.insert(entry.identity);
            co_await _uploadDir(job, task, entry.path, remoteChild, tracker, below);
        } else if (entry.kind == localfs::EntryKind::file) {
            // The folder was just created, so nothing is there to replace.
            co_await _uploadFile(job, task, entry.path, remoteChild, tracker.transferredBytes, tracker.totalBytes,
                                 false);
        }
    }
}

QCoro::Task<void> TransferBloc::_uploadFile(TransferJob &job, const TransferTask &task, QString localPath,
                                            QString remotePath, qint64 &done, qint64 total, bool mayExist)
{
    LocalChunks source(co_await localfs::ReadStream::open(localPath, uploadChunkSize()));
    co_await _writeRemoteFile(job, task, source, remotePath, done, total, mayExist);
}

QCoro::Task<void> TransferBloc::_sftpToSftp(TransferJob &job, TransferTask task)
{
    const bool sameServer = task.sourceServerId == task.targetServerId;
    const QString source = QDir::cleanPath(task.sourcePath);
    const QString destination = QDir::cleanPath(task.destinationPath);
    if (task.isDirectory) {
        // A copy into its own subtree would find its own output while copying.
        if (sameServer && destination.startsWith(source.endsWith(QLatin1Char('/')) ? source : source + QLatin1Char('/')))
            throw AppError(QStringLiteral("Cannot copy a folder into itself"));
        TransferTracker tracker;
        tracker.totalBytes = co_await job.source->getDirectorySize(task.sourceServerId, task.sourcePath);
        co_await job.target->createDirectory(task.targetServerId, task.destinationPath);
        co_await _copyDirSftpToSftp(job, task, task.sourcePath, task.destinationPath, tracker);
        co_return;
    }
    // Opening the destination for writing would truncate the source.
    if (sameServer && source == destination) throw AppError(QStringLiteral("Source and destination are the same file"));
    const SftpAttributes attrs = co_await job.source->stat(task.sourceServerId, task.sourcePath);
    qint64 done = 0;
    auto reader = job.source->openRead(task.sourceServerId, task.sourcePath);
    co_await _writeRemoteFile(job, task, *reader, task.destinationPath, done, qint64(attrs.size.value_or(0)), true);
}

QCoro::Task<void> TransferBloc::_copyDirSftpToSftp(TransferJob &job, TransferTask task, QString sourceDir,
                                                   QString destinationDir, TransferTracker &tracker)
{
    const auto entries = co_await job.source->listDirectory(task.sourceServerId, sourceDir);
    for (const auto &entry : entries) {
        job.throwIfCancelled();
        if (!isPlainName(entry.name)) continue;
        const QString sourceChild = joinPath(sourceDir, entry.name);
        const QString destinationChild = joinPath(destinationDir, entry.name);
        if (entry.isSymlink && !(co_await remoteLinkToFile(job.source, task.sourceServerId, sourceChild))) continue;
        if (entry.isDirectory) {
            co_await job.target->createDirectory(task.targetServerId, destinationChild);
            co_await _copyDirSftpToSftp(job, task, sourceChild, destinationChild, tracker);
        } else {
            auto reader = job.source->openRead(task.sourceServerId, sourceChild);
            co_await _writeRemoteFile(job, task, *reader, destinationChild, tracker.transferredBytes,
                                      tracker.totalBytes, false);
        }
    }
}

QCoro::Task<void> TransferBloc::_writeRemoteFile(TransferJob &job, const TransferTask &task, SftpReadStream &source,
                                                 QString remotePath, qint64 &done, qint64 total, bool mayExist)
{
    SftpService *sftp = job.target;
    const QString server = task.targetServerId;
    std::optional<quint32> replacedMode;
    bool replacing = false;
    if (mayExist) {
        try {
            const SftpAttributes existing = co_await sftp->stat(server, remotePath);
            replacing = !existing.isDirectory();
            if (existing.permissions) replacedMode = *existing.permissions & 07777u;
        } catch (...) {
            // Nothing there (or nothing readable): write in place.
        }
        job.throwIfCancelled();
    }
    QString writePath = replacing ? temporaryBeside(remotePath) : remotePath;
    QString aside;

    std::unique_ptr<SftpWriteHandle> handle;
    bool closed = false;
    std::exception_ptr failure;
    try {
        bool inPlace = false;
        try {
            handle = co_await sftp->openWrite(server, writePath);
        } catch (const SftpStatusError &e) {
            // The folder may forbid new files while the file itself may be
            // written: replace it in place, as a plain overwrite would.
            if (!replacing || e.code() != sftp::PermissionDenied) throw;
            inPlace = true;
        }
        if (inPlace) {
            replacing = false;
            writePath = remotePath;
            handle = co_await sftp->openWrite(server, writePath);
        }
        job.throwIfCancelled();
        OnCancel stop(job.cancel.get(), [&handle]() { handle->abort(cancelledError()); });
        quint64 offset = 0;
        // Several writes stay in flight across chunks; the handle bounds
        // how many bytes wait unacknowledged.
        auto toRemote = [&](QByteArray chunk) -> QCoro::Task<void> {
            const quint64 at = offset;
            offset += quint64(chunk.size());
            co_await handle->writeAhead(at, chunk);
        };
        auto report = [&](qint64 d) { job.report(d, total); };
        co_await chunkLoop(job, source, toRemote, done, report);
        co_await handle->flush();
        job.throwIfCancelled();
        closed = true;
        co_await handle->close();
        job.throwIfCancelled();
        if (replacing) {
            if (replacedMode) {
                try {
                    co_await sftp->setPermissions(server, writePath, *replacedMode);
                } catch (...) {
                    // The content matters more than its mode bits.
                }
                job.throwIfCancelled();
            }
            if (sftp->supportsPosixRename(server)) {
                co_await sftp->posixRename(server, writePath, remotePath);
            } else {
                // Without an atomic replace: move the original aside, put the
                // new file in place, and bring the original back on failure.
                aside = temporaryBeside(remotePath, "old");
                co_await sftp->rename(server, remotePath, aside);
                std::exception_ptr renameFailure;
                try {
                    co_await sftp->rename(server, writePath, remotePath);
                } catch (...) {
                    renameFailure = std::current_exception();
                }
                if (renameFailure) {
                    try {
                        co_await sftp->rename(server, aside, remotePath);
                    } catch (...) {
                    }
                    std::rethrow_exception(renameFailure);
                }
                try {
                    co_await sftp->removeFile(server, aside);
                } catch (...) {
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (job.isCancelled()) {
            // Nothing may hold a cancelled copy up (the server may be silent):
            // the handle is closed and the temporary file removed without
            // waiting. The server handles both after the writes before them.
            if (handle) handle->abort(cancelledError(), replacing ? writePath : QString());
            std::rethrow_exception(failure);
        }
        if (handle && !closed) {
            try {
                co_await handle->close();
            } catch (...) {
            }
        }
        if (replacing) {
            try {
                co_await sftp->removeFile(server, writePath);
            } catch (...) {
            }
            failure = toldAsTarget(failure, {writePath, aside}, remotePath);
        }
        std::rethrow_exception(failure);
    }
}

} // namespace olv
