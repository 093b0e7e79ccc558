#pragma once

#include "core/errors.h"
#include "core/models/server_connection.h"
#include "core/ssh/channel_stream.h"
#include "core/ssh/libssh_handles.h"
#include "core/ssh/rekey_limits.h"
#include "core/ssh/ssh_channel.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

#include <chrono>
#include <deque>
#include <functional>
#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

class QObject;
class QSocketNotifier;
class QTimer;
struct ssh_counter_struct;

namespace olv {

class SshLink;

// Where a recorded host key is required, none is on record (a changed key
// is HostKeyChangedError).
class HostKeyError : public GeneralException {
public:
    using GeneralException::GeneralException;
};

// One authenticated libssh session in non-blocking mode, driven by the UI
// thread's event loop: a socket notifier wakes the pump, which lets libssh read
// and write, feeds every channel and then resumes the coroutines that wait for
// news of this session. Nothing here blocks.
//
// The session starts its own key exchange after RekeyLimits, and only at a
// quiet moment: it holds new requests back, waits until what is on its way
// has been answered, starts the exchange, and lets the held requests go
// (libssh keeps them until the new keys are in use). A server then never has
// data to send between its KEXINIT and its NEWKEYS, which libssh 0.10 would
// refuse by ending the session.
class SshSession : public std::enable_shared_from_this<SshSession> {
public:
    // Resolves, connects, checks the host key against the known_hosts file
    // and logs in. Fails with the system's or libssh's error text; a host key
    // that differs from the recorded one fails with HostKeyChangedError, a
    // host without a recorded key with HostKeyUnknownError (or, with
    // requireRecordedKey, with HostKeyError). Nothing is ever recorded here:
    // a key goes on record only when the user trusts it.
    static QCoro::Task<std::shared_ptr<SshSession>> open(ServerConnection connection, QString knownHostsPath,
                                                         std::chrono::milliseconds keepAliveInterval,
                                                         bool requireRecordedKey = false, RekeyLimits rekey = {});

    // Limits and inputs for opening a session.
    struct OpenOptions {
        // Fail when the TCP connection is not open within this time (0: the
        // system's own limit).
        std::chrono::milliseconds connectTimeout{0};
        // Fail when key exchange and login together take longer, counted
        // from the open socket (0: none). The error names the step that did
        // not finish.
        std::chrono::milliseconds loginTimeout{0};
        // The loginTimeout also covers the start of SFTP that the caller
        // does right after the login: the deadline runs on after open()
        // until finishSetUp(), and when it passes the session fails with
        // "did not start SFTP".
        bool deadlineCoversSftpStart = false;
        // The private key text to log in with, in place of reading the
        // record's key file.
        std::optional<QString> keyText;
        // Fail with HostKeyError when the host has no recorded key.
        bool requireRecordedKey = false;
        RekeyLimits rekey;
        // Handed the session as soon as it exists, so that the caller can
        // close() it while it is still being opened (the open then fails).
        std::function<void(const std::shared_ptr<SshSession> &)> onCreated;
    };
    static QCoro::Task<std::shared_ptr<SshSession>> open(ServerConnection connection, QString knownHostsPath,
                                                         std::chrono::milliseconds keepAliveInterval,
                                                         OpenOptions options);
    ~SshSession();
    SshSession(const SshSession &) = delete;
    SshSession &operator=(const SshSession &) = delete;

    // A session channel running the given subsystem ("sftp").
    QCoro::Task<std::shared_ptr<SshChannel>> openSubsystem(QString name);
    // A session channel running the given command.
    QCoro::Task<std::shared_ptr<SshChannel>> openExec(QString command);
    // A direct-tcpip channel: the server connects to host and port, and the
    // channel carries that connection (this session as a jump host).
    QCoro::Task<std::shared_ptr<SshChannel>> openDirectTcpip(QString host, int port);

    // Closes every channel and the connection without waiting for the peer.
    void close();
    // Ends the deadline of a session opened with deadlineCoversSftpStart:
    // its SFTP channel has started.
    void finishSetUp();
    // The session failed because a step of its set-up (handshake, login,
    // SFTP start) did not finish within the open's deadline.
    bool setUpTimedOut() const { return m_setUpTimedOut; }
    bool isAlive() const { return m_alive; }
    // Why the session ended (empty while alive).
    QString failure() const { return m_failure; }
    // Smallest measured channel-open round trip, 0 before the first one.
    double roundTripMs() const { return m_rttMs; }
    // The server's identification line ("SSH-2.0-OpenSSH_9.2p1 ..."), empty
    // before the connection is made.
    QString serverBanner() const;
    // Key exchanges this session started itself (after the login's).
    int rekeyCount() const { return m_rekeys; }

    // Called once when the session ends, however it ends (close() too), with
    // the reason; not called from the destructor.
    std::function<void(const QString &reason)> onEnded;

private:
    friend class SshChannel;
    struct NewsAwaiter {
        SshSession *session;
        bool await_ready() const noexcept { return !session->m_alive; }
        void await_suspend(std::coroutine_handle<> h) { session->m_waiters.push_back(h); }
        void await_resume() const;
    };

    // What the set-up deadline waits for; its message names it.
    enum class SetUpStep { handshake, login, sftpStart, done };

