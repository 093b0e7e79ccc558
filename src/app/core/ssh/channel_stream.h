#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace olv {

// The byte stream of one open SSH channel (an exec channel or the "sftp"
// subsystem), pumped by its session on the UI thread's event loop. Nothing
// here blocks.
class ChannelStream {
public:
    virtual ~ChannelStream() = default;

    // Queues bytes to send. What does not fit the peer's window now is kept
    // and sent when the window opens again.
    virtual void write(const QByteArray &data) = 0;
    // Bytes queued and not yet handed to the SSH layer.
    virtual qint64 pendingWriteBytes() const = 0;
    // Takes back the queued writes that `which` picks among those not yet
    // begun to be handed over; returns how many were taken back.
    virtual int unqueue(const std::function<bool(const QByteArray &data)> &which) { return 0; }

    virtual bool isOpen() const = 0;
    // Closes the channel without waiting for the peer. onClosed is not called.
    virtual void close() = 0;

    // Lets the peer send up to this many bytes ahead (the receive window).
    virtual void setReceiveWindow(int bytes) = 0;
    // Whether the channel ended because its SSH connection did.
    virtual bool connectionLost() const { return false; }
    // The session's measured round-trip time in milliseconds, 0 when unknown.
    virtual double roundTripMs() const = 0;
    // The most the peer let us send ahead (its window for this channel), as
    // seen so far; 0 when unknown.
    virtual qint64 peerWindow() const { return 0; }
    // The server's identification line ("SSH-2.0-OpenSSH_9.2p1 ..."), empty
    // when unknown.
    virtual QString serverBanner() const { return {}; }
    // Another channel like this one (the same subsystem) on the same
    // connection; null where there can be none. Throws when the server
    // refuses it.
    virtual QCoro::Task<std::shared_ptr<ChannelStream>> openSibling() { co_return std::shared_ptr<ChannelStream>(); }

    // Set by the user of the stream.
    // Incoming data (standard output of the channel), in order.
    std::function<void(QByteArrayView data)> onData;
    // Called once when the channel ends: error is empty for a normal end
    // (EOF/close by the peer), otherwise the reason (connection lost, ...).
    std::function<void(const QString &error)> onClosed;
    // Called after queued writes were handed over and more can be queued.
    std::function<void()> onWritable;
    // Whether requests written to the stream still wait for their answers.
    // The session starts a key exchange of its own only when no channel's
    // do (a command's channel counts as waiting until it ends); unset on a
    // subsystem's channel: never waiting.
    std::function<bool()> awaitingReplies;
};

} // namespace olv
