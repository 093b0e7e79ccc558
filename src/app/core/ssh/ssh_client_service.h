#pragma once

#include "core/models/server_connection.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>

namespace olv {

class SftpClient;

// Keeps at most one authenticated SSH session per server id and is their only
// owner. Every operation is asynchronous on the UI thread's event loop and
// never blocks it.
class SshClientService {
public:
    // knownHostsPath: the OpenSSH known_hosts file that records accepted host keys.
    explicit SshClientService(QString knownHostsPath);
    ~SshClientService();
    SshClientService(const SshClientService &) = delete;
    SshClientService &operator=(const SshClientService &) = delete;

    QCoro::Task<void> connect(ServerConnection connection);
    // The session's one SFTP client, opened on first use.
    QCoro::Task<std::shared_ptr<SftpClient>> getSftpClient(QString serverId);
    // Standard output of the command (ISO-8859-1), untrimmed.
    QCoro::Task<QString> runCommand(QString serverId, QString command);
    QCoro::Task<void> disconnect(QString serverId);
    QCoro::Task<void> disconnectAll();

    bool hasSession(const QString &serverId) const;
    // Server ids with a session, in the order they connected.
    QStringList serverIds() const;
    const QString &knownHostsPath() const { return m_knownHostsPath; }

private:
    QString m_knownHostsPath;
};

} // namespace olv
