// The executors: how the bytes of one task are copied. Every file goes to a
// temporary file beside its destination (named from the destination, mode
// 0600) and is renamed into place only once it is complete, with the
// destination's mode; an existing destination is replaced only as the user's
// choice (or the setting) says. What a cut link or a quit leaves behind is on
// record (LeftoverLedger) and a later copy to the same place continues from it.
#include "core/async/one_shot.h"
#include "core/async/worker.h"
#include "core/errors.h"
#include "core/localfs/file_io.h"
#include "core/localfs/local_fs.h"
#include "core/models/tab_model.h"
#include "core/services/background_transfer_service.h"
#include "core/ssh/sftp_client.h"
#include "core/ssh/sftp_protocol.h"
#include "core/ssh/sftp_service.h"
#include "core/ssh/ssh_session.h"
#include "core/ssh/transfer_connection_pool.h"
#include "core/util/paths.h"
#include "core/util/raw_names.h"
#include "features/transfer/transfer_bloc.h"
#include "platform/platform_error.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QSet>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <list>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace olv {

namespace {

using namespace std::chrono_literals;

// Progress reaches the controller at most this often per task.
constexpr qint64 kProgressIntervalMs = 100;
// The bytes before a resume point that must match the source.
constexpr qint64 kResumeCheckBytes = 64 * 1024;

// A text a person reads (the row's history, an error), translated.
struct CopyText {
    Q_DECLARE_TR_FUNCTIONS(TransferBloc)
};

std::exception_ptr cancelledError()
{
    return std::make_exception_ptr(GeneralException(TransferCancel::message()));
}

QString shown(const QString &serverId, const QString &path)
{
    return serverId == localId() ? localfs::shownPath(path) : sftp::shownPath(path);
}

// A failed request about our temporary file beside target is told as a
// failure on target, the file the user asked for.
std::exception_ptr toldAsTarget(std::exception_ptr failure, const QStringList &hidden, const QString &target)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SftpStatusError &e) {
        for (const QString &path : hidden) {
            const QString s = sftp::shownPath(path);
            if (path.isEmpty() || !e.context().contains(s)) continue;
            if (e.context().startsWith(QStringLiteral("Cannot rename ")))
                return std::make_exception_ptr(e.withContext(QStringLiteral("Cannot replace ") + sftp::shownPath(target)));
            QString context = e.context();
            context.replace(s, sftp::shownPath(target));
            return std::make_exception_ptr(e.withContext(context));
        }
    } catch (const platform::PlatformError &e) {
        for (const QString &path : hidden) {
            const QString s = localfs::shownPath(path);
            if (path.isEmpty() || !e.message().contains(s)) continue;
            QString text = e.message();
            text.replace(s, localfs::shownPath(target));
            return std::make_exception_ptr(platform::PlatformError(text));
        }
    } catch (...) {
    }
    return failure;
}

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

// The chunks of a local file as a source like a remote one; opened on the
// first next().
class LocalChunks final : public SftpReadStream {
public:
    LocalChunks(QString path, qint64 offset) : m_path(std::move(path)), m_offset(offset) {}
    QCoro::Task<std::optional<QByteArray>> next() override
    {
        if (m_aborted) std::rethrow_exception(m_aborted);
        if (!m_stream) m_stream = co_await localfs::ReadStream::open(m_path, TransferBloc::uploadChunkSize(), m_offset);
        if (m_aborted) std::rethrow_exception(m_aborted);
        co_return co_await m_stream->next();
    }
    QCoro::Task<void> cancel() override
    {
        if (m_stream) co_await m_stream->cancel();
    }
    void abort(std::exception_ptr error) override
    {
        m_aborted = error;
        if (m_stream) m_stream->cancel();
    }

private:
    QString m_path;
    qint64 m_offset;
    std::unique_ptr<localfs::ReadStream> m_stream;
    std::exception_ptr m_aborted;
};

// The chunk loop shared by every copy: hands each chunk to the sink, counts
// it, reports progress, and lets the rest of the event loop run after every
// 50 chunks. On an error the source is cancelled and the error raised again.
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

// ---------------------------------------------------------------- sources

// What a copy reads: the local disk or one server.
class Source {
public:
    struct Item {
        QString name;
        QString path;
        bool isDirectory = false;
        qint64 size = 0;
        std::optional<qint64> mtime;
        std::optional<quint32> mode; // permission bits
        QString identity;            // a local folder's "device:inode"
    };
    virtual ~Source() = default;
    // The file or folder itself, links followed.
    virtual QCoro::Task<Item> describe(QString path) = 0;
    // The entries of a folder that a copy takes: files (also through links)
    // and folders (not through links: a tree may link back into itself).
    virtual QCoro::Task<QList<Item>> list(QString folder) = 0;
    virtual QCoro::Task<std::pair<qint64, qint64>> totals(QString folder) = 0; // bytes, files
    virtual std::unique_ptr<SftpReadStream> open(QString path, qint64 offset) = 0;
    virtual QCoro::Task<QByteArray> readRange(QString path, qint64 offset, qint64 length) = 0;
};

class LocalSource final : public Source {
public:
    QCoro::Task<Item> describe(QString path) override
    {
        const localfs::FileStatus st = co_await localfs::status(path);
        if (!st.exists)
            throw platform::PlatformError(localfs::systemError(QStringLiteral("Cannot read"), path, ENOENT));
        Item item;
        item.name = paths::baseName(path);
        item.path = path;
        item.isDirectory = st.isDirectory;
        item.size = st.size;
        item.mtime = st.mtime;
        item.mode = st.mode;
        item.identity = st.identity;
        co_return item;
    }
    QCoro::Task<QList<Item>> list(QString folder) override
    {
        QList<Item> out;
        for (const localfs::Entry &e : co_await localfs::listFolder(folder)) {
            if (e.kind == localfs::EntryKind::other) continue; // a link to nothing, a socket, a device
            Item item;
            item.name = e.name;
            item.path = e.path;
            item.isDirectory = e.kind == localfs::EntryKind::directory;
            item.size = e.size;
            item.mtime = e.mtime;
            item.mode = e.mode;
            item.identity = e.identity;
            out.append(item);
        }
        co_return out;
    }
    QCoro::Task<std::pair<qint64, qint64>> totals(QString folder) override
    {
        const localfs::TreeTotals t = co_await localfs::treeTotals(folder);
        co_return std::pair<qint64, qint64>{t.bytes, t.files};
    }
    std::unique_ptr<SftpReadStream> open(QString path, qint64 offset) override
    {
        return std::make_unique<LocalChunks>(path, offset);
    }
    QCoro::Task<QByteArray> readRange(QString path, qint64 offset, qint64 length) override
    {
        return localfs::readRange(path, offset, length);
    }
};

