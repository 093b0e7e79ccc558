#pragma once

#include "core/models/file_model.h"
#include "core/ssh/sftp_protocol.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace olv {

class SshClientService;
class SftpClient;
class SftpRequestGroup;

// SFTP file attributes; every field may be absent.
struct SftpAttributes {
    std::optional<quint64> size;
    std::optional<quint32> uid;
    std::optional<quint32> gid;
    std::optional<quint32> permissions; // including the file-type bits (0xF000)
    std::optional<quint32> atime;
    std::optional<quint32> mtime;

    bool isDirectory() const { return permissions && (*permissions & 0xF000u) == 0x4000u; }
};

// The chunks of one remote file, in file order, with back-pressure: the next
// chunks are read ahead while the reader works on the current one. The remote
// handle is closed however the stream ends (end of data, error, cancel, or
// destruction of the stream).
class SftpReadStream {
public:
    virtual ~SftpReadStream() = default;
    // The next chunk, or nothing at the end of the file. Throws the error that
    // ended the stream (after the remote file was closed).
    virtual QCoro::Task<std::optional<QByteArray>> next() = 0;
    // Stops reading and closes the remote file.
    virtual QCoro::Task<void> cancel() = 0;
    // Stops at once without waiting for anything: a next() waiting now fails
    // with error, the remote file is closed without waiting for the answer.
    virtual void abort(std::exception_ptr error) = 0;
};

// An open remote file for writing.
class SftpWriteHandle {
public:
    virtual ~SftpWriteHandle() = default;
    // Writes data at offset: split into WRITE packets that are all sent before
    // waiting; completes when all are acknowledged; the first error fails it.
    virtual QCoro::Task<void> write(quint64 offset, const QByteArray &data) = 0;
    // Queues a write at offset and returns once no more than the handle's
    // limit of bytes is unacknowledged, so writes stay in flight across
    // calls. The first error of any queued write fails a later call.
    virtual QCoro::Task<void> writeAhead(quint64 offset, const QByteArray &data) = 0;
    // Waits until every queued write is acknowledged; throws the first error.
    virtual QCoro::Task<void> flush() = 0;
    // Closes the remote handle.
    virtual QCoro::Task<void> close() = 0;
    // Stops at once: waiting writes fail with error, the handle is closed
    // without waiting for the answer and, when removePath is given, that
    // file is removed after the close (the server handles both after the
    // writes sent before them). Nothing is waited for.
    virtual void abort(std::exception_ptr error, const QString &removePath = {}) = 0;
    // The most SFTP channels the file was written through at once.
    virtual int channels() const { return 1; }
};

// How openWrite opens a file.
struct SftpWriteOptions {
    // An existing file keeps its content (a resumed copy writes on from its
    // end); otherwise it is cut to nothing.
    bool keepContent = false;
    // The mode of a file the open creates; none leaves it to the server.
    std::optional<quint32> createMode;
};

// The file-system interface to connected servers, by server id.
class SftpService {
public:
    // Gives the SFTP client for a server id.
    using ClientProvider = std::function<QCoro::Task<std::shared_ptr<SftpClient>>(QString serverId)>;

    // Over the browsing sessions of the SSH service.
    explicit SftpService(SshClientService *ssh);
    // Over other clients (a transfer's own connections); sshService() is null.
    // The requests of every operation (and of the streams and files it
    // opens) belong to the group when one is given, so that they can be
    // given up together.
    explicit SftpService(ClientProvider provider, std::shared_ptr<SftpRequestGroup> requests = nullptr);
    // A service over the same clients whose requests belong to the group.
    std::unique_ptr<SftpService> withRequests(std::shared_ptr<SftpRequestGroup> requests) const;
    SshClientService *sshService() const { return m_ssh; }

