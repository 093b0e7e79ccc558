#include "support/tcp_relay.h"

namespace olv::test {

TcpRelay::TcpRelay(quint16 targetPort, QObject *parent) : QObject(parent), m_targetPort(targetPort)
{
    connect(&m_server, &QTcpServer::newConnection, this, &TcpRelay::onNewConnection);
    m_clock.start();
    // With a rate, what waits in the sockets goes on as the bucket refills.
    m_pump.setInterval(2);
    connect(&m_pump, &QTimer::timeout, this, &TcpRelay::forwardAll);
}

void TcpRelay::setRate(qint64 bytesPerSecond)
{
    m_rate = bytesPerSecond;
    m_bucket[0] = m_bucket[1] = 0;
    m_lastRefillNs[0] = m_lastRefillNs[1] = m_clock.nsecsElapsed();
    for (const auto &p : m_pairs) {
        // Small socket buffers hold the sender back instead of piling up here.
        if (p.client) p.client->setReadBufferSize(m_rate > 0 ? 1024 * 1024 : 0);
        if (p.server) p.server->setReadBufferSize(m_rate > 0 ? 1024 * 1024 : 0);
    }
    if (m_rate > 0) m_pump.start();
    else m_pump.stop();
}

qint64 TcpRelay::allowance(bool toClient)
{
    if (m_rate <= 0) return -1;
    const int d = toClient ? 0 : 1;
    const qint64 now = m_clock.nsecsElapsed();
    m_bucket[d] += double(m_rate) * double(now - m_lastRefillNs[d]) / 1e9;
    m_lastRefillNs[d] = now;
    // At most a twentieth of a second's worth at once.
    m_bucket[d] = std::min(m_bucket[d], double(m_rate) / 20.0);
    return qint64(m_bucket[d]);
}

void TcpRelay::forwardAll()
{
    for (const auto &p : m_pairs) {
        if (p.client && p.server) {
            forward(p.client, p.server);
            forward(p.server, p.client);
        }
    }
}

TcpRelay::~TcpRelay() { cut(); }

bool TcpRelay::listen() { return m_server.listen(QHostAddress::LocalHost, 0); }

int TcpRelay::openCount() const
{
    int n = 0;
    for (const auto &p : m_pairs)
        if (p.client && p.client->state() == QAbstractSocket::ConnectedState) ++n;
    return n;
}

void TcpRelay::onNewConnection()
{
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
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
        if (m_rate > 0) {
            client->setReadBufferSize(1024 * 1024);
            server->setReadBufferSize(1024 * 1024);
        }
        m_pairs.append(Pair{client, server});
        connect(client, &QTcpSocket::readyRead, this, [this, client, server]() { forward(client, server); });
        connect(server, &QTcpSocket::readyRead, this, [this, client, server]() { forward(server, client); });
        connect(server, &QTcpSocket::connected, this, [this, client, server]() { forward(client, server); });
        connect(client, &QTcpSocket::disconnected, server, [server]() { server->disconnectFromHost(); });
        connect(server, &QTcpSocket::disconnected, client, [client]() { client->disconnectFromHost(); });
        server->connectToHost(QHostAddress::LocalHost, m_targetPort);
    }
}

void TcpRelay::forward(QTcpSocket *from, QTcpSocket *to)
{
    if (m_frozen) return;
    if (to->state() != QAbstractSocket::ConnectedState) return;
    bool toClient = false;
    for (const auto &p : m_pairs)
        if (p.client == to) toClient = true;
    const qint64 room = allowance(toClient);
    if (room == 0) return;
    const QByteArray data = room < 0 ? from->readAll() : from->read(room);
    if (data.isEmpty()) return;
    if (room > 0) m_bucket[toClient ? 0 : 1] -= double(data.size());
    (toClient ? m_toClient : m_toServer) += data.size();
    to->write(data);
}

void TcpRelay::setFrozen(bool frozen)
{
    m_frozen = frozen;
    if (!frozen) {
        for (const auto &p : m_pairs) {
            if (p.client && p.server) {
                forward(p.client, p.server);
                forward(p.server, p.client);
            }
        }
    }
}

void TcpRelay::cutOne(int index)
{
    if (index < 0 || index >= m_pairs.size()) return;
    const Pair p = m_pairs[index];
    if (p.client) p.client->abort();
    if (p.server) p.server->abort();
}

void TcpRelay::cut()
{
    for (const auto &p : m_pairs) {
        if (p.client) p.client->abort();
        if (p.server) p.server->abort();
    }
    m_pairs.clear();
}

} // namespace olv::test