// "rwxr-x---" back to its bits.
std::optional<quint32> permissionBits(const QString &text)
{
    if (text.size() != 9) return std::nullopt;
    quint32 bits = 0;
    for (int i = 0; i < 9; ++i)
        if (text[i] != QLatin1Char('-')) bits |= 0400u >> i;
    return bits;
}

class RemoteSource final : public Source {
public:
    RemoteSource(SftpService *sftp, QString serverId) : m_sftp(sftp), m_server(std::move(serverId)) {}

    QCoro::Task<Item> describe(QString path) override
    {
        const SftpAttributes a = co_await m_sftp->stat(m_server, path);
        Item item;
        item.name = paths::baseName(path);
        item.path = path;
        item.isDirectory = a.isDirectory();
        item.size = qint64(a.size.value_or(0));
        if (a.mtime) item.mtime = qint64(*a.mtime);
        if (a.permissions) item.mode = *a.permissions & 07777u;
        co_return item;
    }
    QCoro::Task<QList<Item>> list(QString folder) override
    {
        QList<Item> out;
        for (const SftpFileModel &f : co_await m_sftp->listDirectory(m_server, folder, SftpService::LinkTargets::keep)) {
            if (!paths::isSingleComponent(f.name)) continue;
            Item item;
            item.name = f.name;
            item.path = f.path;
            item.isDirectory = f.isDirectory;
            item.size = f.size;
            if (f.modified && f.modified->isValid()) item.mtime = f.modified->toSecsSinceEpoch();
            item.mode = permissionBits(f.permissions);
            if (f.isSymlink) {
                // A link to a file is copied as the file; a link to a folder
                // (a tree may link back into itself) and a dangling one are not.
                std::optional<SftpAttributes> target;
                try {
                    target = co_await m_sftp->stat(m_server, f.path);
                } catch (const SftpStatusError &) {
                }
                if (!target || !target->permissions || (*target->permissions & 0xF000u) != 0x8000u) continue;
                item.isDirectory = false;
                item.size = qint64(target->size.value_or(0));
                if (target->mtime) item.mtime = qint64(*target->mtime);
                item.mode = *target->permissions & 07777u;
            }
            out.append(item);
        }
        co_return out;
    }
    QCoro::Task<std::pair<qint64, qint64>> totals(QString folder) override
    {
        const SftpService::DirectoryTotals t = co_await m_sftp->getDirectoryTotals(m_server, folder);
        co_return std::pair<qint64, qint64>{t.bytes, t.files};
    }
    std::unique_ptr<SftpReadStream> open(QString path, qint64 offset) override
    {
        return m_sftp->openRead(m_server, path, quint64(offset));
    }
    QCoro::Task<QByteArray> readRange(QString path, qint64 offset, qint64 length) override
    {
        return m_sftp->readRange(m_server, path, quint64(offset), quint32(length));
    }

private:
    SftpService *m_sftp;
    QString m_server;
};

// ---------------------------------------------------------------- targets

// An open file a copy writes, from some offset on.
class Writer {
public:
    virtual ~Writer() = default;
    virtual QCoro::Task<void> write(QByteArray chunk) = 0;
    // Everything written and the file closed; throws the first error.
    virtual QCoro::Task<void> finish() = 0;
    // Stops at once, waiting for nothing; removes the file when asked.
    virtual void abort(std::exception_ptr error, bool removeFile) = 0;
    // Closes after a failure, errors ignored.
    virtual QCoro::Task<void> closeQuietly() = 0;
};

// Where a copy writes: the local disk or one server.
class Target {
public:
    struct Entry {
        bool present = false; // something is there, also a link that leads nowhere
        bool exists = false;  // links followed
        bool isFile = false;
        bool isDirectory = false;
        bool isLink = false;
        qint64 size = 0;
        std::optional<quint32> mode;
        std::optional<qint64> mtime;
        QString identity; // the same file under two names gives the same identity
    };
    virtual ~Target() = default;
    virtual QString serverId() const = 0;
    virtual QCoro::Task<Entry> entry(QString path) = 0;
    virtual QCoro::Task<QString> resolveLinks(QString path) = 0;
    // An existing folder is fine.
    virtual QCoro::Task<void> makeFolder(QString path) = 0;
    // isPrivate: a temporary file, created with mode 0600.
    virtual QCoro::Task<std::unique_ptr<Writer>> open(QString path, qint64 offset, bool isPrivate) = 0;
    virtual QCoro::Task<QByteArray> readRange(QString path, qint64 offset, qint64 length) = 0;
    virtual QCoro::Task<void> setMode(QString path, quint32 mode) = 0;
    // The access and modification times, in seconds since the epoch.
    virtual QCoro::Task<void> setModificationTime(QString path, qint64 mtime) = 0;
    // Puts from in the place of to; targetExists: to is a file to replace.
    virtual QCoro::Task<void> replace(QString from, QString to, bool targetExists) = 0;
    // False when the file is still there afterwards.
    virtual QCoro::Task<bool> remove(QString path) = 0;
    // Whether new files cannot be made in folder while an existing file there
    // can be written (it is then written in place).
    virtual QCoro::Task<bool> forbidsNewFiles(QString folder) = 0;
    // The identity of the file at path (see Entry::identity), empty when
    // nothing is there.
    virtual QCoro::Task<QString> identity(QString path)
    {
        co_return (co_await entry(std::move(path))).identity;
    }
};

bool refusesNewFiles(const QString &folder)
{
    return ::access(localfs::encodeName(folder).constData(), W_OK) != 0 && errno == EACCES;
}