    SshSession();
    // Resumes the caller after the next news of the session (incoming data,
    // a timer); throws when the session ends meanwhile.
    NewsAwaiter news() { return NewsAwaiter{this}; }
    QCoro::Task<std::shared_ptr<SshChannel>> openChannel(QString subsystem, QString command);
    QCoro::Task<void> handshake(const ServerConnection &connection, const QString &knownHostsPath,
                                bool requireRecordedKey);
    // Logs in with the agent (first, when the route names one), then with
    // the record's keys and the configuration's other key files, or with the
    // password.
    // Why the server turned the login down, in words for the person logging in.
    QString refusalText(const ServerConnection &connection, bool triedPassword, bool triedKey) const;
    QCoro::Task<void> authenticate(const ServerConnection &connection, const std::vector<KeyHandle> &keys,
                                   const std::vector<KeyHandle> &moreKeys);
    // The agent's keys (only the allowed ones when given); false when none
    // was accepted, with why in note.
    QCoro::Task<bool> loginWithAgent(QString socketPath, std::optional<QList<QByteArray>> allowedKeys, QString &note);
    // Runs a libssh call that may wait on the agent on a thread of its own;
    // this thread goes on and leaves the session alone until it returns.
    QCoro::Task<int> callBlocking(std::function<int()> work);
    // The keys of files that open without a passphrase; others are skipped.
    static std::shared_ptr<std::vector<KeyHandle>> readKeyFiles(QStringList paths);
    // Asks the server first for the key types OpenSSH's known_hosts files
    // record for a host that the program's own file does not know.
    void preferKnownHostKeyTypes(const ServerConnection &connection, const QString &knownHostsPath);
    // Closes the connection, the socket and what carries them.
    void releaseConnection();
    // The password given through keyboard-interactive questions; false when
    // the server refused it.
    QCoro::Task<bool> passwordByKeyboardInteractive(const ServerConnection &connection, QByteArray password);

    // Throws why a channel could not be opened: the lost connection or libssh's error.
    [[noreturn]] void failChannelSetUp() const;
    void setUpNotifiers(int fd, std::chrono::milliseconds keepAliveInterval);
    // A libssh call made outside the pump: it may consume packets that other
    // waiters need, so a pump follows when packets came in.
    template <typename F>
    auto call(F &&f);
    // Packets arrived since the waiters were last resumed.
    bool packetsArrived() const;
    void schedulePump(bool news);
    void pump(bool news);
    void flushOutput();
    void onKeepAlive();
    // Sends keep-alives from now on (once logged in: a slow login is the
    // set-up deadline's to judge).
    void startKeepAlive();
    void startSetUpDeadline(std::chrono::milliseconds limit);
    void onSetUpDeadline();
    bool setUpPending() const { return m_setUpStep != SetUpStep::done; }
    // Checks libssh's view of the connection; on a dead one fails everything.
    bool checkConnection();
    void fail(const QString &reason);
    void resumeWaiters();
    void forgetChannel(SshChannel *channel);

    // Own key exchange: started when a limit is reached, then run once
    // nothing is on its way (or after kRekeyQuietWait at the latest).
    bool holdsRequests() const { return m_rekeyPreparing; }
    // A packet went out that the peer answers outside any channel's
    // requests (keep-alive, channel close or EOF).
    void notePeerProvoked();
    void checkRekey();
    bool quietForRekey() const;
    void startRekey();

    SessionHandle m_ssh;
    EventHandle m_event; // polls m_ssh: freed before it
    std::unique_ptr<ssh_counter_struct> m_received; // libssh counts incoming packets here
    quint64 m_packetsSeen = 0;
    quint64 m_packetsAtKeepAlive = 0;
    int m_fd = -1;
    bool m_alive = true;
    bool m_connected = false; // ssh_connect has taken over the socket
    // A call on another thread has the session (callBlocking).
    bool m_lent = false;
    // The session ended while lent: let go of the connection when the call returns.
    bool m_releasePending = false;
    // Ends a lent call early (stops the agent's relay).
    std::function<void()> m_interruptBlocking;
    // A proxy command or a jump host carries the connection (none: TCP).
    std::unique_ptr<SshLink> m_link;
    int m_keepAliveMisses = 3; // unanswered keep-alives that mean a lost connection
    bool m_authenticated = false;
    bool m_pumping = false;
    bool m_pendingNews = false;
    QString m_failure;
    QString m_label; // user@host:port for messages
    // Stops the TCP connection under way (set while there is one).
    std::function<void()> m_abortConnect;
    double m_rttMs = 0;
    std::chrono::milliseconds m_keepAliveInterval{10000};
    QElapsedTimer m_sinceInput;
    std::unique_ptr<QObject> m_context;
    QSocketNotifier *m_readNotifier = nullptr;  // owned by m_context
    QSocketNotifier *m_writeNotifier = nullptr; // owned by m_context
    QTimer *m_pumpTimer = nullptr;              // owned by m_context
    QTimer *m_keepAliveTimer = nullptr;         // owned by m_context
    QTimer *m_setUpDeadline = nullptr;          // owned by m_context
    std::chrono::milliseconds m_setUpLimit{0};
    SetUpStep m_setUpStep = SetUpStep::handshake;
    bool m_setUpTimedOut = false;
    RekeyLimits m_rekeyLimits;
    bool m_rekeyPreparing = false;
    int m_rekeys = 0;
    int m_channelSetUps = 0; // channel opens waiting for the peer's answers
    quint64 m_rekeyBaseIn = 0;  // byte counts at the last own key exchange
    quint64 m_rekeyBaseOut = 0;
    QElapsedTimer m_sinceRekey;
    QElapsedTimer m_rekeyWaiting;
    QElapsedTimer m_sinceProvoked;
    QTimer *m_rekeyTimer = nullptr; // owned by m_context
    std::vector<std::coroutine_handle<>> m_waiters;
    std::vector<std::weak_ptr<SshChannel>> m_channels;
};

template <typename F>
auto SshSession::call(F &&f)
{
    auto result = f();
    if (checkConnection()) flushOutput();
    if (packetsArrived()) schedulePump(false);
    return result;
}

} // namespace olv
