#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace olv {

// agent: the keys an SSH agent (ssh-agent, a security key's agent) holds.
enum class SshAuthMethod { password = 0, privateKey = 1, agent = 2 };

struct SshRoute;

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
    // A name the user knows the server by (the Host alias of ~/.ssh/config
    // it came from); shown in place of displayName when set.
    std::optional<QString> name;
    // Jump hosts to go through, "user@host:port" separated by commas, as
    // OpenSSH's ProxyJump writes them; wins over the configuration's.
    std::optional<QString> jumpHost;
    // How the SSH layer reaches the server (host name, keys, agent, jump
    // hosts, proxy command), resolved from this record and the user's
    // OpenSSH configuration when it connects. In memory only; absent: the
    // record as it is, straight over TCP.
    std::shared_ptr<const SshRoute> route;

    // Equality covers id, host, port, username and authMethod only.
    bool operator==(const ServerConnection &o) const
    {
        return id == o.id && host == o.host && port == o.port && username == o.username
               && authMethod == o.authMethod;
    }

    // The same server for the user: equal host, port and user name. Saving,
    // importing and connecting all match by this; two servers behind one
    // address on different ports (containers, port forwards) are two.
    bool sameServerAs(const ServerConnection &o) const
    {
        return host == o.host && port == o.port && username == o.username;
    }
    // "user@host:port", the identity in messages.
    QString identityText() const { return QStringLiteral("%1@%2:%3").arg(username, host).arg(port); }

    // Every field alike, the display name, key path and secrets too: what
    // a screen that shows the record, or a reconnect that uses it, must not
    // miss when it changes.
    bool sameFieldsAs(const ServerConnection &o) const
    {
        return *this == o && displayName == o.displayName && password == o.password
               && privateKeyPath == o.privateKeyPath && passphrase == o.passphrase;
    }

    // What lists and chips show: the name when there is one.
    QString label() const { return name && !name->isEmpty() ? *name : displayName; }

    static QString defaultDisplayName(const QString &username, const QString &host)
    {
        return username + QLatin1Char('@') + host;
    }

    // Reading the key file is the SSH layer's: ssh_keys::readPrivateKey.
};

} // namespace olv
