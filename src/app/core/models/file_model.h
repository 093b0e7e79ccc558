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
    // A symbolic link (not followed: isDirectory is false for a link to a
    // folder). Walks through a tree decide by the link's target.
    bool isSymlink = false;

    // Equality covers path, name, size, modified and isDirectory.
    bool operator==(const SftpFileModel &o) const
    {
        return path == o.path && name == o.name && size == o.size && modified == o.modified
               && isDirectory == o.isDirectory;
    }

    QString extension() const;
    QString formattedSize() const;
};

} // namespace olv
