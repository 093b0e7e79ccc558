#include "core/ssh/channel_bridge.h"

#include "core/errors.h"
#include "core/ssh/ssh_channel.h"

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Texts built here reach a person in error messages.
struct ChannelBridgeText {
    Q_DECLARE_TR_FUNCTIONS(ChannelBridge)
};

} // namespace

namespace olv {

namespace {

// Bytes one side may be behind before the other is held back.
constexpr qsizetype kHoldAt = 4 * 1024 * 1024;
// Bytes read from the socket in one go.
constexpr size_t kReadChunk = 256 * 1024;

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

} // namespace

ChannelBridge::ChannelBridge(std::shared_ptr<SshChannel> channel)
    : m_channel(std::move(channel)), m_context(std::make_unique<QObject>())
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw SshError(ChannelBridgeText::tr("Could not make a socket pair for the jump host's channel: %1")
                           .arg(QString::fromLocal8Bit(std::strerror(errno))));
    m_inner = fds[0];
    m_outer = fds[1];
    setNonBlocking(m_inner);
    setNonBlocking(m_outer);
    m_readable = new QSocketNotifier(m_inner, QSocketNotifier::Read, m_context.get());
    m_writable = new QSocketNotifier(m_inner, QSocketNotifier::Write, m_context.get());
    m_writable->setEnabled(false);
    QObject::connect(m_readable, &QSocketNotifier::activated, m_context.get(), [this]() { readSocket(); });
    QObject::connect(m_writable, &QSocketNotifier::activated, m_context.get(), [this]() { writeSocket(); });

    m_channel->onData = [this](QByteArrayView data) { channelData(data.toByteArray()); };
    m_channel->onClosed = [this](const QString &) { channelClosed(); };
    m_channel->onWritable = [this]() { updateNotifiers(); };
    m_channel->awaitingReplies = [this]() { return targetAwaitsPeer && targetAwaitsPeer(); };
}

ChannelBridge::~ChannelBridge()
{
    close();
    if (m_outer >= 0) ::close(m_outer);
}

int ChannelBridge::takeOuterEnd() { return std::exchange(m_outer, -1); }

void ChannelBridge::close()
{
    if (!m_open) return;
    m_open = false;
    targetAwaitsPeer = nullptr;
    // A closed channel calls nothing any more (and may be inside one of
    // its callbacks now: they stay as they are).
    m_channel->close();
    m_context.reset(); // the notifiers
    m_readable = m_writable = nullptr;
    if (m_inner >= 0) ::close(std::exchange(m_inner, -1));
}

void ChannelBridge::channelData(const QByteArray &data)
{
    if (!m_open) return;
    m_toSocket += data;
    writeSocket();
    // The target's session is behind: the rest waits in the channel (and
    // its window) until it caught up. (Not from inside onData, which is
    // running.)
    if (m_open && m_toSocket.size() > kHoldAt && !m_holdPosted) {
        m_holdPosted = true;
        QMetaObject::invokeMethod(
            m_context.get(),
            [this]() {
                m_holdPosted = false;
                if (m_open && m_toSocket.size() > kHoldAt) m_channel->onData = nullptr;
            },
            Qt::QueuedConnection);
    }
}

void ChannelBridge::writeSocket()
{
    if (!m_open) return;
    while (!m_toSocket.isEmpty()) {
        const ssize_t n = ::send(m_inner, m_toSocket.constData(), size_t(m_toSocket.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            m_toSocket.remove(0, qsizetype(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // The target's session is gone.
        close();
        return;
    }
    if (!m_channel->onData && !m_channelEnded && m_toSocket.size() <= kHoldAt / 2) {
        m_channel->onData = [this](QByteArrayView data) { channelData(data.toByteArray()); };
        m_channel->wake();
    }
    if (m_channelEnded && m_toSocket.isEmpty()) ::shutdown(m_inner, SHUT_WR);
    updateNotifiers();
}

void ChannelBridge::readSocket()
{
    if (!m_open) return;
    QByteArray chunk(qsizetype(kReadChunk), Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::recv(m_inner, chunk.data(), kReadChunk, MSG_DONTWAIT);
        if (n > 0) {
            m_channel->write(QByteArray(chunk.constData(), qsizetype(n)));
            if (!m_open) return;
            if (m_channel->pendingWriteBytes() > kHoldAt) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // The target's session closed its socket: so ends the channel.
        close();
        return;
    }
    updateNotifiers();
}

void ChannelBridge::channelClosed()
{
    m_channelEnded = true;
    if (!m_open) return;
    if (m_toSocket.isEmpty()) ::shutdown(m_inner, SHUT_WR);
    updateNotifiers();
}

void ChannelBridge::updateNotifiers()
{
    if (!m_open || !m_readable) return;
    // Read from the target while the channel takes it, write to it while
    // something waits.
    m_readable->setEnabled(!m_channelEnded && m_channel->pendingWriteBytes() <= kHoldAt);
    m_writable->setEnabled(!m_toSocket.isEmpty());
}

} // namespace olv
