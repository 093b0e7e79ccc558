#pragma once

// Walks through a folder tree, local or on a server, and gives every entry
// below its root with the path relative to the root. Symbolic links are
// given as links and never followed. On a server several listings are asked
// for at once over the one session (OPENDIR and READDIRs of many folders in
// flight, bounded), so that a tree of many small folders does not cost a
// round trip per folder one after the other.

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

struct TreeEntry {
    // "sub/file.txt": names keep their bytes (core/util/raw_names.h), so a
    // local and a server entry of the same bytes have the same path.
    QString relativePath;
    bool isDirectory = false;
    bool isLink = false;
    bool isFile = false; // a regular file (not a link, folder, device, …)
    qint64 size = 0;
    std::optional<qint64> mtime; // seconds since the epoch

    bool operator==(const TreeEntry &o) const
    {
        return relativePath == o.relativePath && isDirectory == o.isDirectory && isLink == o.isLink
               && isFile == o.isFile && size == o.size && mtime == o.mtime;
    }
};

struct TreeWalkOptions {
    // Listings in flight at once on a server (1: one folder after the other).
    int maxListings = 32;
    // READDIRs in flight per listing.
    int readdirsPerListing = 2;
    // Set from anywhere: the walk stops with the cancelled error (listings
    // already asked are let finish, their answers dropped).
    std::shared_ptr<std::atomic_bool> cancelled;
    // Entries found so far, now and then.
    std::function<void(qint64 entries)> progress;
};

// The text of the error a cancelled walk (or compare) ends with.
QString treeWalkCancelledMessage();

// Every entry below root, sorted by relative path. A folder that cannot be
// listed ends the walk with its error, which names that folder ("Cannot list
// /srv/a/b: Permission denied"): a tree seen in part is never taken for the
// whole tree.
QCoro::Task<QList<TreeEntry>> walkRemoteTree(SftpService *sftp, QString serverId, QString root,
                                             TreeWalkOptions options = {});
// The same on the local disk, on a worker thread.
QCoro::Task<QList<TreeEntry>> walkLocalTree(QString root, TreeWalkOptions options = {});

} // namespace olv
