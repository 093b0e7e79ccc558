/*
 * Relays TCP connections from a local port to a target port and can stall, refuse or cut them on
 * demand. Each accepted client is paired with a new connection to the target, and socket signals
 * drive the copying in both directions, so an event loop must run. Freezing leaves data unread in
 * the sockets or in a per-pair buffer; lifting the freeze passes it on in order.
 */
#include "support/tcp_relay.h"

#include <QtEndian>

namespace olv::test {

namespace {
constexpr char kNewKeys = 21; // SSH_MSG_NEWKEYS
}

TcpRelay::TcpRelay(quint16 targetPort, QObject *parent) : QObject(parent), m_targetPort(targetPort)
{
    connect(&m_server, &QTcpServer::newConnection, this, &TcpRelay::onNewConnection);
}

TcpRelay::~TcpRelay() { cut(); }

bool TcpRelay::listen() { return m_server.listen(QHostAddress::LocalHost, 0); }

int TcpRelay::openCount() const
{
    int n = 0;
    for (const auto &p : m_pairs)
        if (p->client && p->client->state() == QAbstractSocket::ConnectedState) ++n;
    return n;
}

void TcpRelay::onNewConnection()
{
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        // A negative limit means none. With a limit of 2 and two open connections, the third
        // client gets connected and is closed at once.
        if (m_limit >= 0 && openCount() >= m_limit) {
            ++m_refused;
            client->setParent(this);
            client->close();
            client->deleteLater();
            continue;
        }
        ++m_accepted;
        auto *server = new QTcpSocket(this);
        client->setParent(this);
        auto pair = std::make_shared<Pair>();
        pair->client = client;
        pair->server = server;
        // Both settings are copied here, so a later change affects only later connections.
        pair->frozen = m_freezeNew;
        pair->untilNewKeys = m_freezeAfterKex;
        m_pairs.append(pair);
        connect(client, &QTcpSocket::readyRead, this, [this, pair]() { forward(pair, true); });
        connect(server, &QTcpSocket::readyRead, this, [this, pair]() { forward(pair, false); });
        // Client data may arrive before the target is connected; forward() then leaves it unread,
        // and this call picks it up.
        connect(server, &QTcpSocket::connected, this, [this, pair]() { forward(pair, true); });
        // disconnectFromHost() still sends what is waiting to be written, so the last bytes arrive
        // before the close.
        connect(client, &QTcpSocket::disconnected, server, [server]() { server->disconnectFromHost(); });
        connect(server, &QTcpSocket::disconnected, client, [client]() { client->disconnectFromHost(); });
        server->connectToHost(QHostAddress::LocalHost, m_targetPort);
    }
}

void TcpRelay::forward(const std::shared_ptr<Pair> &pair, bool fromClient)
{
    if (m_frozen || pair->frozen || !pair->client || !pair->server) return;
    QTcpSocket *from = fromClient ? pair->client.data() : pair->server.data();
    QTcpSocket *to = fromClient ? pair->server.data() : pair->client.data();
    if (to->state() != QAbstractSocket::ConnectedState) return;
    if (!fromClient && pair->untilNewKeys) {
        pair->fromServer += from->readAll();
        forwardUntilNewKeys(*pair);
        return;
    }
    // Bytes kept back earlier have to go out before newer ones to keep the stream in order.
    if (!fromClient && !pair->fromServer.isEmpty()) to->write(std::exchange(pair->fromServer, {}));
    const QByteArray data = from->readAll();
    if (!data.isEmpty()) to->write(data);
}

void TcpRelay::forwardUntilNewKeys(Pair &pair)
{
    QByteArray &buffer = pair.fromServer;
    qsizetype passed = 0;
    // The identification line first (lines before it are allowed), then
    // binary packets: length, padding length, payload starting with the
    // message number; no MAC before the first NEWKEYS.
    while (!pair.bannerSeen) {
        const qsizetype end = buffer.indexOf('\n', passed);
        if (end < 0) break;
        if (buffer.mid(passed, 4) == "SSH-") pair.bannerSeen = true;
        passed = end + 1;
    }
    // Six bytes reach up to the message number. A NEWKEYS packet with length 12 takes 4 + 12 = 16
    // bytes; it is still passed on, and what follows stays in the buffer.
    while (pair.bannerSeen && buffer.size() - passed >= 6) {
        const quint32 length = qFromBigEndian<quint32>(buffer.constData() + passed);
        if (buffer.size() - passed < qsizetype(4 + length)) break;
        const char type = buffer.at(passed + 5);
        passed += 4 + qsizetype(length);
        if (type == kNewKeys) {
            pair.untilNewKeys = false;
            pair.frozen = true;
            break;
        }
    }
    if (passed > 0) pair.client->write(buffer.left(passed));
    buffer.remove(0, passed);
}

void TcpRelay::setFrozen(bool frozen)
{
    m_frozen = frozen;
    if (!frozen) {
        for (const auto &p : m_pairs) {
            // No new readyRead need come for data that is already waiting, so both directions are
            // forwarded by hand.
            p->frozen = false;
            p->untilNewKeys = false;
            if (p->client && p->server) {
                forward(p, true);
                forward(p, false);
            }
        }
    }
}

// The index counts connections in order of acceptance since the last cut(). The pair stays in the
// list, so later indexes do not shift.
void TcpRelay::cutOne(int index)
{
    if (index < 0 || index >= m_pairs.size()) return;
    const auto p = m_pairs[index];
    if (p->client) p->client->abort();
    if (p->server) p->server->abort();
}

void TcpRelay::cut()
{
    for (const auto &p : m_pairs) {
        if (p->client) p->client->abort();
        if (p->server) p->server->abort();
    }
    m_pairs.clear();
}

} // namespace olv::test
