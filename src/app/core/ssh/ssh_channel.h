#pragma once

#include "core/ssh/channel_stream.h"
#include "core/ssh/libssh_handles.h"

#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

struct ssh_session_struct;
struct ssh_channel_callbacks_struct;

namespace olv {

class SshSession;

// One session channel as a byte stream. Incoming standard output goes to
// onData; standard error to onStderr (dropped when unset). Data stays in
// libssh's buffer until onData is set.
class SshChannel final : public ChannelStream, public std::enable_shared_from_this<SshChannel> {
public:
    // subsystem: the subsystem the channel runs, empty for a command.
    SshChannel(std::shared_ptr<SshSession> session, ChannelHandle channel, QString subsystem);
    ~SshChannel() override;

    void write(const QByteArray &data) override;
    qint64 pendingWriteBytes() const override { return m_pendingBytes; }
    int unqueue(const std::function<bool(const QByteArray &data)> &which) override;
    bool isOpen() const override { return m_open; }
    void close() override;
    void setReceiveWindow(int bytes) override;
    double roundTripMs() const override;
    bool connectionLost() const override;
    qint64 peerWindow() const override { return m_peerWindow; }
    QString serverBanner() const override;
    QCoro::Task<std::shared_ptr<ChannelStream>> openSibling() override;

    // Tells the peer that nothing more will be written (after queued data).
    void sendEof();
    // Has the session look at the channel again soon: for a reader that
    // set onData again after leaving data in libssh's buffer for a while.
    void wake();

    std::function<void(QByteArrayView data)> onStderr;
    std::optional<int> exitStatus() const { return m_exitStatus; }
    std::optional<QString> exitSignal() const { return m_exitSignal; }

private:
    friend class SshSession;
    // Moves data both ways; true when anything moved.
    bool service();
    bool readStream(bool isStderr, bool &ended);
    bool flushWrites(bool notify);
    // Drops bytes handed over from the front of the queue.
    void consumeQueued(qint64 bytes);
    // Whether something sent on the channel still waits for the peer's answer.
    bool awaitsPeer() const;
    void finish(const QString &error);
    // Forgets the libssh channel (the session is about to free it).
    void detach();

    static void onExitStatus(ssh_session_struct *, ssh_channel_struct *, int status, void *self);
    static void onExitSignal(ssh_session_struct *, ssh_channel_struct *, const char *signal, int core,
                             const char *errmsg, const char *lang, void *self);

    std::shared_ptr<SshSession> m_session;
    ChannelHandle m_channel; // released to the session when it frees its channels
    std::unique_ptr<ssh_channel_callbacks_struct> m_callbacks;
    QString m_subsystem;
    bool m_endsOnEof; // a subsystem ends at EOF; a command at close (its exit status comes between)
    bool m_open = true;
    bool m_eofPending = false;
    bool m_eofSent = false;
    std::deque<QByteArray> m_queue;
    qsizetype m_queueOffset = 0;
    std::unique_ptr<char[]> m_gather; // queued writes handed over together
    qint64 m_pendingBytes = 0;
    qint64 m_peerWindow = 0; // the largest send window seen
    std::unique_ptr<char[]> m_buffer;
    int m_bufferSize = 0;
    int m_receiveWindow = 0; // 0: libssh's own window
    int m_grownTo = 0;       // the window the last growing read asked for
    qint64 m_sinceGrow = 0;  // bytes read since then
    std::optional<int> m_exitStatus;
    std::optional<QString> m_exitSignal;
};

} // namespace olv
