#pragma once

#include <QString>
#include <optional>

namespace olv {

enum class SshAuthMethod { password = 0, privateKey = 1 };

// One SSH server the user can connect to.
struct ServerConnection {
    QString id;
    QString host;
    int port = 22;
    QString username;
    QString displayName;
    SshAuthMethod authMethod = SshAuthMethod::password;
    std::optional<QString> password;
    std::optional<QString> privateKeyPath;
    std::optional<QString> passphrase;

    // Equality covers id, host, port, username and authMethod only.
    bool operator==(const ServerConnection &o) const
    {
        return id == o.id && host == o.host && port == o.port && username == o.username
               && authMethod == o.authMethod;
    }

    // The same server for the user: equal host and user name.
    bool sameServerAs(const ServerConnection &o) const { return host == o.host && username == o.username; }

    static QString defaultDisplayName(const QString &username, const QString &host)
    {
        return username + QLatin1Char('@') + host;
    }

    // Reading the key file is the SSH layer's: ssh_keys::readPrivateKey.
};

} // namespace olv
