#pragma once

// Local file work for transfers: listings, sizes and streamed reading and
// writing. Every step that touches the disk runs on Qt's thread pool and is
// awaited, so a slow disk never stalls the UI thread.

#include <QByteArray>
#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif
#include <QFuture>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace olv::localfs {

// A local path for a message: one longer than 300 characters loses its
// middle, so that the start and the file's own name stay readable.
QString shownPath(const QString &path);
// "<what> <shown path>: <system error text>" for errno.
QString systemError(const QString &what, const QString &path, int error);

enum class EntryKind { file, directory, other };

struct Entry {
    QString name;
    QString path;
    EntryKind kind = EntryKind::other;
    qint64 size = 0;
    // "device:inode" of a folder, to notice links that lead back up the tree.
    QString identity;
    qint64 mtime = 0;  // seconds since the epoch
    quint32 mode = 0;  // permission bits
};

// The entries of one folder, symbolic links followed, in the order the file
// system gives them ("." and ".." left out). A link that leads nowhere is
// `other`. Throws PlatformError when the folder cannot be read.
QCoro::Task<QList<Entry>> listFolder(QString folder);

// The total size of every file below folder, symbolic links followed (a link
// back to a folder above is not followed again). Throws PlatformError for an
// entry whose size cannot be read, such as a file that vanished after the
// listing.
QCoro::Task<qint64> treeSize(QString folder);
// The same, with the number of files.
struct TreeTotals {
    qint64 bytes = 0;
    qint64 files = 0;
};
QCoro::Task<TreeTotals> treeTotals(QString folder);

// "device:inode" of a folder (links followed); empty when it cannot be read.
QCoro::Task<QString> folderIdentity(QString folder);

struct FileStatus {
    bool exists = false;
    bool isFile = false;
    bool isDirectory = false;
    qint64 size = 0;
    quint32 mode = 0;  // permission bits
    qint64 mtime = 0;  // seconds since the epoch
    bool isLink = false; // the path itself is a symbolic link (the rest is of its target)
    bool present = false; // something is there, also a link that leads nowhere
    QString identity;     // "device:inode" of what is there
};
// Symbolic links followed; isLink tells whether path itself is one.
QCoro::Task<FileStatus> status(QString path);

// The path a chain of symbolic links at path leads to (path itself when it is
// no link); a relative link is taken from its own folder. Throws after 40
// links (a loop).
QCoro::Task<QString> resolveLinks(QString path);

// Up to length bytes of a file from offset (fewer at its end).
QCoro::Task<QByteArray> readRange(QString path, qint64 offset, qint64 length);

// Replaces target by source in one step (rename(2)).
QCoro::Task<void> replace(QString source, QString target);
// Removes a file; errors are ignored.
QCoro::Task<void> removeQuietly(QString path);
// Removes a file; false when it could not be removed (a missing file counts
// as removed).
QCoro::Task<bool> removeFile(QString path);
// Throws PlatformError when the mode cannot be set.
QCoro::Task<void> setMode(QString path, quint32 mode);
// Sets the access and modification times (seconds since the epoch) of path
// itself, not of what a link leads to; throws PlatformError on a refusal.
QCoro::Task<void> setModificationTime(QString path, qint64 mtime);
// The process's file creation mask.
quint32 currentUmask();

struct Fd;

// The chunks of a local file, read one chunk ahead on the thread pool.
class ReadStream {
public:
    // Reads from offset on.
    static QCoro::Task<std::unique_ptr<ReadStream>> open(QString path, qint64 chunkSize, qint64 offset = 0);
    ~ReadStream();
    // The next chunk, or nothing at the end of the file.
    QCoro::Task<std::optional<QByteArray>> next();
    QCoro::Task<void> cancel();

    struct Chunk {
        QByteArray data;
        int error = 0;
    };

private:
    ReadStream(std::shared_ptr<Fd> fd, QString path, qint64 chunkSize);
    void prefetch();

    std::shared_ptr<Fd> m_fd;
    QString m_path;
    qint64 m_chunkSize;
    std::optional<QFuture<Chunk>> m_pending;
    bool m_ended = false;
};

// A buffered sink that writes a local file on the thread pool: write() only
// queues its data unless much is still unwritten.
class WriteSink {
public:
    // Cut to offset bytes and written from there on. A private file is
    // created with mode 0600 (and set to 0600 when it exists): a copy's
    // temporary file, whose content may be someone's own until it is in
    // place. Otherwise the file keeps its mode (0666 less the umask when new).
    static QCoro::Task<std::unique_ptr<WriteSink>> open(QString path, qint64 offset = 0, bool isPrivate = true);
    ~WriteSink();
    QCoro::Task<void> write(QByteArray data);
    // Writes everything queued; throws the first write error.
    QCoro::Task<void> flush();
    QCoro::Task<void> close();

private:
    WriteSink(std::shared_ptr<Fd> fd, QString path);
    void startBatch();
    void check(int error) const;

    std::shared_ptr<Fd> m_fd;
    QString m_path;
    QList<QByteArray> m_queued;
    qint64 m_queuedBytes = 0;
    std::optional<QFuture<int>> m_running;
    int m_error = 0;
};

} // namespace olv::localfs
