#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace olv::test {

// A TCP relay on 127.0.0.1 between the program and a server. It counts the
// connections it accepted and can cut them all at any moment, or hold them
// silent from the start or from a given step of the SSH set-up on. Runs on
// the test's event loop.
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
    // Unfreezing also lets go of the connections held by the two calls below.
    void setFrozen(bool frozen);
    // Connections accepted from now on forward nothing (those open go on).
    void freezeNewConnections(bool freeze) { m_freezeNew = freeze; }
    // Connections accepted from now on forward everything until the server
    // has sent its NEWKEYS (the end of the key exchange, the last packet it
    // sends unencrypted), and nothing after it: the client has finished its
    // handshake and waits for the login's answers in vain.
    void freezeNewConnectionsAfterKeyExchange(bool freeze) { m_freezeAfterKex = freeze; }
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
        bool frozen = false;
        // Watching the server's plain-text start for its NEWKEYS.
        bool untilNewKeys = false;
        bool bannerSeen = false;
        QByteArray fromServer; // read from the server, not yet forwarded
    };
    void onNewConnection();
    void forward(const std::shared_ptr<Pair> &pair, bool fromClient);
    // Forwards the server's bytes up to its NEWKEYS; the rest stays held.
    void forwardUntilNewKeys(Pair &pair);

    QTcpServer m_server;
    quint16 m_targetPort;
    int m_accepted = 0;
    int m_limit = -1;
    int m_refused = 0;
    bool m_frozen = false;
    bool m_freezeNew = false;
    bool m_freezeAfterKex = false;
    QList<std::shared_ptr<Pair>> m_pairs;
};

} // namespace olv::test
