#include "core/ssh/ssh_client_service.h"

namespace olv {

SshClientService::SshClientService(QString knownHostsPath, QObject *parent)
    : QObject(parent), m_knownHostsPath(std::move(knownHostsPath))
{
}

SshClientService::~SshClientService() = default;

QCoro::Task<void> SshClientService::disconnectAll() { co_return; }

} // namespace olv
