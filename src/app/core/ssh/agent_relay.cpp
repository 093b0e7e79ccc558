/*
 * Relays SSH agent requests between libssh and the agent's local socket, narrowing the listed keys
 * to an allowed set. One end of a socket pair goes to the client through takeClientEnd, the other
 * is served by notifiers, so the event loop of the owning thread must run. Requests are cut into
 * messages, queued until the agent is connected and matched with the answers by their order. When
 * the agent fails, requests are answered with a failure message, so the client does not wait for
 * it; stop() ends the relay for good.
 */
#include "core/ssh/agent_relay.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QObject>
#include <QSocketNotifier>
#include <QtEndian>

#include <sys/socket.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Texts built here reach a person in error messages.
struct AgentRelayText {
    Q_DECLARE_TR_FUNCTIONS(AgentRelay)
};

} // namespace

namespace olv {

namespace {

// Message numbers of the agent protocol (draft-miller-ssh-agent).
constexpr char kAgentFailure = 5;
// Only these types are told apart; other messages pass through unchanged in both directions.
constexpr char kRequestIdentities = 11;
constexpr char kIdentitiesAnswer = 12;
constexpr char kSignRequest = 13;
// Larger messages are not the agent protocol.
constexpr quint32 kMaxMessage = 256 * 1024;

// Puts the 4-byte big-endian length in front. A body with the single byte 5 becomes 00 00 00 01
// 05.
QByteArray frame(const QByteArray &body)
{
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(body.size()), out.data());
    return out + body;
}

// Takes complete messages off the front of buffer.
QList<QByteArray> takeMessages(QByteArray &buffer, bool &malformed)
{
    QList<QByteArray> out;
    // An incomplete message stays in buffer for the next read. With the nine bytes 00 00 00 01 0B
    // 00 00 00 05, the message 0B is taken and the last four bytes remain.
    while (buffer.size() >= 4) {
        const quint32 length = qFromBigEndian<quint32>(buffer.constData());
        // Rejecting length 0 guarantees that each returned message has a first byte, which the
        // callers read without checking. The upper limit also keeps 4 + length from overflowing.
        if (length == 0 || length > kMaxMessage) {
            malformed = true;
            return out;
        }
        if (quint32(buffer.size()) < 4 + length) break;
        out << buffer.mid(4, int(length));
        buffer.remove(0, int(4 + length));
    }
    return out;
}

} // namespace

AgentRelay::AgentRelay(QString socketPath, std::optional<QList<QByteArray>> allowedKeys)
    : m_socketPath(std::move(socketPath)), m_allowed(std::move(allowedKeys)), m_context(std::make_unique<QObject>())
{
    int fds[2];
    // SOCK_CLOEXEC keeps both descriptors out of programs this process starts.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        m_failure = AgentRelayText::tr("Could not make a socket pair for the SSH agent: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        m_stopped = true;
        return;
    }
    m_ours = fds[0];
    m_theirs = fds[1];
    ::fcntl(m_ours, F_SETFL, ::fcntl(m_ours, F_GETFL) | O_NONBLOCK);
    // The notifiers, the agent socket and the connections all belong to m_context, so destroying
    // it ends every callback that captures this.
    m_clientRead = new QSocketNotifier(m_ours, QSocketNotifier::Read, m_context.get());
    m_clientWrite = new QSocketNotifier(m_ours, QSocketNotifier::Write, m_context.get());
    // A socket is writable most of the time, so an enabled notifier would fire continuously.
    // writeClient enables it only while output is left over.
    m_clientWrite->setEnabled(false);
    QObject::connect(m_clientRead, &QSocketNotifier::activated, m_context.get(), [this]() { readClient(); });
    QObject::connect(m_clientWrite, &QSocketNotifier::activated, m_context.get(), [this]() { writeClient(); });

    if (m_socketPath.isEmpty()) {
        // The socket pair stays in use: requests from the client are answered with a failure
        // message.
        agentFailed(AgentRelayText::tr("no agent socket is set (SSH_AUTH_SOCK)"));
        return;
    }
    m_agent = new QLocalSocket(m_context.get());
    QObject::connect(m_agent, &QLocalSocket::connected, m_context.get(), [this]() {
        m_agentReady = true;
        forwardPending();
    });
    QObject::connect(m_agent, &QLocalSocket::readyRead, m_context.get(), [this]() { readAgent(); });
    QObject::connect(m_agent, &QLocalSocket::errorOccurred, m_context.get(),
                     [this](QLocalSocket::LocalSocketError) { agentFailed(m_agent->errorString()); });
    QObject::connect(m_agent, &QLocalSocket::disconnected, m_context.get(),
                     [this]() { agentFailed(AgentRelayText::tr("the agent closed the connection")); });
    // Called after all handlers are connected, because an error can be signalled from within this
    // call.
    m_agent->connectToServer(m_socketPath);
}

