#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace olv {

// One entry of a remote folder listing.
struct SftpFileModel {
    QString name;
    QString path;
    qint64 size = 0;
    std::optional<QDateTime> modified;
    bool isDirectory = false;
    QString permissions; // nine characters, rwxrwxrwx
    // Owner and group as the server names them (its "ls -l" line), else
    // their numbers; empty when the server tells neither.
    QString owner;
    QString group;
    // A symbolic link. A listing that looked where it leads sets isDirectory
    // too when the target is a folder; the link itself is still what is
    // renamed or deleted. Walks through a tree never follow links.
    bool isSymlink = false;

    // Equality covers path, name, size, modified, isDirectory and isSymlink.
    bool operator==(const SftpFileModel &o) const
    {
        return path == o.path && name == o.name && size == o.size && modified == o.modified
               && isDirectory == o.isDirectory && isSymlink == o.isSymlink;
    }

    QString extension() const;
    QString formattedSize() const;
};

} // namespace olv
