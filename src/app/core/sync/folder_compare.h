#pragma once

// Compares two folder trees, each local or on a server (also two servers, or
// two folders of one server): entries are matched by their path below each
// root and sorted into kinds. Links are left out on both sides (a link is
// neither copied nor compared), and so is anything that is neither a file nor
// a folder.

#include "core/sync/tree_walk.h"

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace olv {

class SftpService;
class SshClientService;

enum class CompareKind {
    onlyLeft,
    onlyRight,
    leftNewer,
    rightNewer,
    differentSize,    // the same time (within the tolerance), another size
    differentContent, // the same size and time, other bytes (with contents compared)
    same,
};
QString toString(CompareKind kind);

struct CompareRow {
    QString relativePath;
    CompareKind kind = CompareKind::same;
    bool isDirectory = false; // a folder on one side only (its contents have rows of their own)
    bool leftExists = false;
    bool rightExists = false;
    qint64 leftSize = 0;
    qint64 rightSize = 0;
    std::optional<qint64> leftMtime;
    std::optional<qint64> rightMtime;

    bool operator==(const CompareRow &o) const
    {
        return relativePath == o.relativePath && kind == o.kind && isDirectory == o.isDirectory
               && leftExists == o.leftExists && rightExists == o.rightExists && leftSize == o.leftSize
               && rightSize == o.rightSize && leftMtime == o.leftMtime && rightMtime == o.rightMtime;
    }
};

// One side of a comparison: the local disk (serverId is localId()) or a
// server through sftp (and ssh, for checksums computed on the server).
struct CompareSide {
    QString serverId;
    QString root;
    SftpService *sftp = nullptr;
    SshClientService *ssh = nullptr;
    // How the server is named on screen (empty: its id).
    QString title;
    bool isLocal() const;
};

struct CompareOptions {
    // Times this close count as equal: FAT keeps times in steps of two
    // seconds, and some servers round them.
    qint64 timeToleranceSeconds = 2;
    // Also compares the SHA-256 of files whose size and time match.
    bool compareContents = false;
    std::shared_ptr<std::atomic_bool> cancelled;
    // What is being done, and how far: phase "listing" (done: entries found,
    // total 0) or "checksums" (done and total: bytes).
    std::function<void(const QString &phase, qint64 done, qint64 total)> progress;
    TreeWalkOptions walk;
};

// The rows of two walked trees, sorted by path: one per file on either side,
// and one per folder found on one side only. Pure: no input or output.
QList<CompareRow> classifyTrees(const QList<TreeEntry> &left, const QList<TreeEntry> &right,
                                qint64 toleranceSeconds = 2);

// Walks both trees at once and classifies them; with compareContents, the
// rows found the same get their checksums compared. Throws the first error
// of either walk (a folder that cannot be listed names itself), or the
// cancelled error.
QCoro::Task<QList<CompareRow>> compareFolders(CompareSide left, CompareSide right, CompareOptions options = {});

// A file to checksum: its path below the side's root, and its size (for
// the progress).
struct ChecksumFile {
    QString relativePath;
    qint64 size = 0;
};
// The SHA-256 of each file, in order: on a server that runs commands by
// `sha256sum` there (many files per command), else by reading the file.
// progressed gets the bytes of the files done so far.
QCoro::Task<QList<QByteArray>> checksums(CompareSide side, QList<ChecksumFile> files, CompareOptions options,
                                         std::function<void(qint64 bytes)> progressed = {});

} // namespace olv