AgentRelay::~AgentRelay()
{
    if (m_agent) {
        // abort() may emit disconnected, which would otherwise run agentFailed during destruction.
        QObject::disconnect(m_agent, nullptr, m_context.get(), nullptr);
        m_agent->abort();
    }
    // The socket notifiers must be gone before their descriptor is closed below.
    m_context.reset();
    if (m_ours >= 0) ::close(m_ours);
    if (m_theirs >= 0) ::close(m_theirs);
}

// Hands ownership of the descriptor to the caller, who has to close it. A second call returns -1,
// and the destructor closes the end only if it was not taken.
int AgentRelay::takeClientEnd() { return std::exchange(m_theirs, -1); }

void AgentRelay::stop()
{
    // Final and repeatable. The descriptor itself stays open until the destructor runs.
    if (m_stopped) return;
    m_stopped = true;
    // The reading side sees the end of the stream; what it may still write
    // goes nowhere, without a SIGPIPE.
    if (m_ours >= 0) ::shutdown(m_ours, SHUT_WR);
    if (m_clientRead) m_clientRead->setEnabled(false);
    if (m_clientWrite) m_clientWrite->setEnabled(false);
    if (m_agent) {
        QObject::disconnect(m_agent, nullptr, m_context.get(), nullptr);
        m_agent->abort();
    }
}

void AgentRelay::readClient()
{
    if (m_stopped) return;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(m_ours, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            m_fromClient.append(buffer, n);
            // Reads on until the socket is drained, and only then cuts the input into messages.
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // libssh let go of its end.
        stop();
        return;
    }
    bool malformed = false;
    const QList<QByteArray> requests = takeMessages(m_fromClient, malformed);
    for (const QByteArray &request : requests) {
        // Remembers the request's type, since an answer does not say which request it belongs to.
        m_waiting.push_back(request.at(0));
        // After a failure the agent will not answer, so the entry just added is taken back and the
        // refusal is sent at once.
        if (!m_failure.isEmpty()) {
            m_waiting.pop_back();
            answer(QByteArray(1, kAgentFailure));
        } else {
            m_toAgent.push_back(frame(request));
        }
    }
    if (malformed) {
        stop();
        return;
    }
    forwardPending();
}

void AgentRelay::forwardPending()
{
    // Before the connection is up the requests simply stay queued; the connected handler calls
    // this again.
    if (!m_agentReady || !m_agent) return;
    while (!m_toAgent.empty()) {
        m_agent->write(m_toAgent.front());
        m_toAgent.pop_front();
    }
    m_agent->flush();
}