class LocalWriter final : public Writer {
public:
    LocalWriter(std::unique_ptr<localfs::WriteSink> sink, QString path) : m_sink(std::move(sink)), m_path(std::move(path)) {}
    QCoro::Task<void> write(QByteArray chunk) override
    {
        co_await guarded([&] { return m_sink->write(std::move(chunk)); });
    }
    QCoro::Task<void> finish() override
    {
        co_await guarded([&] { return m_sink->close(); });
    }
    void abort(std::exception_ptr error, bool removeFile) override
    {
        m_removeOnAbort = m_removeOnAbort || removeFile;
        // A write under way still uses the sink: it goes once that returns.
        if (m_busy) {
            m_abortError = error ? error : cancelledError();
            return;
        }
        m_sink.reset();
        if (m_removeOnAbort) ::unlink(localfs::encodeName(m_path).constData());
    }
    QCoro::Task<void> closeQuietly() override
    {
        m_sink.reset();
        co_return;
    }

private:
    template <typename Start>
    QCoro::Task<void> guarded(Start start)
    {
        if (m_abortError || !m_sink) std::rethrow_exception(m_abortError ? m_abortError : cancelledError());
        m_busy = true;
        std::exception_ptr failure;
        try {
            co_await start();
        } catch (...) {
            failure = std::current_exception();
        }
        m_busy = false;
        if (m_abortError) {
            abort(m_abortError, false);
            std::rethrow_exception(m_abortError);
        }
        if (failure) std::rethrow_exception(failure);
    }

    std::unique_ptr<localfs::WriteSink> m_sink;
    QString m_path;
    bool m_busy = false;
    bool m_removeOnAbort = false;
    std::exception_ptr m_abortError;
};

class LocalTarget final : public Target {
public:
    QString serverId() const override { return localId(); }
    QCoro::Task<Entry> entry(QString path) override
    {
        const localfs::FileStatus st = co_await localfs::status(path);
        Entry e;
        e.present = st.present;
        e.exists = st.exists;
        e.isFile = st.isFile;
        e.isDirectory = st.isDirectory;
        e.isLink = st.isLink;
        e.size = st.size;
        if (st.exists) {
            e.mode = st.mode;
            e.mtime = st.mtime;
        }
        e.identity = st.identity;
        co_return e;
    }
    QCoro::Task<QString> resolveLinks(QString path) override { return localfs::resolveLinks(path); }
    QCoro::Task<void> makeFolder(QString path) override { return onWorker(localfs::makePath, path); }
    QCoro::Task<std::unique_ptr<Writer>> open(QString path, qint64 offset, bool isPrivate) override
    {
        auto sink = co_await localfs::WriteSink::open(path, offset, isPrivate);
        co_return std::unique_ptr<Writer>(std::make_unique<LocalWriter>(std::move(sink), path));
    }
    QCoro::Task<QByteArray> readRange(QString path, qint64 offset, qint64 length) override
    {
        return localfs::readRange(path, offset, length);
    }
    QCoro::Task<void> setMode(QString path, quint32 mode) override { return localfs::setMode(path, mode); }
    QCoro::Task<void> setModificationTime(QString path, qint64 mtime) override
    {
        return localfs::setModificationTime(path, mtime);
    }
    QCoro::Task<void> replace(QString from, QString to, bool targetExists) override
    {
        if (targetExists) return localfs::replace(from, to);
        // Nothing was there: nothing may be replaced that came meanwhile.
        return onWorker(localfs::renameNoReplace, from, to);
    }
    QCoro::Task<bool> remove(QString path) override { return localfs::removeFile(path); }
    QCoro::Task<bool> forbidsNewFiles(QString folder) override { return onWorker(refusesNewFiles, folder); }
};

class RemoteWriter final : public Writer {
public:
    RemoteWriter(std::unique_ptr<SftpWriteHandle> handle, QString path, qint64 offset)
        : m_handle(std::move(handle)), m_path(std::move(path)), m_offset(quint64(offset))
    {
    }
    QCoro::Task<void> write(QByteArray chunk) override
    {
        // Several writes stay in flight across chunks; the handle bounds how
        // many bytes wait unacknowledged.
        const quint64 at = m_offset;
        m_offset += quint64(chunk.size());
        co_await m_handle->writeAhead(at, chunk);
    }
    QCoro::Task<void> finish() override
    {
        co_await m_handle->flush();
        m_closed = true;
        co_await m_handle->close();
    }
    void abort(std::exception_ptr error, bool removeFile) override
    {
        // The server handles the close and the removal after the writes
        // sent before them.
        m_handle->abort(error, removeFile ? m_path : QString());
    }
    QCoro::Task<void> closeQuietly() override
    {
        if (m_closed) co_return;
        m_closed = true;
        try {
            co_await m_handle->close();
        } catch (...) {
        }
    }

private:
    std::unique_ptr<SftpWriteHandle> m_handle;
    QString m_path;
    quint64 m_offset;
    bool m_closed = false;
};

class RemoteTarget final : public Target {
public:
    RemoteTarget(SftpService *sftp, QString serverId) : m_sftp(sftp), m_server(std::move(serverId)) {}

