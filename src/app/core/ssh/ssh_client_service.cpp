/*
 * Keeps one logged-in SSH session and its SFTP client for each server id, and opens channels and
 * runs commands over them. connect() stores a session only once both the login and the SFTP client
 * are up; later requests find it by id and fail with StateError when there is none. A session
 * whose connection is lost stays stored until it is disconnected or a new connect() replaces it.
 * Attempts still under way are tracked apart, so that they can be shared by callers and closed
 * early. Teardown takes the entry out of the list before closing it, and identity checks after a
 * wait or a queued call rely on that.
 */
#include "core/ssh/ssh_client_service.h"

#include "core/async/one_shot.h"
#include "core/async/shared_outcome.h"
#include "core/errors.h"
#include "core/ssh/known_hosts.h"
#include "core/ssh/sftp_client.h"
#include "core/ssh/ssh_session.h"

#include <algorithm>
#include <QCoreApplication>

namespace {

// Texts built here reach a person in error messages.
struct SshClientServiceText {
    // Gives tr() the translation context SshClientService instead of this struct's own name.
    Q_DECLARE_TR_FUNCTIONS(SshClientService)
};

} // namespace

namespace olv {

// Held by shared pointer, so a coroutine waiting on it keeps it valid after its entry is erased.
// Comparing that pointer with find() tells whether it is still the current session for the id.
struct SshClientService::ServerSession {
    // The connection with its route resolved, not as the caller passed it to connect().
    ServerConnection record;
    std::shared_ptr<SshSession> ssh;
    // May hold a client that has ended; getSftpClient() tests isOpen() before handing it out. Null
    // while a replacement is being opened.
    std::shared_ptr<SftpClient> sftp;
    // The opening of the SFTP client that concurrent first requests share.
    std::shared_ptr<SharedOutcome<std::shared_ptr<SftpClient>>> sftpOpening;
    // Set when a new SFTP channel could not replace one that ended.
    QString reopenFailure;
};

SshClientService::SshClientService(QString knownHostsPath, QObject *parent)
    : QObject(parent), m_knownHostsPath(std::move(knownHostsPath)), m_openSsh(OpenSshSetup::fromEnvironment())
{
}

ServerConnection SshClientService::withRoute(ServerConnection connection) const
{
    return resolveRoute(std::move(connection), m_openSsh, m_savedLogins);
}

SshClientService::~SshClientService()
{
    // The list is emptied before the loop, so nothing that a close sets off can change the
    // container being walked. The weak pointers skip attempts that are already gone.
    for (const auto &weak : std::exchange(m_opening, {}))
        if (const auto opening = weak.lock()) opening->close();
    for (auto &[id, session] : m_sessions) {
        // Cleared before close(), because the callback captures this service and a close asked for
        // here is not a loss to report.
        session->ssh->onEnded = nullptr;
        if (session->sftp) session->sftp->close();
        session->ssh->close();
    }
}

std::shared_ptr<SshClientService::ServerSession> SshClientService::find(const QString &serverId) const
{
    // A linear search over pairs kept in the order they were connected, which is also the order
    // serverIds() gives.
    auto it = std::find_if(m_sessions.begin(), m_sessions.end(), [&](const auto &p) { return p.first == serverId; });
    return it == m_sessions.end() ? nullptr : it->second;
}

std::shared_ptr<SshClientService::ServerSession> SshClientService::require(const QString &serverId) const
{
    auto session = find(serverId);
    if (!session) throw StateError(SshClientServiceText::tr("No SSH session for server ") + serverId);
    return session;
}

bool SshClientService::hasSession(const QString &serverId) const { return find(serverId) != nullptr; }

std::optional<ServerConnection> SshClientService::connectionRecord(const QString &serverId) const
{
    if (auto session = find(serverId)) return session->record;
    return std::nullopt;
}

int SshClientService::addDisconnectListener(std::function<void(const QString &)> listener)
{
    // Ids count upwards and are not handed out again after a removal, so a stale id cannot remove
    // a later listener.
    const int id = ++m_nextListenerId;
    m_disconnectListeners.emplace_back(id, std::move(listener));
    return id;
}

void SshClientService::removeDisconnectListener(int id)
{
    std::erase_if(m_disconnectListeners, [id](const auto &p) { return p.first == id; });
}

QStringList SshClientService::serverIds() const
{
    QStringList ids;
    for (const auto &p : m_sessions) ids << p.first;
    return ids;
}

bool SshClientService::isSessionAlive(const QString &serverId) const
{
    const auto session = find(serverId);
    // False both for an unknown id and for a stored session whose connection has ended, whereas
    // hasSession() is still true for the latter.
    return session && session->ssh->isAlive();
}

// The same teardown as disconnect(), but without telling the disconnect listeners: connect() uses
// it when the id is about to get a new session.
void SshClientService::dropSession(const QString &serverId)
{
    auto it = std::find_if(m_sessions.begin(), m_sessions.end(), [&](const auto &p) { return p.first == serverId; });
    if (it == m_sessions.end()) return;
    auto session = it->second;
    m_sessions.erase(it);
    session->ssh->onEnded = nullptr;
    if (session->sftp) session->sftp->close();
    session->ssh->close();
}

QCoro::Task<void> SshClientService::connect(ServerConnection connection)
{
    // Copied first, since connection is moved from below and the id is still needed if resolving
    // the route throws.
    const QString id = connection.id;
    // Nothing suspends between this check and the insert into m_connecting, so two calls on the
    // loop cannot both start an attempt for one id. A caller that joins gets the first attempt's
    // outcome; its own connection details are not used.
    if (auto pending = m_connecting.value(id)) {
        // Share the attempt already under way.
        co_await pending->wait();
        co_return;
    }
    if (isSessionAlive(id)) co_return;
    // A lost session is of no use any more: a new one takes its place. The
    // transfers' own connections to the server are not touched.
    dropSession(id);
    auto outcome = std::make_shared<SharedOutcome<bool>>();
    m_connecting.insert(id, outcome);
    std::shared_ptr<SshSession> ssh;
    std::shared_ptr<SftpClient> sftp;
    std::exception_ptr error;
    const ConnectLimits limits = limitsFor(connection);
    SshSession::OpenOptions options;
    options.connectTimeout = limits.socket;
    options.loginTimeout = limits.setUp;
    options.deadlineCoversSftpStart = true;
    options.rekey = m_rekeyLimits;
    // Used only as an identity to compare with, so it does not keep the session alive.
    const SshSession *opening = nullptr;
    // Registers the session while it is still being set up and is not in m_sessions, so that
    // disconnectAll() and the destructor can reach and close it.
    options.onCreated = [this, &opening](const std::shared_ptr<SshSession> &session) {
        opening = session.get();
        m_opening.push_back(session);
    };
    // Resolving the route is inside the try as well: an exception that skipped the clean-up below
    // would leave the id in m_connecting, and later calls would wait on an attempt that never
    // finishes.
    try {
        // Reached as the user's OpenSSH configuration says; the transfers'
        // own connections take the same route from the record.
        connection = withRoute(std::move(connection));
        ssh = co_await SshSession::open(connection, m_knownHostsPath, m_keepAliveInterval, std::move(options));
        // The SFTP channel starts within the same deadline: a server that
        // logs in and then never starts it fails the connect, naming the step.
        try {
            auto channel = co_await ssh->openSubsystem(QStringLiteral("sftp"));
            sftp = co_await SftpClient::start(std::move(channel));
        } catch (...) {
            if (ssh->setUpTimedOut()) throw SshError(ssh->failure());
            throw;
        }
        // Comes after the SFTP client has started, because the set-up deadline has to cover that
        // step too.
        ssh->finishSetUp();
    } catch (...) {
        // Kept rather than rethrown here, so that success and failure share the bookkeeping below.
        error = std::current_exception();
        if (sftp) sftp->close();
        if (ssh) ssh->close();
    }
    std::erase_if(m_opening, [&](const std::weak_ptr<SshSession> &w) {
        const auto session = w.lock();
        return !session || session.get() == opening;
    });
    // Removed before the outcome is set: a waiter that tries again after a failure then starts a
    // new attempt instead of joining the finished one.
    if (m_connecting.value(id) == outcome) m_connecting.remove(id);
    if (error) {
        outcome->setError(error);
        std::rethrow_exception(error);
    }
    auto session = std::make_shared<ServerSession>();
    session->record = connection;
    session->ssh = std::move(ssh);
    session->sftp = std::move(sftp);
    // Stored before the outcome is set, so that waiters find the session when they go on.
    m_sessions.emplace_back(id, session);
    watchSession(id, session);
    outcome->setValue(true);
    // Queued, so slots run from the event loop and not inside connect(); Qt drops the call if this
    // object is destroyed first.
    QMetaObject::invokeMethod(this, [this, id]() { Q_EMIT sessionOpened(id); }, Qt::QueuedConnection);
}

void SshClientService::watchSession(const QString &serverId, const std::shared_ptr<ServerSession> &session)
{
    // A strong pointer here would form a cycle: the ServerSession owns the SshSession, whose
    // callback would own the ServerSession.
    const std::weak_ptr<ServerSession> weak = session;
    session->ssh->onEnded = [this, serverId, weak](const QString &reason) {
        // Decided on the loop: the session may end inside any libssh call.
        QMetaObject::invokeMethod(
            this,
            [this, serverId, weak, reason]() {
                // A session that was disconnected (or replaced) meanwhile is no news.
                const auto session = weak.lock();
                // Compares pointers, not just ids: after a reconnect the same id leads to another
                // ServerSession, and the old one's end must not be reported against it.
                if (!session || find(serverId) != session) return;
                Q_EMIT sessionLost(serverId, reason);
            },
            Qt::QueuedConnection);
    };
}

void SshClientService::trustHostKey(const HostKeyChangedError &error)
{
    const auto &d = error.details();
    // A changed key replaces the recorded one, while the overload for an unknown host adds one.
    // The file named in the error wins over the service's own. Neither overload connects, so the
    // caller has to call connect() again.
    known_hosts::replaceKey(d.knownHostsPath.isEmpty() ? m_knownHostsPath : d.knownHostsPath, d.host, d.port,
                            d.keyType, d.newKeyBase64);
}

void SshClientService::trustHostKey(const HostKeyUnknownError &error)
{
    const auto &d = error.details();
    known_hosts::addKey(d.knownHostsPath.isEmpty() ? m_knownHostsPath : d.knownHostsPath, d.host, d.port, d.keyType,
                        d.keyBase64);
}

QCoro::Task<std::shared_ptr<ChannelStream>> SshClientService::openSubsystemChannel(QString serverId, QString name)
{
    auto session = require(serverId);
    auto channel = co_await session->ssh->openSubsystem(name);
    co_return std::shared_ptr<ChannelStream>(std::move(channel));
}

QCoro::Task<std::shared_ptr<ChannelStream>> SshClientService::openExecChannel(QString serverId, QString command)
{
    auto session = require(serverId);
    auto channel = co_await session->ssh->openExec(command);
    co_return std::shared_ptr<ChannelStream>(std::move(channel));
}

QCoro::Task<std::shared_ptr<SftpClient>> SshClientService::getSftpClient(QString serverId)
{
    auto session = require(serverId);
    // A copy: QCoro's promise moves from an lvalue handed to co_return, which
    // would empty the session's own pointer.
    if (session->sftp && session->sftp->isOpen()) co_return std::shared_ptr<SftpClient>(session->sftp);
    // Callers that arrive during an opening wait for the same client, so the session does not get
    // several SFTP channels at once.
    if (auto opening = session->sftpOpening) co_return co_await opening->wait();
    // The SFTP channel ended (closed by the server, a protocol error, a
    // request left unanswered): one new channel on the same session. When
    // that fails too, only a new connection helps.
    if (!session->reopenFailure.isEmpty()) {
        // The failure stays for the life of this ServerSession, so later calls fail at once
        // without another try. The exception type tells a lost connection from a lost SFTP channel
        // on a living one.
        if (!session->ssh->isAlive()) throw ConnectionLostError(session->reopenFailure);
        throw SshError(session->reopenFailure);
    }
    // A dead session opens nothing: say why it died.
    if (!session->ssh->isAlive()) throw ConnectionLostError(session->ssh->failure());
    // Read before the reset on the next line, which erases the difference.
    const bool reopening = session->sftp != nullptr;
    session->sftp.reset();

    auto opening = std::make_shared<SharedOutcome<std::shared_ptr<SftpClient>>>();
    session->sftpOpening = opening;
    std::shared_ptr<SftpClient> client;
    std::exception_ptr error;
    try {
        auto channel = co_await session->ssh->openSubsystem(QStringLiteral("sftp"));
        client = co_await SftpClient::start(std::move(channel));
    } catch (...) {
        error = std::current_exception();
    }
    // Cleared before the outcome is set, so a woken waiter that asks again is judged by the
    // session's state and not by a finished opening.
    session->sftpOpening.reset();
    if (error && reopening) {
        session->reopenFailure =
            SshClientServiceText::tr("The SFTP channel to the server ended and a new one could not be opened (%1). "
                                     "Reconnect to the server.")
                .arg(errorText(error));
        error = session->ssh->isAlive() ? std::make_exception_ptr(SshError(session->reopenFailure))
                                        : std::make_exception_ptr(ConnectionLostError(session->reopenFailure));
    }
    if (error) {
        opening->setError(error);
        std::rethrow_exception(error);
    }
    // Disconnected meanwhile: the client is of no use to anyone.
    if (find(serverId) != session) {
        // The waiters must be answered here too, or they would hang; they and this caller get a
        // client that is already closed, not an exception.
        client->close();
        opening->setValue(client);
        co_return client;
    }
    session->sftp = client;
    opening->setValue(client);
    co_return client;
}

QCoro::Task<QString> SshClientService::runCommand(QString serverId, QString command)
{
    auto session = require(serverId);
    auto channel = co_await session->ssh->openExec(command);
    QByteArray out;
    QByteArray err;
    QString failure;
    OneShot ended;
    // Output that came in before this point is still in libssh's buffer and is delivered once
    // onData is set.
    channel->onData = [&](QByteArrayView data) { out.append(data); };
    channel->onStderr = [&](QByteArrayView data) { err.append(data); };
    channel->onClosed = [&](const QString &error) {
        failure = error;
        ended.set();
    };
    co_await ended.wait();
    // The handlers refer to locals of this coroutine, so they must not stay on a channel that
    // could outlive it.
    channel->onData = nullptr;
    channel->onStderr = nullptr;
    channel->onClosed = nullptr;
    if (!failure.isEmpty()) {
        if (channel->connectionLost()) throw ConnectionLostError(failure);
        throw SshError(failure);
    }

    const QString errorText = QString::fromLatin1(err).trimmed();
    // Read only after onClosed: a command's exit status arrives between its EOF and the close of
    // the channel.
    const auto status = channel->exitStatus();
    const auto signal = channel->exitSignal();
    // A command killed by a signal reports no status: it did not finish.
    if (signal && !status) {
        throw GeneralException(errorText.isEmpty() ? SshClientServiceText::tr("Killed by signal ") + *signal
                                                   : SshClientServiceText::tr("Command failed (exit null): ") + errorText);
    }
    // Status 0 succeeds even with text on standard error, which is then dropped. Status 2 with no
    // text gives "Command failed (exit 2): Unknown error". With no status, text on standard error
    // counts as failure and silence as success.
    if ((status && *status != 0) || (!status && !errorText.isEmpty())) {
        throw GeneralException(SshClientServiceText::tr("Command failed (exit %1): %2")
                                   .arg(status ? QString::number(*status) : QStringLiteral("null"),
                                        errorText.isEmpty() ? SshClientServiceText::tr("Unknown error") : errorText));
    }
    // Latin-1 turns each byte into one character, so no byte is lost, but UTF-8 output is not
    // decoded: the bytes C3 A9 come back as two characters. toLatin1() restores the bytes.
    co_return QString::fromLatin1(out);
}

QCoro::Task<void> SshClientService::disconnect(QString serverId)
{
    auto it = std::find_if(m_sessions.begin(), m_sessions.end(), [&](const auto &p) { return p.first == serverId; });
    // An unknown id is not an error, and the listeners are not called for it.
    if (it == m_sessions.end()) co_return;
    auto session = it->second;
    m_sessions.erase(it);
    session->ssh->onEnded = nullptr;
    if (session->sftp) session->sftp->close();
    session->ssh->close();
    // A copy, so a listener may add or remove listeners while being called; one removed during the
    // loop is still called this time. The entry is already gone, so hasSession() is false for them
    // unless a listener connects again.
    const auto listeners = m_disconnectListeners;
    for (const auto &[id, listener] : listeners) listener(serverId);
    co_return;
}

QCoro::Task<void> SshClientService::disconnectAll()
{
    // Their connect() fails once the loop tells the waiters.
    for (const auto &weak : std::exchange(m_opening, {}))
        if (const auto opening = weak.lock()) opening->close();
    // A snapshot of the ids, because each disconnect() erases from m_sessions.
    const QStringList ids = serverIds();
    for (const QString &id : ids) co_await disconnect(id);
}

} // namespace olv
