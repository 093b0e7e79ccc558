/*
 * Keeps logged-in SFTP connections per server id, so that a transfer can take over an idle one and
 * skip connect and login. acquire() hands out an idle connection or opens a new one; the caller
 * gives it back through release(), which parks it under a timer, or retire(), which lets its
 * outstanding requests finish before closing it. m_open holds connections in use as well as parked
 * ones and m_idle only the parked ones, so a lease missing from m_open has already been closed.
 */
#include "core/ssh/transfer_connection_pool.h"

#include "core/ssh/sftp_client.h"
#include "core/ssh/ssh_session.h"

#include <QCoreApplication>
#include <QObject>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace olv {

bool TransferConnectionPool::Connection::usable() const { return ssh && ssh->isAlive() && sftp && sftp->isOpen(); }

void TransferConnectionPool::OpenAbort::abort()
{
    if (m_aborted) return;
    // Set before the close, so that acquire() reads the resulting failure as an abort and throws
    // TransferConnectionAborted instead of TransferConnectionUnavailable.
    m_aborted = true;
    // The open under way fails once the loop tells its waiters.
    if (const auto opening = m_opening.lock()) opening->close();
}

TransferConnectionPool::TransferConnectionPool(QString knownHostsPath, std::chrono::milliseconds keepAliveInterval,
                                               RekeyLimits rekey, ConnectLimits limits)
    : m_knownHostsPath(std::move(knownHostsPath)),
      m_keepAliveInterval(keepAliveInterval),
      m_rekey(rekey),
      m_limits(limits),
      m_context(std::make_unique<QObject>())
{
}

TransferConnectionPool::~TransferConnectionPool()
{
    // Cleared first because closeAll() notifies for each server, and nobody must be called back
    // during destruction.
    onCountChanged = nullptr;
    onRetiringChanged = nullptr;
    closeAll();
}

QCoro::Task<TransferConnectionPool::Lease> TransferConnectionPool::acquire(ServerConnection record,
                                                                          std::shared_ptr<OpenAbort> abort)
{
    const QString id = record.id;
    auto &idle = m_idle[id];
    // Takes the most recently parked connection first and drops dead ones on the way: with three
    // parked and the last one dead, the second is returned and the first stays parked.
    while (!idle.empty()) {
        Idle entry = idle.back();
        idle.pop_back();
        delete entry.timer;
        if (entry.connection->usable()) co_return Lease(entry.connection);
        forget(entry.connection);
    }

    const QString stopped = QCoreApplication::translate("TransferConnectionPool",
                                                        "The connection to %1:%2 was stopped while it was being opened")
                                .arg(record.host)
                                .arg(record.port);
    if (abort && abort->isAborted()) throw TransferConnectionAborted(stopped);
    auto connection = std::make_shared<Connection>();
    connection->serverId = id;
    const ConnectLimits limits = limitsFor(m_limits, record);
    SshSession::OpenOptions options;
    options.connectTimeout = limits.socket;
    options.loginTimeout = limits.setUp;
    options.deadlineCoversSftpStart = true;
    options.requireRecordedKey = true;
    options.rekey = m_rekey;
    options.onCreated = [abort](const std::shared_ptr<SshSession> &session) {
        if (abort) abort->m_opening = session;
    };
    // Whatever the open ends with, an abort from now on has nothing to close.
    const auto forgetOpening = [abort]() {
        if (abort) abort->m_opening.reset();
    };
    // Host key failures keep their own type, even after an abort; other exceptions become Aborted
    // or Unavailable.
    try {
        connection->ssh = co_await SshSession::open(record, m_knownHostsPath, m_keepAliveInterval, std::move(options));
    } catch (const HostKeyChangedError &) {
        forgetOpening();
        throw;
    } catch (const HostKeyError &) {
        forgetOpening();
        throw;
    } catch (const std::exception &e) {
        forgetOpening();
        if (abort && abort->isAborted()) throw TransferConnectionAborted(stopped);
        throw TransferConnectionUnavailable(errorText(e));
    }
    try {
        auto channel = co_await connection->ssh->openSubsystem(QStringLiteral("sftp"));
        connection->sftp = co_await SftpClient::start(std::move(channel));
        // Without this the set-up deadline would run on and fail a session that is already in use.
        connection->ssh->finishSetUp();
    } catch (const std::exception &e) {
        forgetOpening();
        // A server with a limit of sessions per connection refuses the
        // channel: the login is of no use.
        connection->ssh->close();
        if (abort && abort->isAborted()) throw TransferConnectionAborted(stopped);
        // When the deadline ended the session, failure() names the step that did not finish, so it
        // replaces the caught exception's text.
        if (connection->ssh->setUpTimedOut()) throw TransferConnectionUnavailable(connection->ssh->failure());
        throw TransferConnectionUnavailable(errorText(e));
    }
    forgetOpening();
    m_open[id].push_back(connection);
    notify(id);
    co_return connection;
}

