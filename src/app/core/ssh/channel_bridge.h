#pragma once

#include <QByteArray>

#include <functional>
#include <memory>

class QObject;
class QSocketNotifier;

namespace olv {

class SshChannel;

// Joins an SSH channel (a jump host's direct-tcpip channel to the target)
// to one end of a socket pair: what the channel brings is written to the
// socket, what is read from the socket goes out on the channel. The other
// end is the socket of the target's own session, which thus runs over the
// jump host's connection. Runs on the sessions' thread without blocking,
// holding each direction back while the other side is behind.
class ChannelBridge {
public:
    // Throws SshError when the socket pair cannot be made.
    explicit ChannelBridge(std::shared_ptr<SshChannel> channel);
    ~ChannelBridge();
    ChannelBridge(const ChannelBridge &) = delete;
    ChannelBridge &operator=(const ChannelBridge &) = delete;

    // The end for the target's session (SSH_OPTIONS_FD); the caller owns it.
    int takeOuterEnd();
    // Closes the channel and the bridge's end of the pair.
    void close();
    bool isOpen() const { return m_open; }
    // Whether bytes sent towards the target may still be answered (set by
    // the target's session: its requests wait for answers). The jump
    // host's session starts a key exchange of its own only when not.
    std::function<bool()> targetAwaitsPeer;

private:
    void readSocket();
    void writeSocket();
    void channelData(const QByteArray &data);
    void channelClosed();
    void updateNotifiers();

    std::shared_ptr<SshChannel> m_channel;
    std::unique_ptr<QObject> m_context;
    QSocketNotifier *m_readable = nullptr; // owned by m_context
    QSocketNotifier *m_writable = nullptr; // owned by m_context
    int m_inner = -1;
    int m_outer = -1;
    bool m_open = true;
    bool m_channelEnded = false; // nothing more comes from the channel
    bool m_holdPosted = false;
    QByteArray m_toSocket;
};

} // namespace olv