    QString serverId() const override { return m_server; }
    QCoro::Task<Entry> entry(QString path) override
    {
        Entry e;
        std::optional<SftpAttributes> own;
        try {
            own = co_await m_sftp->lstat(m_server, path);
        } catch (const SftpStatusError &) {
            co_return e; // nothing there, or nothing that can be looked at
        }
        e.present = true;
        e.isLink = own->permissions && (*own->permissions & 0xF000u) == 0xA000u;
        SftpAttributes a = *own;
        if (e.isLink) {
            try {
                a = co_await m_sftp->stat(m_server, path);
            } catch (const SftpStatusError &) {
                co_return e; // a link that leads nowhere
            }
        }
        e.exists = true;
        e.isDirectory = a.isDirectory();
        e.isFile = a.permissions ? (*a.permissions & 0xF000u) == 0x8000u : !e.isDirectory;
        e.size = qint64(a.size.value_or(0));
        if (a.permissions) e.mode = *a.permissions & 07777u;
        if (a.mtime) e.mtime = qint64(*a.mtime);
        e.identity = path;
        co_return e;
    }
    QCoro::Task<QString> resolveLinks(QString path) override
    {
        QString current = path;
        for (int hops = 0; hops < 40; ++hops) {
            SftpAttributes a;
            try {
                a = co_await m_sftp->lstat(m_server, current);
            } catch (const SftpStatusError &) {
                co_return current; // a link to nothing: its target is written
            }
            if (!a.permissions || (*a.permissions & 0xF000u) != 0xA000u) co_return current;
            const QString target = co_await m_sftp->readLink(m_server, current);
            current = target.startsWith(QLatin1Char('/')) ? target : paths::join(paths::parentFolder(current), target);
        }
        throw AppError(CopyText::tr("Cannot follow the links of %1: too many levels").arg(sftp::shownPath(path)));
    }
    QCoro::Task<void> makeFolder(QString path) override
    {
        std::exception_ptr failure;
        try {
            co_await m_sftp->createDirectory(m_server, path);
            co_return;
        } catch (const SftpStatusError &) {
            failure = std::current_exception();
        }
        // A folder already there is merged into.
        bool isFolder = false;
        try {
            isFolder = (co_await m_sftp->stat(m_server, path)).isDirectory();
        } catch (const SftpStatusError &) {
        }
        if (!isFolder) std::rethrow_exception(failure);
    }
    QCoro::Task<std::unique_ptr<Writer>> open(QString path, qint64 offset, bool isPrivate) override
    {
        SftpWriteOptions options;
        options.keepContent = offset > 0;
        if (isPrivate) options.createMode = 0600;
        auto handle = co_await m_sftp->openWrite(m_server, path, options);
        co_return std::unique_ptr<Writer>(std::make_unique<RemoteWriter>(std::move(handle), path, offset));
    }
    QCoro::Task<QByteArray> readRange(QString path, qint64 offset, qint64 length) override
    {
        return m_sftp->readRange(m_server, path, quint64(offset), quint32(length));
    }
    QCoro::Task<void> setMode(QString path, quint32 mode) override { return m_sftp->setPermissions(m_server, path, mode); }
    QCoro::Task<void> setModificationTime(QString path, qint64 mtime) override
    {
        return m_sftp->setModificationTime(m_server, path, mtime);
    }
    QCoro::Task<void> replace(QString from, QString to, bool targetExists) override
    {
        if (!targetExists) {
            // A plain rename never replaces what may have come meanwhile.
            co_await m_sftp->rename(m_server, from, to);
            co_return;
        }
        if (m_sftp->supportsPosixRename(m_server)) {
            try {
                co_await m_sftp->posixRename(m_server, from, to);
                co_return;
            } catch (const SftpStatusError &e) {
                // Announced, yet refused as unsupported: as without it.
                if (e.code() != sftp::OpUnsupported) throw;
            }
        }
        // Without an atomic replace: move the original aside, put the new
        // file in place, and bring the original back on failure. From the
        // moment it is asked to move aside, a copy that ends (also when
        // cancelled, the answers not waited for) sends it back.
        const QString aside = paths::join(paths::parentFolder(to),
                                          QStringLiteral(".olv-%1.old").arg(paths::baseName(from).mid(5, 16)));
        std::exception_ptr renameFailure;
        try {
            co_await m_sftp->rename(m_server, to, aside);
            co_await m_sftp->rename(m_server, from, to);
        } catch (...) {
            renameFailure = std::current_exception();
        }
        if (renameFailure) {
            try {
                co_await m_sftp->putBack(m_server, aside, to);
            } catch (...) {
            }
            std::rethrow_exception(toldAsTarget(renameFailure, {from, aside}, to));
        }
        try {
            co_await m_sftp->removeFile(m_server, aside);
        } catch (...) {
        }
    }
    QCoro::Task<bool> remove(QString path) override
    {
        try {
            // Also after a cancel: the file's OPEN may still be on its way.
            co_await m_sftp->removeFileAnyway(m_server, path);
        } catch (const SftpStatusError &e) {
            co_return e.code() == sftp::NoSuchFile;
        } catch (...) {
            co_return false;
        }
        co_return true;
    }
    QCoro::Task<bool> forbidsNewFiles(QString) override { co_return false; } // learnt from the open instead
    // A server's file is known by its path: no request needed.
    QCoro::Task<QString> identity(QString path) override { co_return path; }

private:
    SftpService *m_sftp;
    QString m_server;
};

// ---------------------------------------------------------------- the copy

// Copies one task's files from a source to a target, each to a temporary
// file first; a folder's files several at a time.
class Copier {
public:
    Copier(TransferJob &job, const TransferTask &task, Source &source, QString sourceServer, Target &target,
           bool redirected)
        : m_job(job), m_task(task), m_source(source), m_sourceServer(std::move(sourceServer)), m_target(target),
          m_redirected(redirected)
    {
    }

    void setTotals(qint64 bytes, qint64 files)
    {
        m_total = bytes;
        m_fileCount = files;
    }