void TransferConnectionPool::release(Lease connection, bool reuse)
{
    if (!connection) return;
    const auto &open = m_open.value(connection->serverId);
    const bool known = std::find(open.begin(), open.end(), connection) != open.end();
    if (!known) return; // closed with its server meanwhile
    if (!reuse || !connection->usable()) {
        forget(connection);
        return;
    }
    auto *timer = new QTimer(m_context.get());
    timer->setSingleShot(true);
    // The callback holds no lease; the Idle entry keeps the connection alive while it is parked.
    const std::weak_ptr<Connection> weak = connection;
    QObject::connect(timer, &QTimer::timeout, m_context.get(), [this, weak]() {
        auto c = weak.lock();
        if (!c) return;
        auto &idle = m_idle[c->serverId];
        auto it = std::find_if(idle.begin(), idle.end(), [&](const Idle &e) { return e.connection == c; });
        if (it == idle.end()) return;
        // The timer is emitting its signal right now, so its deletion has to wait for the event
        // loop.
        it->timer->deleteLater();
        idle.erase(it);
        forget(c);
    });
    timer->start(m_idleTimeout);
    m_idle[connection->serverId].push_back(Idle{connection, timer});
}

// Polls every 50 ms and closes the connection once nothing is pending, it is no longer usable, or
// atMost has passed. With atMost at 200 ms and requests still pending, that is about the fourth
// tick. Until then it stays in m_open and counts as open.
void TransferConnectionPool::retire(Lease connection, std::chrono::milliseconds atMost)
{
    if (!connection) return;
    auto *timer = new QTimer(m_context.get());
    timer->setInterval(50);
    QElapsedTimer since;
    since.start();
    ++m_retiring;
    if (onRetiringChanged) onRetiringChanged(m_retiring);
    QObject::connect(timer, &QTimer::timeout, m_context.get(), [this, connection, timer, since, atMost]() {
        const auto &open = m_open.value(connection->serverId);
        const bool known = std::find(open.begin(), open.end(), connection) != open.end();
        if (known && connection->usable() && connection->sftp->pendingCount() > 0 && since.elapsed() < atMost.count())
            return;
        timer->stop();
        timer->deleteLater();
        // closeServer() may have closed it meanwhile; then only the retiring count is left to
        // settle.
        if (known) forget(connection);
        --m_retiring;
        if (onRetiringChanged) onRetiringChanged(m_retiring);
    });
    timer->start();
}

// Closes the connection and takes it out of m_open, but not out of m_idle: a parked entry has to
// be removed by the caller first.
void TransferConnectionPool::forget(const Lease &connection)
{
    if (connection->sftp) connection->sftp->close();
    if (connection->ssh) connection->ssh->close();
    auto it = m_open.find(connection->serverId);
    if (it == m_open.end()) return;
    std::erase(it.value(), connection);
    notify(connection->serverId);
}

void TransferConnectionPool::closeServer(const QString &serverId)
{
    // Both records are emptied before anything closes, so a release() arriving afterwards finds
    // its lease unknown and does nothing.
    for (Idle &entry : m_idle.take(serverId)) delete entry.timer;
    const auto open = m_open.take(serverId);
    for (const Lease &c : open) {
        if (c->sftp) c->sftp->close();
        if (c->ssh) c->ssh->close();
    }
    if (!open.empty()) notify(serverId);
}

void TransferConnectionPool::closeAll()
{
    // Works on a copy of the keys, since closeServer() removes entries from m_open during the
    // loop.
    const QStringList ids = m_open.keys();
    for (const QString &id : ids) closeServer(id);
}

int TransferConnectionPool::openCount(const QString &serverId) const { return int(m_open.value(serverId).size()); }

void TransferConnectionPool::notify(const QString &serverId)
{
    if (onCountChanged) onCountChanged(serverId, openCount(serverId));
}

} // namespace olv
