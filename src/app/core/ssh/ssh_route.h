#pragma once

#include "core/models/server_connection.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace olv {

// Where the user's OpenSSH client keeps its files, and the agent it uses.
struct OpenSshSetup {
    QString homeDir;
    QString sshDir;       // ~/.ssh: relative Include paths start here
    QString configPath;   // ~/.ssh/config; empty: no configuration
    QString localUser;
    QString agentSocket;  // SSH_AUTH_SOCK; empty: no agent
    // OpenSSH's own known_hosts files, read but never written.
    QStringList knownHostsFiles;

    // From HOME, the login name and SSH_AUTH_SOCK, as OpenSSH finds them.
    static OpenSshSetup fromEnvironment();
};

// How one SSH login is reached and made, resolved from its record and the
// user's OpenSSH configuration (see resolveRoute).
struct SshRoute {
    // The name dialled and whose host key is checked (the configuration's
    // HostName, else the record's host).
    QString hostName;
    // Key files the configuration names (IdentityFile), expanded; tried
    // after the record's own key.
    QStringList identityFiles;
    // Only keys of those files (and of the record's key) are used, also
    // from the agent.
    bool identitiesOnly = false;
    // The agent's socket; empty: no agent.
    QString agentSocket;
    // 0: the caller's own limits.
    std::chrono::milliseconds connectTimeout{0};
    std::chrono::milliseconds keepAliveInterval{0};
    // Unanswered keep-alives that count as a lost connection; 0: the default.
    int keepAliveMisses = 0;
    // Run with /bin/sh -c, its standard input and output carrying the
    // connection; empty: none.
    QString proxyCommand;
    // The jump host this login goes through (its record carries its own
    // route); null: straight over TCP or through the proxy command.
    std::shared_ptr<const ServerConnection> via;
    // OpenSSH's own known_hosts files: a host key recorded there is
    // accepted, a different one refused; never written.
    QStringList knownHostsFiles;
    // The user's configuration said something worth knowing on failure
    // ("ProxyJump from ~/.ssh/config line 4").
    QString origin;
};

// One jump host as ProxyJump writes it: [user@]host[:port], or
// ssh://[user@]host[:port].
struct JumpHop {
    QString user;            // empty: from the configuration or the login name
    QString host;
    std::optional<int> port; // none: from the configuration or 22
};

// A ProxyJump value ("a, b@c:2222"); throws GeneralException saying what is
// wrong with it. "none" and an empty text give no hop.
QList<JumpHop> parseJumpHosts(const QString &text);

// The saved record (with its secrets) of a jump host given as it was
// written, with its user and port; none when the server is not saved.
using SavedLoginLookup = std::function<std::optional<ServerConnection>(const QString &host, int port, const QString &user)>;

// The record with its route: the configuration's settings for the record's
// host (as the user wrote it, an alias or a name) are applied as OpenSSH
// applies them, the record's own port, user and jump hosts winning. Jump
// hosts log in with their saved records when there are some (found through
// `saved`), else with what the configuration says about them. Throws
// GeneralException for a configuration value that cannot be used, a bad
// jump host and a loop of jump hosts.
ServerConnection resolveRoute(ServerConnection record, const OpenSshSetup &setup, const SavedLoginLookup &saved = {});

// The record a Host alias of the configuration stands for: its user and
// port, the first key file that exists (else the agent when there is one,
// else OpenSSH's default key files), named after the alias, with a new id.
ServerConnection recordForAlias(const QString &alias, const OpenSshSetup &setup);

// The concrete Host aliases of the user's configuration, in file order.
QStringList configHostAliases(const OpenSshSetup &setup);

// What connecting a Host alias uses: the saved connection of that alias,
// user and port when there is one (with its id and secrets, named after the
// alias), else recordForAlias. Throws as recordForAlias does.
ServerConnection configHostRecord(const QString &alias, const OpenSshSetup &setup, const QList<ServerConnection> &saved);

// The saved connection for a server written as host (as typed), port and
// user; none when there is none.
std::optional<ServerConnection> savedLoginFor(const QList<ServerConnection> &saved, const QString &host, int port,
                                              const QString &user);

} // namespace olv
