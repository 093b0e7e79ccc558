#pragma once

#include "core/models/server_connection.h"
#include "core/ssh/connect_limits.h"
#include "core/ssh/rekey_limits.h"
#include "core/ssh/ssh_route.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <memory>
#include <utility>
#include <vector>

namespace olv {

class ChannelStream;
class SftpClient;
class HostKeyChangedError;
class HostKeyUnknownError;
class SshSession;
template <typename T>
class SharedOutcome;

// Keeps at most one authenticated SSH session per server id and is their only
// owner. Every operation is asynchronous on the UI thread's event loop and
// never blocks it.
//
// A session that dies (cut link, keep-alive silence, server gone) stays in
// the map until it is disconnected, so the next operation fails with the
// reason; sessionLost announces it once when it happens.
class SshClientService : public QObject {
    Q_OBJECT
public:
    // How long opening a connection may take, step by step (10 s for the
    // socket, 30 s for handshake, login and SFTP start).
    using ConnectLimits = olv::ConnectLimits;

    // knownHostsPath: the OpenSSH known_hosts file that records accepted host keys.
    explicit SshClientService(QString knownHostsPath, QObject *parent = nullptr);
    ~SshClientService() override;
    SshClientService(const SshClientService &) = delete;
    SshClientService &operator=(const SshClientService &) = delete;

    // Opens the session and its SFTP client within the connect limits. A
    // session of that id that is still alive is kept as it is; one that was
    // lost is replaced by the new one.
    QCoro::Task<void> connect(ServerConnection connection);
    // The session's one SFTP client, opened on first use.
    QCoro::Task<std::shared_ptr<SftpClient>> getSftpClient(QString serverId);
    // Standard output of the command (ISO-8859-1), untrimmed.
    QCoro::Task<QString> runCommand(QString serverId, QString command);
    QCoro::Task<void> disconnect(QString serverId);
    // Disconnects every session, and closes those still being opened (their
    // connect() fails).
    QCoro::Task<void> disconnectAll();

    // A new session channel running a subsystem ("sftp") or a command, as a
    // raw byte stream.
    QCoro::Task<std::shared_ptr<ChannelStream>> openSubsystemChannel(QString serverId, QString name);
    QCoro::Task<std::shared_ptr<ChannelStream>> openExecChannel(QString serverId, QString command);

    bool hasSession(const QString &serverId) const;
    // A session of the server is in the map and has not ended.
    bool isSessionAlive(const QString &serverId) const;
    // The record a session was opened with (secrets included, in memory
    // only), for the transfers' own connections to the same server.
    std::optional<ServerConnection> connectionRecord(const QString &serverId) const;
    std::chrono::milliseconds keepAliveInterval() const { return m_keepAliveInterval; }
    // Called with the server id after a session was disconnected; returns an
    // id for removeDisconnectListener.
    int addDisconnectListener(std::function<void(const QString &serverId)> listener);
    void removeDisconnectListener(int id);
    // Server ids with a session, in the order they connected.
    QStringList serverIds() const;
    const QString &knownHostsPath() const { return m_knownHostsPath; }

    // Records the key a refused connection presented as the host's only key,
    // so the next connection accepts it. For the user's explicit choice after
    // comparing the fingerprints; throws SshError when the file cannot be written.
    void trustHostKey(const HostKeyChangedError &error);
    // Records the key of a host that had none on record, so the next
    // connection accepts it. For the user's explicit choice after seeing the
    // fingerprint; throws SshError when the file cannot be written or another
    // key was recorded for the host meanwhile (nothing is replaced then).
    void trustHostKey(const HostKeyUnknownError &error);

    // Where the user's OpenSSH configuration, known_hosts files and agent
    // are (from HOME and SSH_AUTH_SOCK unless set).
    void setOpenSsh(OpenSshSetup setup) { m_openSsh = std::move(setup); }
    const OpenSshSetup &openSsh() const { return m_openSsh; }
    // Finds the saved record (with its secrets) of a jump host.
    void setSavedLoginLookup(SavedLoginLookup lookup) { m_savedLogins = std::move(lookup); }
    // The record with the route connect() gives it: the user's OpenSSH
    // configuration applied, jump hosts with their saved records. Throws
    // GeneralException for a configuration that cannot be used.
    ServerConnection withRoute(ServerConnection connection) const;

    // Interval of the keep-alive of sessions opened from now on (10 s by
    // default); three unanswered intervals count as a lost connection.
    void setKeepAliveInterval(std::chrono::milliseconds interval) { m_keepAliveInterval = interval; }
    // Limits of connections opened from now on (the browsing ones and the
    // transfers' own).
    void setConnectLimits(ConnectLimits limits) { m_connectLimits = limits; }
    ConnectLimits connectLimits() const { return m_connectLimits; }
    // The limits that opening a connection to this server works with.
    ConnectLimits limitsFor(const ServerConnection &connection) const
    {
        return olv::limitsFor(m_connectLimits, connection);
    }
    // When sessions opened from now on (the browsing ones and the
    // transfers' own) start a key exchange of their own.
    void setRekeyLimits(RekeyLimits limits) { m_rekeyLimits = limits; }
    RekeyLimits rekeyLimits() const { return m_rekeyLimits; }

Q_SIGNALS:
    // A server's session was opened (connect() succeeded). Queued.
    void sessionOpened(const QString &serverId);
    // The session of a connected server ended without being disconnected
    // (cut link, keep-alive silence, server gone). Queued: emitted from the
    // event loop, never from inside an operation.
    void sessionLost(const QString &serverId, const QString &reason);

private:
    struct ServerSession;
    std::shared_ptr<ServerSession> find(const QString &serverId) const;
    std::shared_ptr<ServerSession> require(const QString &serverId) const;
    // Announces the session's end unless it was disconnected first.
    void watchSession(const QString &serverId, const std::shared_ptr<ServerSession> &session);
    // Takes a session out of the map and closes it, telling no one: it was
    // lost, and the server is not being disconnected.
    void dropSession(const QString &serverId);

    QString m_knownHostsPath;
    OpenSshSetup m_openSsh;
    SavedLoginLookup m_savedLogins;
    std::chrono::milliseconds m_keepAliveInterval{10000};
    ConnectLimits m_connectLimits;
    RekeyLimits m_rekeyLimits;
    // In the order the sessions connected.
    std::vector<std::pair<QString, std::shared_ptr<ServerSession>>> m_sessions;
    QHash<QString, std::shared_ptr<SharedOutcome<bool>>> m_connecting;
    // The sessions of the connections under way.
    std::vector<std::weak_ptr<SshSession>> m_opening;
    std::vector<std::pair<int, std::function<void(const QString &)>>> m_disconnectListeners;
    int m_nextListenerId = 0;
};

} // namespace olv
