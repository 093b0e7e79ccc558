#pragma once

#include "core/errors.h"
#include "core/models/server_connection.h"
#include "core/ssh/connect_limits.h"
#include "core/ssh/rekey_limits.h"

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QObject;
class QTimer;

namespace olv {

class SftpClient;
class SshSession;

// A transfer connection could not be had (the server refused another login
// or session, or the network failed): the transfer may use the browsing
// session instead.
class TransferConnectionUnavailable : public SshError {
public:
    using SshError::SshError;
};

// The opening of a transfer connection was stopped by its transfer.
class TransferConnectionAborted : public SshError {
public:
    using SshError::SshError;
};

// The transfers' own SSH connections, each with one SFTP channel, per
// server: opened on demand with the server's saved record and the secrets
// the program holds, the host key on record required; handed to one running
// transfer at a time; kept for the next transfer to that server; closed
// after some idle time or with their server. Used on one thread only (the
// transfer worker's), like every session it holds.
class TransferConnectionPool {
public:
    struct Connection {
        QString serverId;
        std::shared_ptr<SshSession> ssh;
        std::shared_ptr<SftpClient> sftp;
        bool usable() const;
    };
    using Lease = std::shared_ptr<Connection>;

    // Lets the caller stop an acquire() while it opens a connection (a
    // cancelled transfer): the connection being opened is closed at once and
    // the acquire fails with TransferConnectionAborted. Used on the pool's
    // thread.
    class OpenAbort {
    public:
        void abort();
        bool isAborted() const { return m_aborted; }

    private:
        friend class TransferConnectionPool;
        bool m_aborted = false;
        std::weak_ptr<SshSession> m_opening;
    };

    TransferConnectionPool(QString knownHostsPath, std::chrono::milliseconds keepAliveInterval,
                           RekeyLimits rekey = {}, ConnectLimits limits = {});
    ~TransferConnectionPool();
    TransferConnectionPool(const TransferConnectionPool &) = delete;
    TransferConnectionPool &operator=(const TransferConnectionPool &) = delete;

    // An idle connection to the record's server, or a new one, opened within
    // the connect limits. A host key that is not the recorded one fails with
    // HostKeyError; an abort with TransferConnectionAborted; any other
    // failure with TransferConnectionUnavailable.
    QCoro::Task<Lease> acquire(ServerConnection record, std::shared_ptr<OpenAbort> abort = nullptr);
    // Back to the pool for the next transfer when reuse is true and the
    // connection is still good; closed otherwise.
    void release(Lease connection, bool reuse);
    // Not for reuse (its transfer was cancelled): closed once the requests
    // it still carries (a close, a removal) were answered, or after the
    // given time at the latest.
    void retire(Lease connection, std::chrono::milliseconds atMost = std::chrono::seconds(30));
    // Closes every connection of the server, idle or in use.
    void closeServer(const QString &serverId);
    void closeAll();

    void setIdleTimeout(std::chrono::milliseconds timeout) { m_idleTimeout = timeout; }
    // Connections open to the server (idle and in use).
    int openCount(const QString &serverId) const;
    // Called whenever a server's count of open connections changes.
    std::function<void(const QString &serverId, int open)> onCountChanged;
    // Retired connections still waiting for their last answers.
    int retiringCount() const { return m_retiring; }
    // Called whenever retiringCount() changes.
    std::function<void(int retiring)> onRetiringChanged;

private:
    struct Idle {
        Lease connection;
        QTimer *timer; // owned by m_context
    };
    void forget(const Lease &connection);
    void notify(const QString &serverId);

    QString m_knownHostsPath;
    std::chrono::milliseconds m_keepAliveInterval;
    RekeyLimits m_rekey;
    ConnectLimits m_limits;
    std::chrono::milliseconds m_idleTimeout{15000};
    std::unique_ptr<QObject> m_context;
    QHash<QString, std::vector<Lease>> m_open; // every open connection per server
    QHash<QString, std::vector<Idle>> m_idle;
    int m_retiring = 0;
};

} // namespace olv
