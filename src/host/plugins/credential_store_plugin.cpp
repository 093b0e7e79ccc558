#include "plugins/credential_store_plugin.h"

#include "platform/platform_error.h"

namespace olv::host {

KeychainCredentialStore::KeychainCredentialStore(QString service) : m_service(std::move(service)) {}

// The QtKeychain side is completed with the storage layer.
QCoro::Task<std::optional<QString>> KeychainCredentialStore::readSecret(const QString &)
{
    throw platform::PlatformError(QStringLiteral("Credential store not available"));
    co_return std::nullopt;
}

QCoro::Task<void> KeychainCredentialStore::writeSecret(const QString &, const QString &)
{
    throw platform::PlatformError(QStringLiteral("Credential store not available"));
    co_return;
}

QCoro::Task<void> KeychainCredentialStore::deleteSecret(const QString &)
{
    throw platform::PlatformError(QStringLiteral("Credential store not available"));
    co_return;
}

} // namespace olv::host
