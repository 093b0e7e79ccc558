#pragma once

// Changes the permission bits of an entry and, for a folder, of what is
// inside it: on a server with SETSTAT, on the local disk with chmod. The
// first failure stops the walk and names the entry it happened on.

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif
#include <QString>

#include <optional>

namespace olv {

class SftpService;

struct PermissionChange {
    // The mode bits (07777) the entry itself gets.
    quint32 mode = 0;
    // Inside a folder: the mode files get and the mode folders get; absent
    // leaves that kind alone. Neither given: nothing inside is touched.
    // Symbolic links inside are never followed nor changed.
    std::optional<quint32> filesInside;
    std::optional<quint32> foldersInside;

    bool reachesInside() const { return filesInside || foldersInside; }
};

// The walk stopped at path; reason is the server's or the system's text.
class PermissionWalkError : public std::runtime_error {
public:
    PermissionWalkError(QString path, QString reason)
        : std::runtime_error(reason.toStdString()), m_path(std::move(path)), m_reason(std::move(reason))
    {
    }
    const QString &path() const { return m_path; }
    const QString &reason() const { return m_reason; }

private:
    QString m_path;
    QString m_reason;
};

// Both return how many entries were changed; both throw PermissionWalkError.
QCoro::Task<int> changeRemotePermissions(SftpService *sftp, QString serverId, QString path, PermissionChange change);
QCoro::Task<int> changeLocalPermissions(QString path, PermissionChange change);

} // namespace olv
