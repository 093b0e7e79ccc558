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

// "device:inode" of a folder (links followed); empty when it cannot be read.
QCoro::Task<QString> folderIdentity(QString folder);

struct FileStatus {
    bool exists = false;
    bool isFile = false;
    qint64 size = 0;
    quint32 mode = 0; // permission bits
};
QCoro::Task<FileStatus> status(QString path);

// Replaces target by source in one step (rename(2)).
QCoro::Task<void> replace(QString source, QString target);
// Removes a file; errors are ignored.
QCoro::Task<void> removeQuietly(QString path);
QCoro::Task<void> setMode(QString path, quint32 mode);

struct Fd;

// The chunks of a local file, read one chunk ahead on the thread pool.
class ReadStream {
public:
    static QCoro::Task<std::unique_ptr<ReadStream>> open(QString path, qint64 chunkSize);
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

// A buffered sink that writes a local file (created or truncated on open) on
// the thread pool: write() only queues its data unless much is still
// unwritten.
class WriteSink {
public:
    static QCoro::Task<std::unique_ptr<WriteSink>> open(QString path);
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
