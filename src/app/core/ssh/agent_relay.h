#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <deque>
#include <memory>
#include <optional>

class QLocalSocket;
class QObject;
class QSocketNotifier;

namespace olv {

// Stands between libssh and an SSH agent (ssh-agent, gpg-agent, a security
// key's agent). libssh 0.10 talks to an agent with blocking reads, so its
// agent calls run on a thread of their own; it is handed one end of a socket
// pair, and this relay, on the session's own thread and without blocking,
// passes its requests to the agent and the answers back. On the way it can
// keep the identities the agent lists to a given set (IdentitiesOnly), and
// it notes what went wrong for the error message.
class AgentRelay {
public:
    // socketPath: the agent's socket. allowedKeys: when set, only these
    // public key blobs are listed to libssh.
    AgentRelay(QString socketPath, std::optional<QList<QByteArray>> allowedKeys);
    ~AgentRelay();
    AgentRelay(const AgentRelay &) = delete;
    AgentRelay &operator=(const AgentRelay &) = delete;

    // libssh's end of the pair for ssh_set_agent_socket (libssh closes it);
    // -1 when the pair could not be made (failure() says why).
    int takeClientEnd();
    // Ends the relay at once: a call waiting on the client end reads the
    // end of the stream and fails.
    void stop();

    // Why the agent could not be used; empty while nothing went wrong.
    QString failure() const { return m_failure; }
    // Keys the agent listed, before and after the filter; -1 before it listed any.
    int keysListed() const { return m_keysListed; }
    int keysOffered() const { return m_keysOffered; }
    // The agent refused to sign (a denied confirmation, a key not touched).
    bool signingRefused() const { return m_signingRefused; }
    QString socketPath() const { return m_socketPath; }

private:
    void readClient();
    void writeClient();
    void readAgent();
    void agentFailed(const QString &reason);
    void forwardPending();
    void answer(QByteArray body);
    QByteArray filterIdentities(const QByteArray &body);

    QString m_socketPath;
    std::optional<QList<QByteArray>> m_allowed;
    std::unique_ptr<QObject> m_context;
    QLocalSocket *m_agent = nullptr;        // owned by m_context
    QSocketNotifier *m_clientRead = nullptr; // owned by m_context
    QSocketNotifier *m_clientWrite = nullptr;
    int m_ours = -1;
    int m_theirs = -1;
    bool m_agentReady = false;
    bool m_stopped = false;
    QByteArray m_fromClient;
    QByteArray m_toClient;
    QByteArray m_fromAgent;
    std::deque<QByteArray> m_toAgent; // requests not yet sent
    std::deque<int> m_waiting;        // types of the requests the agent has yet to answer
    QString m_failure;
    int m_keysListed = -1;
    int m_keysOffered = -1;
    bool m_signingRefused = false;
};

} // namespace olv