    // Copies a folder's tree: first the walk, level by level with several
    // listings at a time, making each level's folders (all at once) ahead of
    // their files; then the files, several under way at once (each file's
    // requests go out while the earlier files' answers are still on their
    // way), bounded by count and by bytes. The first failure stops the
    // copy; the files under way end before it does.
    QCoro::Task<void> copyTree(QString sourceFolder, QString targetFolder, QSet<QString> ancestors)
    {
        QList<std::pair<Source::Item, QString>> files;
        qint64 bytes = 0;
        QList<Folder> level{{std::move(sourceFolder), std::move(targetFolder), std::move(ancestors), {}}};
        QList<Folder> made; // the folders made below the top, level by level
        while (!level.isEmpty()) {
            m_job.throwIfCancelled();
            const QList<QList<Source::Item>> listings = co_await listAll(level);
            QList<Folder> next;
            for (qsizetype i = 0; i < level.size(); ++i) {
                for (const Source::Item &item : listings[i]) {
                    if (!paths::isSingleComponent(item.name)) continue;
                    // The name keeps its bytes on the other side (core/util/raw_names.h).
                    const QString child = paths::join(level[i].target, item.name);
                    if (item.isDirectory) {
                        if (!item.identity.isEmpty() && level[i].ancestors.contains(item.identity))
                            continue; // a link back up the tree
                        QSet<QString> below = level[i].ancestors;
                        if (!item.identity.isEmpty()) below.insert(item.identity);
                        next.append(Folder{item.path, child, below, item.mtime});
                    } else {
                        files.append({item, child});
                        bytes += item.size;
                    }
                }
            }
            co_await makeAll(next);
            made += next;
            level = std::move(next);
        }
        setTotals(bytes, files.size());
        report(true);

        std::exception_ptr failure;
        try {
            for (const auto &[item, child] : files) {
                m_job.throwIfCancelled();
                while (!m_fileFailure
                       && (m_filesInFlight >= kFilesInFlight
                           || (m_filesInFlight > 0 && m_bytesInFlight + item.size > kBytesInFlight))) {
                    co_await changed();
                    m_job.throwIfCancelled();
                }
                if (m_fileFailure) break;
                // Files that ended are let go of (their coroutines are done).
                m_files.remove_if([](const QCoro::Task<void> &t) { return t.isReady(); });
                ++m_filesInFlight;
                m_bytesInFlight += item.size;
                m_files.push_back(copyInFlight(item, child));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        while (m_filesInFlight > 0) co_await changed();
        m_files.clear();
        if (!failure) failure = m_fileFailure;
        if (failure) std::rethrow_exception(failure);
        // A folder's time changes with every file written into it: the
        // folders get their source's times once their contents are in
        // place, the deepest first.
        for (auto folder = made.crbegin(); folder != made.crend(); ++folder) {
            m_job.throwIfCancelled();
            co_await keepTime(folder->target, folder->mtime);
        }
    }

    // Folder listings (and folders made) at once during the walk.
    static constexpr int kFoldersInFlight = 16;

    // Files of a folder copy under way at once, and the bytes of their
    // sources: a file larger than that goes alone.
    static constexpr int kFilesInFlight = 32;
    static constexpr qint64 kBytesInFlight = qint64(64) * 1024 * 1024;

    QCoro::Task<void> copyFile(Source::Item source, QString destination, bool inFolder)
    {
        m_job.throwIfCancelled();
        if (m_fileCount > 0) ++m_fileIndex;
        Target::Entry dest = co_await m_target.entry(destination);
        if (dest.isLink) {
            // A link stays a link: the file it leads to is written.
            destination = co_await m_target.resolveLinks(destination);
            dest = co_await m_target.entry(destination);
        }
        // One file of the copy at a time writes to a destination (two links
        // may lead to one file): a later one waits and then finds it written.
        bool waited = false;
        while (m_claimed.contains(destination)) {
            waited = true;
            co_await changed();
            m_job.throwIfCancelled();
        }
        Claim claim(*this, destination);
        if (waited) dest = co_await m_target.entry(destination);
        const QString key = m_target.serverId() + QLatin1Char(':') + destination;
        if (m_job.carry.finished.contains(key)) {
            // Copied by an earlier run of this task.
            m_job.finished.insert(key);
            skip(source.size);
            co_return;
        }
        if (dest.exists && dest.isDirectory)
            throw AppError(CopyText::tr("Cannot replace the folder %1 with a file").arg(shown(m_target.serverId(), destination)));
        // What this copy wrote it never replaces (names a disk takes as the
        // same file): the later one is kept beside it.
        if (dest.exists && m_written.contains(dest.identity)) {
            destination = co_await freeName(destination);
            claim.move(destination);
            dest = Target::Entry{};
        }

        QString temporary = TransferBloc::temporaryPathFor(destination);
        Target::Entry partial = co_await m_target.entry(temporary);
        bool leftover = partial.exists && partial.isFile && co_await isOurs(temporary);

        enum class Plan { fresh, resumeTemporary, appendInPlace, skip };
        Plan plan = Plan::fresh;
        if (leftover && m_job.carry.resume) {
            plan = Plan::resumeTemporary;
        } else if (dest.exists && m_job.carry.resume && m_job.appending.contains(key)) {
            plan = Plan::appendInPlace;
        } else if (dest.present || leftover) {
            ConflictQuestion q;
            q.destination = destination;
            q.destinationExists = dest.exists;
            q.destinationSize = dest.size;
            q.destinationMtime = dest.mtime;
            q.sourceSize = source.size;
            q.sourceMtime = source.mtime;
            q.partialSize = leftover ? partial.size : -1;
            q.canResume = (leftover && partial.size <= source.size) || (dest.exists && dest.size < source.size);
            q.inFolder = inFolder;
            q.redirected = m_redirected && !inFolder;
            const ConflictChoice choice = co_await ask(q);
            switch (choice) {
            case ConflictChoice::skip: plan = Plan::skip; break;
            case ConflictChoice::overwrite: plan = Plan::fresh; break;
            case ConflictChoice::overwriteIfNewer:
                // Newer by its modification time; when either is unknown,
                // nothing is replaced.
                plan = !dest.exists || (source.mtime && dest.mtime && *source.mtime > *dest.mtime) ? Plan::fresh
                                                                                                    : Plan::skip;
                break;
            case ConflictChoice::rename:
                if (dest.present) {
                    destination = co_await freeName(destination);
                    claim.move(destination);
                    temporary = TransferBloc::temporaryPathFor(destination);
                    dest = Target::Entry{};
                    partial = co_await m_target.entry(temporary);
                    leftover = partial.exists && partial.isFile && co_await isOurs(temporary);
                }
                plan = Plan::fresh;
                break;
            case ConflictChoice::resume:
                if (leftover && partial.size <= source.size) plan = Plan::resumeTemporary;
                else if (dest.exists && dest.size < source.size) plan = Plan::appendInPlace;
                else if (dest.exists) plan = Plan::skip; // as long as the source, or longer: nothing to continue
                else plan = Plan::fresh;
                break;
            }
        }
        const QString finalKey = m_target.serverId() + QLatin1Char(':') + destination;
        if (plan == Plan::skip) {
            m_job.finished.insert(finalKey);
            skip(source.size);
            co_return;
        }
        if (plan == Plan::appendInPlace) {
            m_job.appending.insert(finalKey);
            co_await appendTo(source, destination, dest.size);
        } else {
            co_await writeThroughTemporary(source, destination, dest, temporary,
                                           plan == Plan::resumeTemporary ? partial.size : 0);
        }
        m_job.finished.insert(finalKey);
        const QString written = co_await m_target.identity(destination);
        if (!written.isEmpty()) m_written.insert(written);
    }

private:
    // A destination one file of the copy writes to; given back when the file
    // is done with it.
    class Claim {
    public:
        Claim(Copier &copier, QString path) : m_copier(copier), m_path(std::move(path))
        {
            m_copier.m_claimed.insert(m_path);
        }
        ~Claim() { release(); }
        Claim(const Claim &) = delete;
        Claim &operator=(const Claim &) = delete;
        void move(const QString &path)
        {
            release();
            m_path = path;
            m_copier.m_claimed.insert(m_path);
        }

    private:
        void release()
        {
            m_copier.m_claimed.remove(m_path);
            m_copier.notifyChanged();
        }
        Copier &m_copier;
        QString m_path;
    };

    struct Folder {
        QString source;
        QString target;
        QSet<QString> ancestors; // identities of the folders above, links not followed twice
        std::optional<qint64> mtime; // the source folder's
    };

    // The listings of the folders' sources, in their order; all are waited
    // for before the first failure is raised.
    QCoro::Task<QList<QList<Source::Item>>> listAll(QList<Folder> folders)
    {
        QList<QList<Source::Item>> out(folders.size());
        std::exception_ptr failure;
        for (qsizetype start = 0; start < folders.size() && !failure; start += kFoldersInFlight) {
            std::list<QCoro::Task<void>> running;
            for (qsizetype i = start; i < std::min(folders.size(), start + kFoldersInFlight); ++i)
                running.push_back(listInto(folders[i].source, out[i], failure));
            for (auto &t : running) co_await t;
            m_job.throwIfCancelled();
        }
        if (failure) std::rethrow_exception(failure);
        co_return out;
    }
    QCoro::Task<void> listInto(QString folder, QList<Source::Item> &out, std::exception_ptr &failure)
    {
        try {
            out = co_await m_source.list(folder);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }

    // Makes the folders (whose parents exist), several at a time.
    QCoro::Task<void> makeAll(QList<Folder> folders)
    {
        std::exception_ptr failure;
        for (qsizetype start = 0; start < folders.size() && !failure; start += kFoldersInFlight) {
            std::list<QCoro::Task<void>> running;
            for (qsizetype i = start; i < std::min(folders.size(), start + kFoldersInFlight); ++i)
                running.push_back(makeInto(folders[i].target, failure));
            for (auto &t : running) co_await t;
            m_job.throwIfCancelled();
        }
        if (failure) std::rethrow_exception(failure);
    }
    QCoro::Task<void> makeInto(QString folder, std::exception_ptr &failure)
    {
        try {
            co_await m_target.makeFolder(folder);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }

    // One file of a folder copy, started beside the others; its failure is
    // kept for the copy (the first one counts).
    QCoro::Task<void> copyInFlight(Source::Item item, QString destination)
    {
        try {
            co_await copyFile(item, std::move(destination), true);
        } catch (...) {
            if (!m_fileFailure) m_fileFailure = std::current_exception();
        }
        --m_filesInFlight;
        m_bytesInFlight -= item.size;
        notifyChanged();
    }

    // Resumes (from the event loop) every coroutine of the copy waiting for
    // a file to end or a destination or the question to be let go.
    void notifyChanged()
    {
        for (const auto &shot : std::exchange(m_waiting, {})) shot->setLater();
    }
    QCoro::Task<void> changed()
    {
        auto shot = std::make_shared<OneShot>();
        m_waiting.push_back(shot);
        co_await shot->wait();
    }

    // One question at a time from the files under way: an answer for all
    // (or the setting) then decides the next ones without asking.
    QCoro::Task<ConflictChoice> ask(ConflictQuestion q)
    {
        while (m_asking) {
            co_await changed();
            m_job.throwIfCancelled();
        }
        if (!m_job.ask) co_return ConflictChoice::overwrite;
        m_asking = true;
        std::exception_ptr failure;
        ConflictChoice choice = ConflictChoice::skip;
        try {
            choice = co_await m_job.ask(std::move(q));
        } catch (...) {
            failure = std::current_exception();
        }
        m_asking = false;
        notifyChanged();
        if (failure) std::rethrow_exception(failure);
        m_job.throwIfCancelled();
        co_return choice;
    }

    void report(bool rebase = false)
    {
        TransferProgress p;
        p.done = m_done;
        p.total = m_total;
        p.fileIndex = m_fileIndex;
        p.fileCount = m_fileCount;
        p.rebase = rebase;
        m_job.report(p, rebase);
    }

    void skip(qint64 bytes)
    {
        m_done += bytes;
        report(true);
    }

    void history(const QString &line)
    {
        if (m_job.onNote) m_job.onNote(QString(), line);
    }

    QString nameOf(const QString &path) const
    {
        return m_target.serverId() == localId() ? localfs::displayName(paths::baseName(path))
                                                : sftp::displayName(paths::baseName(path));
    }

    QCoro::Task<bool> isOurs(QString temporary)
    {
        const auto record = co_await m_job.ledger.findAsync(m_target.serverId(), temporary);
        co_return record.has_value();
    }

    QCoro::Task<void> noteLeftover(QString temporary, QString destination, qint64 sourceSize, LeftoverLedger::State state)
    {
        LeftoverLedger::Record r;
        r.serverId = m_target.serverId();
        r.temporary = temporary;
        r.destination = destination;
        r.sourceServerId = m_sourceServer;
        r.source = m_task.sourcePath;
        r.sourceSize = sourceSize;
        r.state = state;
        co_await m_job.ledger.noteAsync(r);
    }

    QCoro::Task<void> setLeftoverState(QString temporary, LeftoverLedger::State state)
    {
        co_await m_job.ledger.setStateAsync(m_target.serverId(), temporary, state);
    }

    QCoro::Task<void> forgetLeftover(QString temporary) { co_await m_job.ledger.forgetAsync(m_target.serverId(), temporary); }

    // "name (1).ext", "name (2).ext", …: the first with nothing there and no
    // copy under way to it.
    QCoro::Task<QString> freeName(QString path)
    {
        const QString folder = paths::parentFolder(path);
        const QString name = paths::baseName(path);
        for (int n = 1;; ++n) {
            const QString candidate = paths::join(folder, paths::numberedName(name, n));
            if (m_claimed.contains(candidate)) continue;
            const bool present = (co_await m_target.entry(candidate)).present;
            if (!present && !m_claimed.contains(candidate)) co_return candidate;
        }
    }

public:
    // Gives path the source's modification time when the job keeps times. A
    // server or disk that refuses it does not fail the copy: the refusal
    // goes to the row's history (told under shownAs, the file the user
    // asked for, when path is a temporary file).
    QCoro::Task<void> keepTime(QString path, std::optional<qint64> mtime, QString shownAs = {})
    {
        if (!m_job.keepTimes || !mtime) co_return;
        QString refusal;
        try {
            co_await m_target.setModificationTime(path, *mtime);
        } catch (const SftpStatusError &e) {
            refusal = errorText(e);
        } catch (const platform::PlatformError &e) {
            refusal = errorText(e);
        }
        if (refusal.isEmpty()) co_return;
        const QString name = shownAs.isEmpty() ? path : shownAs;
        qInfo("Modification time not kept: %s", qUtf8Printable(refusal));
        history(CopyText::tr("Could not keep the modification time of %1: %2").arg(nameOf(name), refusal));
    }

private:

    // Whether the last bytes before offset are the source's bytes there.
    QCoro::Task<bool> tailMatches(QString written, QString sourcePath, qint64 offset)
    {
        if (offset <= 0) co_return true;
        const qint64 length = std::min(kResumeCheckBytes, offset);
        const QByteArray mine = co_await m_target.readRange(written, offset - length, length);
        const QByteArray theirs = co_await m_source.readRange(sourcePath, offset - length, length);
        co_return mine.size() == length && mine == theirs;
    }

    // The copy proper: from offset of the source into the file, with
    // progress. The writer is aborted at once on a cancel.
    QCoro::Task<void> stream(const Source::Item &source, Writer &writer, qint64 offset)
    {
        OnCancel stop(m_job.cancel.get(), [&writer]() { writer.abort(cancelledError(), false); });
        auto reader = m_source.open(source.path, offset);
        auto toWriter = [&writer](QByteArray chunk) { return writer.write(std::move(chunk)); };
        auto progress = [this](qint64) { report(); };
        co_await chunkLoop(m_job, *reader, toWriter, m_done, progress);
        co_await writer.finish();
        m_job.throwIfCancelled();
    }

    QCoro::Task<void> writeThroughTemporary(Source::Item source, QString destination, Target::Entry dest,
                                            QString temporary, qint64 resumeAt)
    {
        qint64 offset = resumeAt;
        if (offset > 0) {
            if (offset > source.size || !(co_await tailMatches(temporary, source.path, offset))) {
                history(CopyText::tr("Started %1 again: its unfinished copy did not match the source")
                            .arg(nameOf(destination)));
                offset = 0;
            } else {
                history(CopyText::tr("Resumed %1 at %2").arg(nameOf(destination), TransferBloc::_formatBytes(offset)));
            }
        }
        // A folder that takes no new files while its file may be written:
        // the file is written in place, as a plain overwrite would.
        bool inPlace = dest.exists && co_await m_target.forbidsNewFiles(paths::parentFolder(destination));
        const QString writePath = inPlace ? destination : temporary;
        if (!inPlace) co_await noteLeftover(temporary, destination, source.size, LeftoverLedger::State::writing);

        std::unique_ptr<Writer> writer;
        std::exception_ptr failure;
        try {
            try {
                writer = co_await m_target.open(writePath, inPlace ? 0 : offset, !inPlace);
            } catch (const SftpStatusError &e) {
                // The folder may forbid new files while the file itself may
                // be written: it is written in place.
                if (inPlace || !dest.exists || e.code() != sftp::PermissionDenied) throw;
                inPlace = true;
            }
            if (inPlace && !writer) {
                co_await forgetLeftover(temporary);
                offset = 0;
                writer = co_await m_target.open(destination, 0, false);
            }
            m_job.throwIfCancelled();
            if (offset > 0) {
                m_done += offset;
                report(true);
            }
            co_await stream(source, *writer, offset);
            if (!inPlace) {
                // The destination's mode (or a new file's) before it is in
                // place: a mode that cannot be set fails the copy here.
                const quint32 mode = dest.exists && dest.mode ? *dest.mode
                                                              : (source.mode.value_or(0644) & 0777u & ~localfs::currentUmask());
                co_await m_target.setMode(temporary, mode);
                m_job.throwIfCancelled();
                co_await keepTime(temporary, source.mtime, destination);
                m_job.throwIfCancelled();
                co_await m_target.replace(temporary, destination, dest.exists);
                co_await forgetLeftover(temporary);
            } else {
                co_await keepTime(destination, source.mtime);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) co_return;

        const bool cancelled = m_job.isCancelled();
        const bool keep = !inPlace && ((cancelled && m_job.cancel->keepsPartial())
                                       || (!cancelled && TransferBloc::isConnectionDrop(failure)));
        if (keep) {
            // Kept to be resumed (by a reconnect, the user's Resume, or a
            // later copy to the same place).
            if (writer) writer->abort(cancelledError(), false);
            m_job.keptPartial = true;
            co_await setLeftoverState(temporary, LeftoverLedger::State::interrupted);
            std::rethrow_exception(failure);
        }
        if (cancelled) {
            // Nothing may hold a cancelled copy up (the server may be
            // silent): the file is closed and removed without waiting.
            if (writer) writer->abort(cancelledError(), !inPlace);
            else if (!inPlace) co_await m_target.remove(temporary);
            if (!inPlace) {
                if (m_target.serverId() == localId()) co_await forgetLeftover(temporary);
                else co_await setLeftoverState(temporary, LeftoverLedger::State::abandoned); // gone once the server hears
            }
            std::rethrow_exception(failure);
        }
        if (writer) co_await writer->closeQuietly();
        if (!inPlace) {
            const bool removed = co_await m_target.remove(temporary);
            if (removed) co_await forgetLeftover(temporary);
            else co_await setLeftoverState(temporary, LeftoverLedger::State::abandoned);
            failure = toldAsTarget(failure, {temporary}, destination);
        }
        std::rethrow_exception(failure);
    }

    // Resume onto a shorter file already at the destination: it grows from
    // its end (as OpenSSH's reget and reput do), once its last bytes are
    // found to be the source's.
    QCoro::Task<void> appendTo(Source::Item source, QString destination, qint64 offset)
    {
        if (!(co_await tailMatches(destination, source.path, offset)))
            throw AppError(CopyText::tr("Cannot resume %1: its last bytes differ from the source's")
                               .arg(shown(m_target.serverId(), destination)));
        history(CopyText::tr("Resumed %1 at %2").arg(nameOf(destination), TransferBloc::_formatBytes(offset)));
        auto writer = co_await m_target.open(destination, offset, false);
        m_done += offset;
        report(true);
        std::exception_ptr failure;
        try {
            co_await stream(source, *writer, offset);
            co_await keepTime(destination, source.mtime);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) co_return;
        if (m_job.isCancelled()) writer->abort(cancelledError(), false);
        else co_await writer->closeQuietly();
        if (!m_job.isCancelled() || m_job.cancel->keepsPartial()) m_job.keptPartial = true;
        std::rethrow_exception(failure);
    }

    TransferJob &m_job;
    const TransferTask &m_task;
    Source &m_source;
    QString m_sourceServer;
    Target &m_target;
    bool m_redirected;
    qint64 m_done = 0;
    qint64 m_total = 0;
    qint64 m_fileIndex = 0;
    qint64 m_fileCount = 0;
    // Identities of the files this copy wrote.
    QSet<QString> m_written;
    // A folder copy's files under way, and the destinations they write to.
    std::list<QCoro::Task<void>> m_files;
    int m_filesInFlight = 0;
    qint64 m_bytesInFlight = 0;
    std::exception_ptr m_fileFailure;
    QSet<QString> m_claimed;
    bool m_asking = false;
    std::vector<std::shared_ptr<OneShot>> m_waiting;
};

std::unique_ptr<Source> sourceOf(TransferJob &job, const TransferTask &task)
{
    if (task.sourceServerId == localId()) return std::make_unique<LocalSource>();
    return std::make_unique<RemoteSource>(job.source, task.sourceServerId);
}

std::unique_ptr<Target> targetOf(TransferJob &job, const TransferTask &task)
{
    if (task.targetServerId == localId()) return std::make_unique<LocalTarget>();
    return std::make_unique<RemoteTarget>(job.target, task.targetServerId);
}

// Copies the task's file or tree from source to destination.
QCoro::Task<void> copyTask(TransferJob &job, const TransferTask &task, QString destination, bool redirected)
{
    auto source = sourceOf(job, task);
    auto target = targetOf(job, task);
    Copier copier(job, task, *source, task.sourceServerId, *target, redirected);
    if (task.isDirectory) {
        // The totals come from the walk of the tree. A local tree is also
        // summed up first (no requests): a file that vanished under a link
        // fails the copy before anything is written.
        if (task.sourceServerId == localId()) co_await source->totals(task.sourcePath);
        co_await target->makeFolder(destination);
        QSet<QString> ancestors;
        if (task.sourceServerId == localId()) {
            const QString identity = co_await localfs::folderIdentity(task.sourcePath);
            if (!identity.isEmpty()) ancestors.insert(identity);
        }
        co_await copier.copyTree(task.sourcePath, destination, ancestors);
        co_await copier.keepTime(destination, (co_await source->describe(task.sourcePath)).mtime);
        co_return;
    }
    const Source::Item item = co_await source->describe(task.sourcePath);
    copier.setTotals(item.size, 0);
    if (task.targetServerId == localId()) co_await onWorker(localfs::makePath, paths::parentFolder(destination));
    co_await copier.copyFile(item, destination, false);
}

} // namespace

// TransferCancel

const QString &TransferCancel::message()
{
    static const QString text = QStringLiteral("Cancelled by user");
    return text;
}

void TransferCancel::cancel(bool keepPartial)
{
    if (m_cancelled) return;
    m_cancelled = true;
    m_keepPartial = keepPartial;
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

void TransferJob::report(TransferProgress progress, bool force)
{
    if (!onProgress) return;
    // The end of a file always counts (a small file's 100 % must show);
    // otherwise at most one report per interval. A jump held back goes with
    // the next report, so that the speed never counts it.
    const bool end = progress.total > 0 && progress.done >= progress.total;
    m_rebasePending = m_rebasePending || progress.rebase;
    if (!force && !end && m_sinceReport.isValid() && m_sinceReport.elapsed() < kProgressIntervalMs) return;
    m_sinceReport.start();
    progress.rebase = m_rebasePending;
    m_rebasePending = false;
    onProgress(progress);
}

// TransferBloc

qint64 TransferBloc::uploadChunkSize()
{
    // Writes stay in flight across chunks, so a chunk need not cover a round
    // trip: small chunks keep memory low.
    return 1024 * 1024;
}

QString TransferBloc::temporaryPathFor(const QString &path)
{
    const QByteArray digest = QCryptographicHash::hash(rawnames::encode(QDir::cleanPath(path)), QCryptographicHash::Sha1);
    return paths::join(paths::parentFolder(path),
                       QStringLiteral(".olv-%1.part").arg(QString::fromLatin1(digest.toHex().left(16))));
}

bool TransferBloc::isConnectionDrop(std::exception_ptr error)
{
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const TransferLoginRefused &) {
        return false;
    } catch (const TransferConnectionAborted &) {
        return false;
    } catch (const AuthenticationError &) {
        return false;
    } catch (const SftpProtocolError &) {
        return false;
    } catch (const SshError &) {
        // A cut link, a silent server, a channel or session that closed, or
        // no new connection to be had.
        return true;
    } catch (...) {
        return false;
    }
}

QCoro::Task<void> TransferBloc::runTask(TransferJob &job, TransferTask task)
{
    job.throwIfCancelled();
    job.finished = job.carry.finished;
    job.appending = job.carry.appending;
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
    const QString local = task.exactDestination ? QDir::cleanPath(task.destinationPath)
                                                : _resolveSafeLocalPath(task.destinationPath);
    co_await copyTask(job, task, local, local != QDir::cleanPath(task.destinationPath));
}

QCoro::Task<void> TransferBloc::_localToSftp(TransferJob &job, TransferTask task)
{
    co_await copyTask(job, task, task.destinationPath, false);
}

QCoro::Task<void> TransferBloc::_sftpToSftp(TransferJob &job, TransferTask task)
{
    const bool sameServer = task.sourceServerId == task.targetServerId;
    const QString source = QDir::cleanPath(task.sourcePath);
    const QString destination = QDir::cleanPath(task.destinationPath);
    if (task.isDirectory) {
        // A copy into its own subtree would find its own output while copying.
        if (sameServer && (destination == source
                           || destination.startsWith(source.endsWith(QLatin1Char('/')) ? source : source + QLatin1Char('/'))))
            throw AppError(QStringLiteral("Cannot copy a folder into itself"));
    } else if (sameServer && source == destination) {
        // Writing the destination would write the source.
        throw AppError(QStringLiteral("Source and destination are the same file"));
    }
    co_await copyTask(job, task, task.destinationPath, false);
}

} // namespace olv
