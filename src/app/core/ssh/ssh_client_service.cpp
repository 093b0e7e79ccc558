#include "core/ssh/ssh_client_service.h"

#include "core/errors.h"
#include "core/ssh/sftp_client.h"

namespace olv {

// Placeholder until the session layer is in place.
SshClientService::SshClientService(QString knownHostsPath) : m_knownHostsPath(std::move(knownHostsPath)) {}

SshClientService::~SshClientService() = default;

QCoro::Task<void> SshClientService::connect(ServerConnection)
{
    throw GeneralException(QStringLiteral("SSH is not available yet"));
    co_return;
}

QCoro::Task<std::shared_ptr<SftpClient>> SshClientService::getSftpClient(QString serverId)
{
    throw StateError(QStringLiteral("No SSH session for server ") + serverId);
    co_return std::shared_ptr<SftpClient>{};
}

QCoro::Task<QString> SshClientService::runCommand(QString serverId, QString)
{
    throw StateError(QStringLiteral("No SSH session for server ") + serverId);
    co_return QString();
}

QCoro::Task<void> SshClientService::disconnect(QString) { co_return; }

QCoro::Task<void> SshClientService::disconnectAll() { co_return; }

bool SshClientService::hasSession(const QString &) const { return false; }

QStringList SshClientService::serverIds() const { return {}; }

} // namespace olv
