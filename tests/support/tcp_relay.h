#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace olv::test {

// A TCP relay on 127.0.0.1 between the program and a server. It counts the
// connections it accepted and can cut them all at any moment. Runs on the
// test's event loop.
class TcpRelay : public QObject {
    Q_OBJECT
public:
    explicit TcpRelay(quint16 targetPort, QObject *parent = nullptr);
    ~TcpRelay() override;

    bool listen();
    quint16 port() const { return m_server.serverPort(); }
    int acceptedCount() const { return m_accepted; }
    int openCount() const;
    // Drops every relayed connection at once (both sides see a reset).
    void cut();
    // Drops the index-th connection accepted (from 0) and no other.
    void cutOne(int index);
    // While frozen, nothing is forwarded in either direction (a silent link).
    void setFrozen(bool frozen);
    // Refuse new connections (closes the listening socket).
    void stopListening() { m_server.close(); }
    // Relays only the first `count` connections accepted from now on
    // (counting those still open); every later one is closed at once, before
    // the server sends a byte, as a server over its connection limit does.
    void setConnectionLimit(int count) { m_limit = count; }
    int refusedCount() const { return m_refused; }

private:
    struct Pair {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> server;
    };
    void onNewConnection();
    void forward(QTcpSocket *from, QTcpSocket *to);

    QTcpServer m_server;
    quint16 m_targetPort;
    int m_accepted = 0;
    int m_limit = -1;
    int m_refused = 0;
    bool m_frozen = false;
    QList<Pair> m_pairs;
};

} // namespace olv::test
