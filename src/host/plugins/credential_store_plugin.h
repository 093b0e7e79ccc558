/*
 * Declares a credential store that files secrets under one service name and the caller's key;
 * reading, writing and deleting are coroutines, and a key without an entry reads as nullopt.
 */
#pragma once

#include "platform/credential_store.h"

namespace olv::host {

// Secrets in the system's credential store through QtKeychain.
class KeychainCredentialStore : public platform::CredentialStore {
public:
    explicit KeychainCredentialStore(QString service = QStringLiteral("SFTP Olvaran"));
    QString registrarName() const override { return QStringLiteral("credential_store"); }
    QCoro::Task<std::optional<QString>> readSecret(const QString &key) override;
    QCoro::Task<void> writeSecret(const QString &key, const QString &secret) override;
    QCoro::Task<void> deleteSecret(const QString &key) override;

private:
    QString m_service;
};

} // namespace olv::host
