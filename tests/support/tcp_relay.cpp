#include "support/tcp_relay.h"

namespace olv::test {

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
    const QByteArray data = from->readAll();
    if (!data.isEmpty()) to->write(data);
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
