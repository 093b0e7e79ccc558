#pragma once

#include "platform/plugin.h"

#include <QCoroTask>
#include <QString>
#include <optional>

namespace olv::platform {

// Secrets kept by the operating system (Secret Service, Keychain).
// Every operation throws PlatformError when the store cannot be reached.
class CredentialStore : public virtual Plugin {
public:
    // The secret stored under key, or nothing when there is no entry.
    virtual QCoro::Task<std::optional<QString>> readSecret(const QString &key) = 0;
    virtual QCoro::Task<void> writeSecret(const QString &key, const QString &secret) = 0;
    // Removing a missing entry is not an error.
    virtual QCoro::Task<void> deleteSecret(const QString &key) = 0;
};

} // namespace olv::platform
