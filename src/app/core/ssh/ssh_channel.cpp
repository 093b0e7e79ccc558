#include "core/ssh/ssh_channel.h"

#include "core/ssh/ssh_session.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <algorithm>
#include <cstring>

namespace olv {

namespace {

constexpr int kMinReadBuffer = 64 * 1024;
// The largest channel packet of most servers (OpenSSH, dropbear, asyncssh):
// libssh cuts what it is handed into packets of this size.
constexpr qint64 kPacketBytes = 32 * 1024;

} // namespace

SshChannel::SshChannel(std::shared_ptr<SshSession> session, ChannelHandle channel, QString subsystem)
    : m_session(std::move(session)),
      m_channel(std::move(channel)),
      m_callbacks(std::make_unique<ssh_channel_callbacks_struct>()),
      m_subsystem(std::move(subsystem)),
      m_endsOnEof(!m_subsystem.isEmpty())
{
    std::memset(m_callbacks.get(), 0, sizeof(ssh_channel_callbacks_struct));
    ssh_callbacks_init(m_callbacks.get());
    m_callbacks->userdata = this;
    m_callbacks->channel_exit_status_function = &SshChannel::onExitStatus;
    m_callbacks->channel_exit_signal_function = &SshChannel::onExitSignal;
    ssh_set_channel_callbacks(m_channel.get(), m_callbacks.get());
}

SshChannel::~SshChannel()
{
    if (m_channel) {
        ssh_remove_channel_callbacks(m_channel.get(), m_callbacks.get());
        // Freeing an open channel sends its close.
        if (m_session->isAlive()) m_session->notePeerProvoked();
    }
    m_channel.reset();
    m_session->forgetChannel(this);
}

void SshChannel::detach()
{
    if (!m_channel) return;
    ssh_remove_channel_callbacks(m_channel.get(), m_callbacks.get());
    // The session frees it.
    (void)m_channel.release();
}

void SshChannel::onExitStatus(ssh_session_struct *, ssh_channel_struct *, int status, void *self)
{
    static_cast<SshChannel *>(self)->m_exitStatus = status;
}

void SshChannel::onExitSignal(ssh_session_struct *, ssh_channel_struct *, const char *signal, int, const char *,
                              const char *, void *self)
{
    static_cast<SshChannel *>(self)->m_exitSignal = QString::fromLatin1(signal ? signal : "");
}

void SshChannel::write(const QByteArray &data)
{
    if (!m_open || data.isEmpty()) return;
    m_queue.push_back(data);
    m_pendingBytes += data.size();
    m_session->call([&]() { return flushWrites(false); });
}

int SshChannel::unqueue(const std::function<bool(const QByteArray &data)> &which)
{
    int taken = 0;
    auto it = m_queue.begin();
    // The first write may be partly handed over already: the rest of it must follow.
    if (it != m_queue.end() && m_queueOffset > 0) ++it;
    while (it != m_queue.end()) {
        if (which(*it)) {
            m_pendingBytes -= it->size();
            it = m_queue.erase(it);
            ++taken;
        } else {
            ++it;
        }
    }
    return taken;
}

void SshChannel::sendEof()
{
    if (!m_open) return;
    m_eofPending = true;
    m_session->call([&]() { return flushWrites(false); });
}

void SshChannel::wake() { m_session->schedulePump(true); }

void SshChannel::close()
{
    if (!m_open) return;
    m_open = false;
    m_queue.clear();
    m_pendingBytes = 0;
    if (m_session->isAlive() && m_channel) {
        m_session->notePeerProvoked();
        m_session->call([&]() { return ssh_channel_close(m_channel.get()); });
    }
}

void SshChannel::setReceiveWindow(int bytes) { m_receiveWindow = std::max(bytes, 0); }

double SshChannel::roundTripMs() const { return m_session->roundTripMs(); }

bool SshChannel::connectionLost() const { return !m_session->isAlive(); }

QString SshChannel::serverBanner() const { return m_session->serverBanner(); }

QCoro::Task<std::shared_ptr<ChannelStream>> SshChannel::openSibling()
{
    if (m_subsystem.isEmpty()) co_return std::shared_ptr<ChannelStream>();
    co_return co_await m_session->openSubsystem(m_subsystem);
}

bool SshChannel::awaitsPeer() const
{
    if (!m_open || !m_channel) return false;
    if (awaitingReplies) return awaitingReplies();
    // A command's output may come at any time until it ends.
    return !m_endsOnEof;
}

bool SshChannel::flushWrites(bool notify)
{
    bool moved = false;
    if (!m_channel) return false;
    // New requests wait while the session prepares a key exchange.
    if (m_session->holdsRequests()) return false;
    while (m_open && !m_queue.empty()) {
        const uint32_t window = ssh_channel_window_size(m_channel.get());
        m_peerWindow = std::max<qint64>(m_peerWindow, window);
        if (window == 0) break;
        // Each ssh_channel_write ends in a packet of its own. One queued
        // write at a time would make every SFTP WRITE (a little over a
        // whole number of channel packets) end in a tail of a few dozen
        // bytes, a packet more for the server to decrypt (twice the
        // packets for 32 KiB requests). Writes that wait together go as one
        // stream instead: whole packets straight from the queue, and the
        // packet that spans two writes gathered into one.
        const char *data = nullptr;
        qint64 n = 0;
        const QByteArray &front = m_queue.front();
        const qsizetype left = front.size() - m_queueOffset;
        if (m_queue.size() == 1 || left >= kPacketBytes) {
            data = front.constData() + m_queueOffset;
            n = std::min<qint64>(left, window);
            if (m_queue.size() > 1 && n == left) n -= n % kPacketBytes; // the tail goes with the next write
        } else {
            if (!m_gather) m_gather.reset(new char[kPacketBytes]);
            const qint64 room = std::min<qint64>(window, kPacketBytes);
            qsizetype offset = m_queueOffset;
            for (auto it = m_queue.cbegin(); it != m_queue.cend() && n < room; ++it, offset = 0) {
                const qint64 take = std::min<qint64>(it->size() - offset, room - n);
                std::memcpy(m_gather.get() + n, it->constData() + offset, size_t(take));
                n += take;
            }
            data = m_gather.get();
        }
        const int written = ssh_channel_write(m_channel.get(), data, uint32_t(n));
        if (written == SSH_AGAIN || written == 0) break;
        if (written < 0) {
            if (m_session->checkConnection()) finish(libsshError(ssh_channel_get_session(m_channel.get())));
            return true;
        }
        moved = true;
        m_pendingBytes -= written;
        consumeQueued(written);
    }
    if (m_open && m_queue.empty() && m_eofPending && !m_eofSent) {
        m_eofSent = true;
        m_session->notePeerProvoked();
        ssh_channel_send_eof(m_channel.get());
    }
    if (moved && notify && m_open && onWritable) onWritable();
    return moved;
}

void SshChannel::consumeQueued(qint64 bytes)
{
    while (bytes > 0 && !m_queue.empty()) {
        const qint64 left = m_queue.front().size() - m_queueOffset;
        if (bytes < left) {
            m_queueOffset += bytes;
            return;
        }
        bytes -= left;
        m_queue.pop_front();
        m_queueOffset = 0;
    }
}

bool SshChannel::readStream(bool isStderr, bool &ended)
{
    ended = false;
    const int available = ssh_channel_poll(m_channel.get(), isStderr ? 1 : 0);
    if (available == SSH_ERROR) {
        if (m_session->checkConnection()) finish(libsshError(ssh_channel_get_session(m_channel.get())));
        return true;
    }
    if (available == SSH_EOF) {
        ended = true;
        return false;
    }
    if (available <= 0) {
        ended = ssh_channel_is_closed(m_channel.get());
        return false;
    }
    // Asking for W bytes lets the peer send W ahead: libssh grows the window
    // to W whenever less is left, one WINDOW_ADJUST per read. W is asked for
    // only once a quarter of it has come in since the last time (and when W
    // changed); otherwise what is there is read. (One adjust per read, that
    // is per 32 KiB answer, doubled the packets going to the server.)
    const bool windowed = !isStderr && m_receiveWindow > 0;
    const bool grow = windowed && (m_grownTo != m_receiveWindow || m_sinceGrow >= m_receiveWindow / 4);
    const int wanted = windowed ? m_receiveWindow : std::max(available, kMinReadBuffer);
    if (m_bufferSize < wanted) {
        m_buffer.reset(new char[size_t(wanted)]);
        m_bufferSize = wanted;
    }
    const int count = grow ? m_receiveWindow : std::min(available, m_bufferSize);
    const int n = ssh_channel_read(m_channel.get(), m_buffer.get(), uint32_t(count), isStderr ? 1 : 0);
    if (n < 0) {
        if (m_session->checkConnection()) finish(libsshError(ssh_channel_get_session(m_channel.get())));
        return true;
    }
    if (grow) {
        // What this read took had come in before the window was grown.
        m_grownTo = m_receiveWindow;
        m_sinceGrow = 0;
    } else if (windowed) {
        m_sinceGrow += n;
    }
    if (n == 0) return false;
    // The buffer may not move while the callback looks at it: window changes
    // take effect on the next read.
    const QByteArrayView view(m_buffer.get(), n);
    if (!isStderr) {
        if (onData) onData(view);
    } else if (onStderr) {
        onStderr(view);
    }
    return true;
}

bool SshChannel::service()
{
    if (!m_open || !m_channel) return false;
    auto self = shared_from_this();
    bool progress = false;
    bool outEnded = false;
    bool errEnded = false;
    if (onData) progress |= readStream(false, outEnded);
    if (!m_open) return progress;
    progress |= readStream(true, errEnded);
    if (!m_open) return progress;
    progress |= flushWrites(true);
    if (!m_open) return progress;
    if (outEnded && errEnded && (m_endsOnEof || ssh_channel_is_closed(m_channel.get()))) finish(QString());
    return progress;
}

void SshChannel::finish(const QString &error)
{
    if (!m_open) return;
    m_open = false;
    m_queue.clear();
    m_pendingBytes = 0;
    if (auto callback = onClosed) callback(error);
}

} // namespace olv