    // Whether a listing looks where its symbolic links lead.
    enum class LinkTargets { keep, resolve };
    // Sorted: folders first, then by lower-cased name. "." and ".." skipped.
    // With resolve, a link whose target is a folder is listed as a folder
    // (isDirectory and isSymlink both set): one STAT per link.
    QCoro::Task<QList<SftpFileModel>> listDirectory(QString serverId, QString path,
                                                    LinkTargets links = LinkTargets::resolve);
    // The server's absolute, canonical form of path (REALPATH); "." is the
    // folder the session starts in, the user's home folder.
    QCoro::Task<QString> realPath(QString serverId, QString path);
    // One entry of a listing as the server sent it, for walks through trees.
    struct ListEntry {
        QString name; // the server's bytes (see sftp::decodeName)
        qint64 size = 0;
        std::optional<quint32> mtime;
        std::optional<quint32> permissions; // file-type bits included
        bool isDirectory = false;
        bool isLink = false;
    };
    // The entries of a folder in the server's order, without "", ".", ".."
    // and names with a slash; maxInFlight READDIRs are asked at a time.
    QCoro::Task<QList<ListEntry>> listEntries(QString serverId, QString path, int maxInFlight = 4);
    // Follows symbolic links.
    QCoro::Task<SftpAttributes> stat(QString serverId, QString path);
    // The entry itself, a symbolic link not followed.
    QCoro::Task<SftpAttributes> lstat(QString serverId, QString path);
    // The target a symbolic link holds (maybe relative to its folder).
    QCoro::Task<QString> readLink(QString serverId, QString path);
    // Up to length bytes of a file from offset (fewer at its end).
    QCoro::Task<QByteArray> readRange(QString serverId, QString path, quint64 offset, quint32 length);
    QCoro::Task<void> createDirectory(QString serverId, QString path);
    QCoro::Task<void> removeFile(QString serverId, QString path);
    // The same, sent also when this service's requests were given up (a
    // cancelled copy's temporary file, whose OPEN may still be on its way):
    // the server handles it after everything sent before; only the wait for
    // its answer is given up.
    QCoro::Task<void> removeFileAnyway(QString serverId, QString path);
    // Removes a folder and everything below it, one request at a time, not
    // following links.
    QCoro::Task<void> removeDirectory(QString serverId, QString path);
    // One plain SFTP rename; never over an existing target (refused with
    // "File already exists", also where the server would replace it).
    QCoro::Task<void> rename(QString serverId, QString oldPath, QString newPath);
    // Puts a file moved aside back where it was: one plain SFTP rename that
    // goes out also when the service's requests were given up (only the
    // wait for its answer is given up with them). Without the check for an
    // existing target: the server's own rename decides.
    QCoro::Task<void> putBack(QString serverId, QString movedPath, QString originalPath);
    // A rename that replaces an existing target ("posix-rename@openssh.com");
    // throws when the server does not offer it.
    QCoro::Task<void> posixRename(QString serverId, QString oldPath, QString newPath);
    bool supportsPosixRename(QString serverId) const;
    // Sets the permission bits (SETSTAT).
    QCoro::Task<void> setPermissions(QString serverId, QString path, quint32 permissions);
    // Sets the access and modification times to mtime (SETSTAT).
    QCoro::Task<void> setModificationTime(QString serverId, QString path, qint64 mtime);
    // The stream starts its work on the first next(), from offset on.
    std::unique_ptr<SftpReadStream> openRead(QString serverId, QString path, quint64 offset = 0);
    // Opens with CREATE | WRITE | TRUNCATE (0x1A), or CREATE | WRITE when the
    // options keep the content.
    QCoro::Task<std::unique_ptr<SftpWriteHandle>> openWrite(QString serverId, QString path,
                                                           SftpWriteOptions options = {});
    // Total size of all non-folder entries below the folder (links not followed).
    QCoro::Task<qint64> getDirectorySize(QString serverId, QString path);
    // The same, and how many such entries there are.
    struct DirectoryTotals {
        qint64 bytes = 0;
        qint64 files = 0;
    };
    QCoro::Task<DirectoryTotals> getDirectoryTotals(QString serverId, QString path);

    // "rwxr-x---" for the lower nine permission bits.
    static QString _formatPermissions(quint32 bits);
    // A folder's raw listing as listDirectory gives it: entries of path,
    // folders first, then by lower-cased name. Pure, safe on any thread.
    static QList<SftpFileModel> sortedEntries(QList<SftpName> names, const QString &path);
    // Entries in that order. Pure, safe on any thread.
    static QList<SftpFileModel> sortEntries(QList<SftpFileModel> files);

private:
    QCoro::Task<std::shared_ptr<SftpClient>> client(QString serverId);
    QCoro::Task<void> _removeRecursive(std::shared_ptr<SftpClient> client, QString path);
    QCoro::Task<DirectoryTotals> _calculateSizeRecursive(std::shared_ptr<SftpClient> client, QString path);

    SshClientService *m_ssh = nullptr;
    ClientProvider m_provider;
    std::shared_ptr<SftpRequestGroup> m_group;
    // Whether each server's SFTP client announced the replacing rename, as
    // last seen, so that supportsPosixRename can answer without waiting.
    QHash<QString, bool> m_posixRenameSeen;
};

} // namespace olv
