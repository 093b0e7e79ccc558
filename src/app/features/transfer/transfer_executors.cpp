#include "core/async/worker.h"
#include "core/errors.h"
#include "core/localfs/file_io.h"
#include "core/localfs/local_fs.h"
#include "core/services/background_transfer_service.h"
#include "core/ssh/sftp_client.h"
#include "core/ssh/sftp_protocol.h"
#include "core/ssh/sftp_service.h"
#include "core/util/paths.h"
#include "features/transfer/transfer_bloc.h"
#include "platform/platform_error.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QDir>
#include <QSet>
#include <QUuid>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace olv {

namespace {

using namespace std::chrono_literals;

// Progress reaches the controller at most this often per task.
constexpr qint64 kProgressIntervalMs = 100;

// A hidden name beside path for the new content of an existing file. Short
// and independent of the file's own name, which may already be as long as
// the file system allows.
QString temporaryBeside(const QString &path, const char *suffix = "part")
{
    const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(8);
    return paths::join(paths::parentFolder(path), QStringLiteral(".olv-%1.%2").arg(tag, QLatin1String(suffix)));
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
    // Every request of the copy is given up at once, on whichever
    // connection: whatever the copy waits for (a status, a listing, a read,
    // a write, a close), the wait fails with the cancel. First of the
    // copy's cancel actions; the streams and files it opens then close
    // without waiting.
    OnCancel abandon(job.cancel.get(), [requests = job.requests]() {
        if (requests) requests->abandon(cancelledError());
    });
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
        co_await onWorker(localfs::makePath, local);
        co_await _downloadDir(job, task, task.sourcePath, local, tracker);
        co_return;
    }
    const SftpAttributes attrs = co_await job.source->stat(task.sourceServerId, task.sourcePath);
    const qint64 size = qint64(attrs.size.value_or(0));
    co_await onWorker(localfs::makePath, paths::parentFolder(local));
    qint64 done = 0;
    co_await _downloadFile(job, task, task.sourcePath, local, done, size);
}

QCoro::Task<void> TransferBloc::_downloadDir(TransferJob &job, TransferTask task, QString remoteDir, QString localDir,
                                             TransferTracker &tracker)
{
    const auto entries = co_await job.source->listDirectory(task.sourceServerId, remoteDir);
    for (const auto &entry : entries) {
        job.throwIfCancelled();
        if (!paths::isSingleComponent(entry.name)) continue;
        const QString remoteChild = paths::join(remoteDir, entry.name);
        // A name that is not valid UTF-8 on the server gets a valid local one.
        const QString localChild = paths::join(localDir, sftp::displayName(entry.name));
        if (entry.isSymlink && !(co_await remoteLinkToFile(job.source, task.sourceServerId, remoteChild))) continue;
        if (entry.isDirectory) {
            co_await onWorker(localfs::makePath, localChild);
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
    if (replacing && ::access(QFile::encodeName(paths::parentFolder(localPath)).constData(), W_OK) != 0 && errno == EACCES)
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
        const QString remoteChild = paths::join(remoteDir, entry.name);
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
        if (!paths::isSingleComponent(entry.name)) continue;
        const QString sourceChild = paths::join(sourceDir, entry.name);
        const QString destinationChild = paths::join(destinationDir, entry.name);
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
    // From the moment the original is asked to move aside until it is back
    // or no longer needed: a copy that ends meanwhile (also when cancelled,
    // with the answers not waited for) sends it back to its place.
    bool originalAside = false;
    auto putBack = [&]() -> QCoro::Task<void> {
        if (!originalAside) co_return;
        originalAside = false;
        try {
            co_await sftp->putBack(server, aside, remotePath);
        } catch (...) {
        }
    };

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
            bool replaced = false;
            if (sftp->supportsPosixRename(server)) {
                try {
                    co_await sftp->posixRename(server, writePath, remotePath);
                    replaced = true;
                } catch (const SftpStatusError &e) {
                    // Announced, yet refused as unsupported: as without it.
                    if (e.code() != sftp::OpUnsupported) throw;
                }
                job.throwIfCancelled();
            }
            if (!replaced) {
                // Without an atomic replace: move the original aside, put the
                // new file in place, and bring the original back on failure.
                aside = temporaryBeside(remotePath, "old");
                originalAside = true;
                co_await sftp->rename(server, remotePath, aside);
                std::exception_ptr renameFailure;
                try {
                    co_await sftp->rename(server, writePath, remotePath);
                } catch (...) {
                    renameFailure = std::current_exception();
                }
                if (renameFailure) {
                    co_await putBack();
                    std::rethrow_exception(renameFailure);
                }
                originalAside = false;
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
        if (handle && !closed && !job.isCancelled()) {
            try {
                co_await handle->close();
            } catch (...) {
            }
        }
        if (job.isCancelled()) {
            // Nothing may hold a cancelled copy up (the server may be silent):
            // the handle is closed, the temporary file removed and the
            // original put back without waiting. The server handles them
            // after the requests before them.
            if (handle) handle->abort(cancelledError(), replacing ? writePath : QString());
            co_await putBack();
            std::rethrow_exception(failure);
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