void AgentRelay::readAgent()
{
    if (m_stopped || !m_agent) return;
    m_fromAgent += m_agent->readAll();
    bool malformed = false;
    const QList<QByteArray> answers = takeMessages(m_fromAgent, malformed);
    for (const QByteArray &body : answers) {
        // The agent answers in the order of the requests, so the oldest open one belongs to this
        // answer. With none open, 0 matches no request type and the message is passed on as it is.
        const int asked = m_waiting.empty() ? 0 : m_waiting.front();
        if (!m_waiting.empty()) m_waiting.pop_front();
        if (asked == kRequestIdentities && body.at(0) == kIdentitiesAnswer) {
            answer(filterIdentities(body));
            continue;
        }
        if (asked == kSignRequest && body.at(0) == kAgentFailure) m_signingRefused = true;
        answer(body);
    }
    // The complete answers ahead of the bad data have been delivered by now; the requests still
    // open are refused.
    if (malformed) agentFailed(AgentRelayText::tr("the agent's answer is not the agent protocol"));
}

void AgentRelay::agentFailed(const QString &reason)
{
    // The first reason is kept. An error and a disconnect can both be signalled for the same
    // breakdown, and the second must not overwrite the message.
    if (!m_failure.isEmpty() || m_stopped) return;
    m_failure = AgentRelayText::tr("Could not use the SSH agent at %1: %2").arg(m_socketPath, reason);
    m_agentReady = false;
    m_toAgent.clear();
    // Every request still open gets the agent's "no".
    const auto waiting = std::exchange(m_waiting, {});
    for (size_t i = 0; i < waiting.size(); ++i) answer(QByteArray(1, kAgentFailure));
}

void AgentRelay::answer(QByteArray body)
{
    m_toClient += frame(body);
    writeClient();
}

void AgentRelay::writeClient()
{
    if (m_stopped || m_ours < 0) return;
    // A full socket buffer leaves the rest in m_toClient, and the write notifier resumes from
    // there. Bytes already sent are removed first, so nothing is repeated.
    while (!m_toClient.isEmpty()) {
        const ssize_t n = ::send(m_ours, m_toClient.constData(), size_t(m_toClient.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            m_toClient.remove(0, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        stop();
        return;
    }
    m_clientWrite->setEnabled(!m_toClient.isEmpty());
}

QByteArray AgentRelay::filterIdentities(const QByteArray &body)
{
    // byte 12, uint32 count, then count times: string key blob, string comment.
    const auto readString = [&](qsizetype &at, QByteArray &out) {
        if (at + 4 > body.size()) return false;
        const quint32 length = qFromBigEndian<quint32>(body.constData() + at);
        // Compared with the bytes left after the length field, so a string cannot reach past the
        // end of body.
        if (length > quint32(body.size() - at - 4)) return false;
        out = body.mid(at + 4, qsizetype(length));
        at += 4 + qsizetype(length);
        return true;
    };
    if (body.size() < 5) return body;
    const quint32 count = qFromBigEndian<quint32>(body.constData() + 1);
    QList<std::pair<QByteArray, QByteArray>> keys;
    qsizetype at = 5;
    for (quint32 i = 0; i < count; ++i) {
        QByteArray blob, comment;
        if (!readString(at, blob) || !readString(at, comment)) return body; // libssh judges it
        keys.append({blob, comment});
    }
    m_keysListed = int(keys.size());
    // No list means no restriction, whereas an empty list offers no key at all.
    if (!m_allowed) {
        m_keysOffered = m_keysListed;
        return body;
    }
    QByteArray out(1, kIdentitiesAnswer);
    QByteArray entries;
    int kept = 0;
    // Entries keep their order and comments. If the agent lists two keys and one is allowed, the
    // count becomes 1, m_keysListed is 2 and m_keysOffered is 1.
    for (const auto &[blob, comment] : keys) {
        if (!m_allowed->contains(blob)) continue;
        ++kept;
        QByteArray length(4, Qt::Uninitialized);
        qToBigEndian<quint32>(quint32(blob.size()), length.data());
        entries += length + blob;
        qToBigEndian<quint32>(quint32(comment.size()), length.data());
        entries += length + comment;
    }
    QByteArray countBytes(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(kept), countBytes.data());
    m_keysOffered = kept;
    return out + countBytes + entries;
}

} // namespace olv
