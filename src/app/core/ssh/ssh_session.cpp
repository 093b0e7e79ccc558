#include "core/ssh/ssh_session.h"

#include "core/async/one_shot.h"
#include "core/async/worker.h"
#include "core/errors.h"
#include "core/ssh/agent_relay.h"
#include "core/ssh/known_hosts.h"
#include "core/ssh/private_keys.h"
#include "core/ssh/sftp_protocol.h"
#include "core/ssh/ssh_link.h"
#include "core/ssh/ssh_route.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h> // ssh_send_keepalive

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

// Texts built here reach a person in error messages.
struct SshSessionText {
    Q_DECLARE_TR_FUNCTIONS(SshSession)
};

} // namespace

namespace olv {

namespace {

// Time one pump may spend before it yields to the rest of the event loop.
constexpr qint64 kPumpBudgetNs = 500'000;
// Threads for libssh's calls that wait on an SSH agent: each may wait as
// long as the agent asks its user (a confirmation, a security key's touch),
// so they do not take Qt's shared pool. Never freed: a call still waiting
// when the program ends must not hold its end up.
QThreadPool *agentCallPool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool();
        p->setMaxThreadCount(64);
        return p;
    }();
    return pool;
}

// The public key blob of a ".pub" file ("type base64 comment"); empty when
// there is none.
QByteArray publicKeyFileBlob(const QString &privateKeyPath)
{
    QFile f(privateKeyPath + QStringLiteral(".pub"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QList<QByteArray> fields = f.read(64 * 1024).simplified().split(' ');
    return fields.size() >= 2 ? QByteArray::fromBase64(fields.at(1)) : QByteArray();
}

QByteArray publicKeyBlob(const KeyHandle &key)
{
    char *base64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key.get(), &base64) != SSH_OK || !base64) return {};
    const LibsshText owned(base64);
    return QByteArray::fromBase64(QByteArray(owned.get()));
}
// How long an own key exchange waits for a quiet moment before it starts
// anyway (a request the server never answers must not put it off forever).
constexpr qint64 kRekeyQuietWaitMs = 10000;
// How long after a packet that the peer answers outside the channels'
// requests (a keep-alive, a channel close) the answer is expected, at least;
// four round trips when they are longer.
constexpr qint64 kProvokedAnswerMs = 300;
// How often the limits are looked at while no data moves, and how often a
// waiting key exchange looks for its quiet moment.
constexpr int kRekeyCheckMs = 1000;
constexpr int kRekeyWaitCheckMs = 5;

// AES-GCM first: with AES-NI it is the fastest choice on both ends.
constexpr const char *kCiphers = "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,"
                                 "aes128-ctr,aes192-ctr,aes256-ctr";

// Resolves the name and opens the TCP connection without blocking the loop;
// returns a descriptor of its own for the connected socket.
// abort is set, while the connection is under way, to what stops it.
QCoro::Task<int> connectTcp(QString host, int port, std::chrono::milliseconds timeout, std::function<void()> &abort)
{
    QObject guard;
    OneShot done;
    QTcpSocket socket;
    bool timedOut = false;
    bool aborted = false;
    const auto wake = [&]() { QTimer::singleShot(0, &guard, [&]() { done.set(); }); };
    abort = [&]() {
        aborted = true;
        socket.abort();
        wake();
    };
    QObject::connect(&socket, &QTcpSocket::connected, &guard, wake);
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &guard, wake);
    QTimer deadline;
    if (timeout.count() > 0) {
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &guard, [&]() {
            if (done.isSet() || socket.state() == QAbstractSocket::ConnectedState) return;
            timedOut = true;
            socket.abort();
            wake();
        });
        deadline.start(timeout);
    }
    socket.connectToHost(host, quint16(port));
    co_await done.wait();
    abort = nullptr;
    deadline.stop();
    if (aborted)
        throw SshError(SshSessionText::tr("The connection to %1:%2 was closed while it was being opened").arg(host).arg(port));
    if (timedOut)
        throw SshError(SshSessionText::tr("Could not connect to %1:%2 within %3 s")
                           .arg(host)
                           .arg(port)
                           .arg(timeout.count() / 1000.0));
if (socket.state() != QAbstractSocket::ConnectedState) throw SshError(socket.errorString());
    const int fd = ::dup(int(socket.socketDescriptor()));
    if (fd < 0) throw SshError(QString::fromLocal8Bit(std::strerror(errno)));
    socket.abort(); // closes only Qt's descriptor; ours keeps the connection
    // Requests and answers are small packets: send each at once rather than
    // waiting for the previous one's acknowledgement.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    co_return fd;
}

// The key a server presented in the key exchange, as a known_hosts line
// writes it, with its fingerprint.
struct HostKey {
    QString type;
    QByteArray base64;
    QString fingerprint;
};

HostKey presentedHostKey(ssh_session ssh)
{
    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(ssh, &raw) != SSH_OK || !raw)
        throw SshError(libsshError(ssh, SshSessionText::tr("The server sent no host key")));
    const KeyHandle key(raw);
    HostKey out;
    out.type = QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(key.get())));
    char *base64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key.get(), &base64) == SSH_OK && base64) {
        const LibsshText owned(base64);
        out.base64 = QByteArray(owned.get());
    }
    out.fingerprint = known_hosts::fingerprint(out.base64);
    return out;
}

// The fingerprint on record to compare with: of the recorded key of the same
// type if there is one (a changed key), else of the first recorded one (the
// server now offers another type); empty when none can be read.
QString recordedFingerprint(const QList<known_hosts::Entry> &recorded, const HostKey &presented)
{
    QString fingerprint;
    for (const auto &entry : recorded) {
        if (entry.keyType == presented.type) return known_hosts::fingerprint(entry.keyBase64);
        if (fingerprint.isEmpty()) fingerprint = known_hosts::fingerprint(entry.keyBase64);
    }
    return fingerprint;
}

// The refusal of a changed key, with what the user needs to decide.
// recordFile: the file whose record differs (the program's own, or one of
// OpenSSH's); trusting the new key records it in the program's own.
HostKeyChangedError hostKeyChanged(const ServerConnection &connection, const QString &knownHostsPath,
                                   const QString &label, const HostKey &presented,
                                   const QList<known_hosts::Entry> &recorded, const QString &recordFile)
{
    HostKeyChangedError::Details details;
    details.host = connection.host;
    details.port = connection.port;
    details.keyType = presented.type;
    details.newFingerprint = presented.fingerprint;
    details.knownHostsPath = knownHostsPath;
    details.newKeyBase64 = presented.base64;
    details.knownFingerprint = recordedFingerprint(recorded, presented);
    return HostKeyChangedError(
        SshSessionText::tr("The host key of %1 has changed. The server now presents the %2 key %3, which does not "
                           "match the key recorded in %4. The recorded key was kept: check the new fingerprint with "
                           "the server's administrator, and if the change is expected remove the old entry from "
                           "that file and connect again.")
            .arg(label, presented.type, presented.fingerprint, recordFile.isEmpty() ? knownHostsPath : recordFile),
        std::move(details));
}

// The host-key algorithms that give the types of the recorded keys, in
// libssh's names.
QStringList algorithmsFor(const QString &keyType)
{
    if (keyType == QLatin1String("ssh-rsa"))
        return {QStringLiteral("rsa-sha2-512"), QStringLiteral("rsa-sha2-256"), QStringLiteral("ssh-rsa")};
    if (keyType == QLatin1String("ssh-dss")) return {};
    return {keyType};
}

// libssh's own order of host-key algorithms.
const char *const kDefaultHostKeyAlgorithms[] = {
    "ssh-ed25519",       "ecdsa-sha2-nistp521", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp256",
    "sk-ssh-ed25519@openssh.com", "sk-ecdsa-sha2-nistp256@openssh.com", "rsa-sha2-512", "rsa-sha2-256"};

// The keys OpenSSH's own known_hosts files record for the host, in file order.
QList<known_hosts::Entry> openSshKeys(const QStringList &files, const ServerConnection &connection)
{
    QList<known_hosts::Entry> out;
    for (const QString &file : files) out += known_hosts::recordedKeys(file, connection.host, connection.port);
    return out;
}

// The recorded key is accepted; a different key is refused, and so is a key
// of a host with nothing on record: both with the details the user needs to
// decide. Nothing is recorded here.
void checkHostKey(ssh_session ssh, const ServerConnection &connection, const QString &knownHostsPath,
                  const QString &label, bool requireRecordedKey)
{
    const HostKey presented = presentedHostKey(ssh);
    if (presented.base64.isEmpty()) throw SshError(libsshError(ssh, SshSessionText::tr("Could not read the host key")));
    // OpenSSH's own files count too, read only.
    const known_hosts::Lookup lookup =
        known_hosts::lookUp(knownHostsPath, connection.host, connection.port, presented.base64,
                            connection.route ? connection.route->knownHostsFiles : QStringList());
    switch (lookup.verdict) {
    case known_hosts::Verdict::known:
        return;
    case known_hosts::Verdict::changed:
        throw hostKeyChanged(connection, knownHostsPath, label, presented, lookup.recorded, lookup.file);
    case known_hosts::Verdict::unknown:
        break;
    }
    if (requireRecordedKey)
        throw HostKeyError(SshSessionText::tr("The host key of %1 is not on record in %2: connect to the server first.")
                               .arg(label, knownHostsPath));
    HostKeyUnknownError::Details details;
    details.host = connection.host;
    details.port = connection.port;
    details.keyType = presented.type;
    details.fingerprint = presented.fingerprint;
    details.keyBase64 = presented.base64;
    details.knownHostsPath = knownHostsPath;
    throw HostKeyUnknownError(std::move(details));
}

} // namespace

// ---------------------------------------------------------------- SshSession

SshSession::SshSession() : m_context(std::make_unique<QObject>()) {}

SshSession::~SshSession()
{
    onEnded = nullptr;
    if (m_alive) fail(SshSessionText::tr("The SSH session was closed"));
    m_event.reset();
    m_ssh.reset();
}

void SshSession::NewsAwaiter::await_resume() const
{
    if (!session->m_alive) throw ConnectionLostError(session->m_failure);
}

bool SshSession::packetsArrived() const { return m_received && m_received->in_packets != m_packetsSeen; }

QCoro::Task<std::shared_ptr<SshSession>> SshSession::open(ServerConnection connection, QString knownHostsPath,
                                                          std::chrono::milliseconds keepAliveInterval,
                                                          bool requireRecordedKey, RekeyLimits rekey)
{
    OpenOptions options;
    options.requireRecordedKey = requireRecordedKey;
    options.rekey = rekey;
    return open(std::move(connection), std::move(knownHostsPath), keepAliveInterval, std::move(options));
}

QCoro::Task<std::shared_ptr<SshSession>> SshSession::open(ServerConnection connection, QString knownHostsPath,
                                                          std::chrono::milliseconds keepAliveInterval,
                                                          OpenOptions options)
{
    std::shared_ptr<SshSession> self(new SshSession());
    self->m_rekeyLimits = options.rekey;
    // What the user's OpenSSH configuration resolved for this login: the
    // name to dial and check the key of, limits, keys, and what carries it.
    const std::shared_ptr<const SshRoute> route = connection.route;
    if (route) {
        connection.host = route->hostName;
        if (route->connectTimeout.count() > 0) options.connectTimeout = route->connectTimeout;
        if (route->keepAliveInterval.count() > 0) keepAliveInterval = route->keepAliveInterval;
        if (route->keepAliveMisses > 0) self->m_keepAliveMisses = route->keepAliveMisses;
    }
    self->m_label = QStringLiteral("%1:%2").arg(connection.host).arg(connection.port);
    if (options.onCreated) options.onCreated(self);
    if (route && (route->via || !route->proxyCommand.isEmpty())) {
        self->m_link = co_await SshLink::open(connection, knownHostsPath, keepAliveInterval, options, self->m_abortConnect);
        self->m_fd = self->m_link->takeSessionEnd();
        const std::weak_ptr<SshSession> weak = self;
        self->m_link->setTargetAwaitsPeer([weak]() {
            const auto s = weak.lock();
            return s && s->m_alive && !s->quietForRekey();
        });
    } else {
        self->m_fd = co_await connectTcp(connection.host, connection.port, options.connectTimeout, self->m_abortConnect);
    }
    if (!self->m_alive) {
        ::close(std::exchange(self->m_fd, -1));
        if (self->m_link) self->m_link->close();
        throw SshError(self->m_failure);
    }

    // From the open socket on, key exchange and login (and, when asked, the
    // start of SFTP) share one deadline: when it passes the session fails,
    // naming the step, which wakes whatever waits on it.
    if (options.loginTimeout.count() > 0) self->startSetUpDeadline(options.loginTimeout);

    // The key is read once the TCP connection is open.
    std::vector<KeyHandle> keys;
    std::exception_ptr keyError;
    if (connection.authMethod == SshAuthMethod::privateKey) {
        // (No co_await inside a conditional expression: g++ 12 destroys its
        // temporaries twice.)
        std::optional<QString> text = options.keyText;
        if (!text) text = co_await ssh_keys::readPrivateKey(connection);
        if (!text || text->isEmpty())
            throw StateError(SshSessionText::tr("Private key file is missing or empty at ")
                             + connection.privateKeyPath.value_or(QString()));
        if (route && !route->agentSocket.isEmpty()) {
            // The agent comes first and may hold the key: a key that does
            // not open (no passphrase given) fails the login only when the
            // agent's keys do not log in either.
            try {
                keys = co_await ssh_keys::parsePrivateKeysOffThread(*text, connection.passphrase);
            } catch (...) {
                keyError = std::current_exception();
            }
        } else {
            keys = co_await ssh_keys::parsePrivateKeysOffThread(*text, connection.passphrase);
        }
    }
    // The configuration's other key files, those that open without a
    // passphrase.
    std::shared_ptr<std::vector<KeyHandle>> moreKeys = std::make_shared<std::vector<KeyHandle>>();
    if (route && connection.authMethod == SshAuthMethod::privateKey) {
        QStringList files = route->identityFiles;
        files.removeAll(connection.privateKeyPath.value_or(QString()));
        if (!files.isEmpty()) moreKeys = co_await onWorker(&SshSession::readKeyFiles, files);
    }

    if (!self->m_alive) throw SshError(self->m_failure);
    self->setUpNotifiers(self->m_fd, keepAliveInterval);
    std::exception_ptr loginError;
    try {
        co_await self->handshake(connection, knownHostsPath, options.requireRecordedKey);
        self->m_setUpStep = SetUpStep::login;
        co_await self->authenticate(connection, keys, *moreKeys);
    } catch (const ConnectionLostError &) {
        // A step that ran out of time is no lost connection: it never was one.
        loginError = self->m_setUpTimedOut ? std::make_exception_ptr(SshError(self->m_failure))
                                           : std::current_exception();
    } catch (const AuthenticationError &) {
        loginError = keyError ? keyError : std::current_exception();
    } catch (...) {
        loginError = std::current_exception();
    }
    if (loginError) {
        // A proxy command says on its standard error why it let the connection down.
        QString details;
        if (self->m_link) {
            // The socket may be closed by now: nothing to watch while waiting.
            for (QSocketNotifier *n : {self->m_readNotifier, self->m_writeNotifier})
                if (n) n->setEnabled(false);
            details = co_await self->m_link->failureDetails();
        }
        if (details.isEmpty()) std::rethrow_exception(loginError);
        throw SshError(errorText(loginError) + QLatin1Char('\n') + details);
    }
    self->m_authenticated = true;
    if (options.deadlineCoversSftpStart && self->m_setUpDeadline)
        self->m_setUpStep = SetUpStep::sftpStart;
    else
        self->finishSetUp();
    self->startKeepAlive();
    // The login's key exchange counts as the last one.
    self->m_rekeyBaseIn = self->m_received->in_bytes;
    self->m_rekeyBaseOut = self->m_received->out_bytes;
    self->m_sinceRekey.start();
    if (self->m_rekeyLimits.bytes > 0 || self->m_rekeyLimits.interval.count() > 0) self->m_rekeyTimer->start();
    co_return self;
}

void SshSession::startSetUpDeadline(std::chrono::milliseconds limit)
{
    m_setUpLimit = limit;
    m_setUpDeadline = new QTimer(m_context.get());
    m_setUpDeadline->setSingleShot(true);
    QObject::connect(m_setUpDeadline, &QTimer::timeout, m_context.get(), [this]() { onSetUpDeadline(); });
    m_setUpDeadline->start(limit);
}

void SshSession::onSetUpDeadline()
{
    if (!m_alive || !setUpPending()) return;
    const auto self = shared_from_this();
    const QString seconds = QString::number(double(m_setUpLimit.count()) / 1000.0);
    QString message;
    switch (m_setUpStep) {
    case SetUpStep::handshake:
        message = QCoreApplication::translate("SshSession", "The server %1 did not finish the SSH handshake within %2 s");
        break;
    case SetUpStep::login:
        message = QCoreApplication::translate("SshSession", "The server %1 did not accept or refuse the login within %2 s");
        break;
    case SetUpStep::sftpStart:
        message = QCoreApplication::translate("SshSession", "The server %1 did not start SFTP within %2 s");
        break;
    case SetUpStep::done:
        return;
    }
    m_setUpTimedOut = true;
    fail(message.arg(m_label, seconds));
}

void SshSession::finishSetUp()
{
    m_setUpStep = SetUpStep::done;
    if (m_setUpDeadline) m_setUpDeadline->stop();
}

void SshSession::startKeepAlive()
{
    if (!m_keepAliveTimer || !m_alive) return;
    m_sinceInput.restart();
    if (m_received) m_packetsAtKeepAlive = m_received->in_packets;
    m_keepAliveTimer->start();
}

void SshSession::setUpNotifiers(int fd, std::chrono::milliseconds keepAliveInterval)
{
    m_keepAliveInterval = keepAliveInterval;
    m_sinceInput.start();
    m_readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, m_context.get());
    m_writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, m_context.get());
    m_writeNotifier->setEnabled(false);
    m_pumpTimer = new QTimer(m_context.get());
    m_pumpTimer->setSingleShot(true);
    m_pumpTimer->setInterval(0);
    m_keepAliveTimer = new QTimer(m_context.get());
    m_keepAliveTimer->setInterval(keepAliveInterval);
    QObject::connect(m_readNotifier, &QSocketNotifier::activated, m_context.get(), [this]() {
        m_sinceInput.restart();
        pump(true);
    });
    QObject::connect(m_writeNotifier, &QSocketNotifier::activated, m_context.get(), [this]() {
        if (m_alive && m_connected) ssh_blocking_flush(m_ssh.get(), 0);
        pump(false);
    });
    QObject::connect(m_pumpTimer, &QTimer::timeout, m_context.get(), [this]() { pump(false); });
    QObject::connect(m_keepAliveTimer, &QTimer::timeout, m_context.get(), [this]() { onKeepAlive(); });
    m_rekeyTimer = new QTimer(m_context.get());
    m_rekeyTimer->setInterval(kRekeyCheckMs);
    QObject::connect(m_rekeyTimer, &QTimer::timeout, m_context.get(), [this]() {
        const auto self = shared_from_this();
        checkRekey();
    });
}

QCoro::Task<void> SshSession::handshake(const ServerConnection &connection, const QString &knownHostsPath,
                                        bool requireRecordedKey)
{
    m_ssh.reset(ssh_new());
    if (!m_ssh) throw SshError(SshSessionText::tr("Could not create an SSH session"));
    const QByteArray host = connection.host.toUtf8();
    const unsigned int port = unsigned(connection.port);
    const QByteArray user = connection.username.toUtf8();
    const QByteArray knownHosts = QFile::encodeName(knownHostsPath);
    const bool no = false;
    int fd = m_fd;
    // The host and port name the known_hosts entry; the socket is ours.
    // libssh reads the file only to prefer the recorded key's type in the
    // key exchange; whether the key is on record is decided by
    // known_hosts::lookUp (checkHostKey).
    ssh_options_set(m_ssh.get(), SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(m_ssh.get(), SSH_OPTIONS_HOST, host.constData());
    ssh_options_set(m_ssh.get(), SSH_OPTIONS_PORT, &port);
    ssh_options_set(m_ssh.get(), SSH_OPTIONS_USER, user.constData());
    ssh_options_set(m_ssh.get(), SSH_OPTIONS_KNOWNHOSTS, knownHosts.constData());
    ssh_options_set(m_ssh.get(), SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    preferKnownHostKeyTypes(connection, knownHostsPath);
    ssh_options_set(m_ssh.get(), SSH_OPTIONS_CIPHERS_C_S, kCiphers);
    ssh_options_set(m_ssh.get(), SSH_OPTIONS_CIPHERS_S_C, kCiphers);
    ssh_options_set(m_ssh.get(), SSH_OPTIONS_FD, &fd);
    ssh_set_blocking(m_ssh.get(), 0);
    m_received = std::make_unique<ssh_counter_struct>();
    std::memset(m_received.get(), 0, sizeof(ssh_counter_struct));
    ssh_set_counters(m_ssh.get(), nullptr, m_received.get());

    for (;;) {
        const int rc = call([&]() { return ssh_connect(m_ssh.get()); });
        m_connected = true; // from here on libssh owns the socket
        if (rc == SSH_OK) break;
        if (!m_alive) throw ConnectionLostError(m_failure);
        if (rc == SSH_ERROR) throw SshError(libsshError(m_ssh.get()));
        co_await news();
    }
    m_event.reset(ssh_event_new());
    if (m_event) ssh_event_add_session(m_event.get(), m_ssh.get());

    checkHostKey(m_ssh.get(), connection, knownHostsPath, m_label, requireRecordedKey);
}

void SshSession::preferKnownHostKeyTypes(const ServerConnection &connection, const QString &knownHostsPath)
{
    // libssh asks first for the key types its own file records for the
    // host; for a host only OpenSSH's files know, ask for theirs, so that
    // the server shows the key that can be compared.
    if (!connection.route || !known_hosts::recordedKeys(knownHostsPath, connection.host, connection.port).isEmpty())
        return;
    QStringList algorithms;
    for (const auto &entry : openSshKeys(connection.route->knownHostsFiles, connection))
        for (const QString &a : algorithmsFor(entry.keyType))
            if (!algorithms.contains(a)) algorithms << a;
    if (algorithms.isEmpty()) return;
    for (const char *a : kDefaultHostKeyAlgorithms)
        if (!algorithms.contains(QLatin1String(a))) algorithms << QLatin1String(a);
    ssh_options_set(m_ssh.get(), SSH_OPTIONS_HOSTKEYS, algorithms.join(QLatin1Char(',')).toLatin1().constData());
}

QString SshSession::refusalText(const ServerConnection &connection, bool triedPassword, bool triedKey) const
{
    if (triedPassword)
        return QCoreApplication::translate("SshSession", "The server refused the password for %1").arg(connection.username);
    if (triedKey)
        return QCoreApplication::translate("SshSession", "The server refused the key for %1").arg(connection.username);
    // Nothing of ours was even tried: the server wants another method.
    const int methods = ssh_userauth_list(m_ssh.get(), nullptr);
    QStringList offered;
    const std::pair<int, const char *> names[] = {{SSH_AUTH_METHOD_PUBLICKEY, "publickey"},
                                                  {SSH_AUTH_METHOD_PASSWORD, "password"},
                                                  {SSH_AUTH_METHOD_INTERACTIVE, "keyboard-interactive"},
                                                  {SSH_AUTH_METHOD_HOSTBASED, "hostbased"},
                                                  {SSH_AUTH_METHOD_GSSAPI_MIC, "gssapi-with-mic"}};
    for (const auto &[bit, name] : names)
        if (methods & bit) offered << QString::fromLatin1(name);
    if (offered.isEmpty()) return QCoreApplication::translate("SshSession", "The server refused the login");
    return QCoreApplication::translate("SshSession", "The server refused every method it offers (%1)")
        .arg(offered.join(QLatin1String(", ")));
}

QCoro::Task<void> SshSession::authenticate(const ServerConnection &connection, const std::vector<KeyHandle> &keys,
                                           const std::vector<KeyHandle> &moreKeys)
{
    // "none" first: it also waits for the server's signature algorithms,
    // which RSA keys need to sign with rsa-sha2.
    int rc;
    while ((rc = call([&]() { return ssh_userauth_none(m_ssh.get(), nullptr); })) == SSH_AUTH_AGAIN) co_await news();
    if (rc == SSH_AUTH_SUCCESS) co_return;
    if (rc == SSH_AUTH_ERROR) throw SshError(libsshError(m_ssh.get()));

    // The agent's keys come first, as with OpenSSH, for key logins too.
    const SshRoute *route = connection.route.get();
    const bool byAgent = connection.authMethod == SshAuthMethod::agent;
    QString agentNote;
    if ((byAgent || connection.authMethod == SshAuthMethod::privateKey) && route && !route->agentSocket.isEmpty()) {
        std::optional<QList<QByteArray>> allowed;
        if (route->identitiesOnly) {
            // Only the keys of the record and of the configuration's files.
            allowed.emplace();
            for (const auto *list : {&keys, &moreKeys})
                for (const KeyHandle &key : *list) allowed->append(publicKeyBlob(key));
            QStringList files = route->identityFiles;
            if (connection.privateKeyPath) files.prepend(*connection.privateKeyPath);
            for (const QString &file : std::as_const(files))
                if (const QByteArray blob = publicKeyFileBlob(file); !blob.isEmpty()) allowed->append(blob);
        }
        if (co_await loginWithAgent(route->agentSocket, std::move(allowed), agentNote)) co_return;
    } else if (byAgent) {
        agentNote = SshSessionText::tr("no SSH agent is running (SSH_AUTH_SOCK is not set)");
    }

    bool triedKey = false;
    bool triedPassword = false;
    if (connection.authMethod == SshAuthMethod::privateKey) {
        for (const auto *list : {&keys, &moreKeys}) {
            for (const KeyHandle &key : *list) {
                while ((rc = call([&]() { return ssh_userauth_publickey(m_ssh.get(), nullptr, key.get()); }))
                       == SSH_AUTH_AGAIN)
                    co_await news();
                if (rc == SSH_AUTH_SUCCESS) co_return;
                if (rc == SSH_AUTH_ERROR) throw SshError(libsshError(m_ssh.get()));
                triedKey = true;
            }
        }
    } else if (connection.authMethod == SshAuthMethod::password && connection.password) {
        const QByteArray password = connection.password->toUtf8();
        // The methods the server still offers (none known: try the password).
        const auto offers = [&](int method) {
            const int methods = ssh_userauth_list(m_ssh.get(), nullptr);
            return methods == 0 || (methods & method);
        };
        if (offers(SSH_AUTH_METHOD_PASSWORD)) {
            while ((rc = call([&]() { return ssh_userauth_password(m_ssh.get(), nullptr, password.constData()); }))
                   == SSH_AUTH_AGAIN)
                co_await news();
            if (rc == SSH_AUTH_SUCCESS) co_return;
            if (rc == SSH_AUTH_ERROR) throw SshError(libsshError(m_ssh.get()));
            triedPassword = true;
        }
        // Many servers take passwords only through keyboard-interactive
        // (PAM; FreeBSD's sshd by default).
        const int methods = ssh_userauth_list(m_ssh.get(), nullptr);
        if (methods & SSH_AUTH_METHOD_INTERACTIVE) {
            if (co_await passwordByKeyboardInteractive(connection, password)) co_return;
            triedPassword = true;
        }
    }
    QString reason = refusalText(connection, triedPassword, triedKey);
    if (byAgent && !agentNote.isEmpty()) reason = agentNote;
    else if (!agentNote.isEmpty()) reason += QStringLiteral(" (%1)").arg(agentNote);
    throw AuthenticationError(SshSessionText::tr("Authentication failed for %1@%2: %3").arg(connection.username, m_label, reason));
}

QCoro::Task<bool> SshSession::loginWithAgent(QString socketPath, std::optional<QList<QByteArray>> allowedKeys,
                                             QString &note)
{
    AgentRelay relay(socketPath, std::move(allowedKeys));
    const int fd = relay.takeClientEnd();
    if (fd < 0) {
        note = relay.failure();
        co_return false;
    }
    if (ssh_set_agent_socket(m_ssh.get(), fd) != SSH_OK) {
        ::close(fd);
        note = libsshError(m_ssh.get(), SshSessionText::tr("the agent's socket was not taken"));
        co_return false;
    }
    // Closing the session meanwhile ends the relay, which ends the call.
    m_interruptBlocking = [&relay]() { relay.stop(); };
    const auto forget = qScopeGuard([this]() { m_interruptBlocking = nullptr; });
    ssh_session ssh = m_ssh.get();
    int rc;
    for (;;) {
        auto job = callBlocking([ssh]() { return ssh_userauth_agent(ssh, nullptr); });
        rc = co_await std::move(job);
        if (rc != SSH_AUTH_AGAIN) break;
        co_await news();
    }
    if (rc == SSH_AUTH_SUCCESS) co_return true;
    if (!relay.failure().isEmpty()) {
        note = relay.failure();
    } else if (relay.signingRefused()) {
        note = SshSessionText::tr("the SSH agent at %1 refused to sign (a confirmation denied, or a security key not "
                                  "touched?)")
                   .arg(socketPath);
    } else if (relay.keysListed() == 0) {
        note = SshSessionText::tr("the SSH agent at %1 holds no keys").arg(socketPath);
    } else if (relay.keysOffered() == 0) {
        note = SshSessionText::tr("the SSH agent at %1 holds none of the keys named by IdentityFile (IdentitiesOnly is "
                                  "set)")
                   .arg(socketPath);
    } else {
        note = SshSessionText::tr("the server accepted none of the %1 keys of the SSH agent at %2")
                   .arg(relay.keysOffered())
                   .arg(socketPath);
    }
    // A signature the agent did not give fails libssh's call as an error;
    // the login may go on with other keys.
    if (rc == SSH_AUTH_ERROR && relay.failure().isEmpty() && !relay.signingRefused())
        throw SshError(libsshError(m_ssh.get()));
    co_return false;
}

QCoro::Task<int> SshSession::callBlocking(std::function<int()> work)
{
    auto self = shared_from_this();
    // This thread leaves the session alone until the call returns.
    m_lent = true;
    if (m_readNotifier) m_readNotifier->setEnabled(false);
    if (m_writeNotifier) m_writeNotifier->setEnabled(false);
    QFuture<int> job = QtConcurrent::run(agentCallPool(), std::move(work));
    const int rc = co_await job;
    m_lent = false;
    if (m_releasePending) releaseConnection();
    if (!m_alive) throw ConnectionLostError(m_failure);
    if (m_readNotifier) m_readNotifier->setEnabled(true);
    m_sinceInput.restart();
    if (checkConnection()) flushOutput();
    schedulePump(false);
    co_return rc;
}

std::shared_ptr<std::vector<KeyHandle>> SshSession::readKeyFiles(QStringList paths)
{
    auto keys = std::make_shared<std::vector<KeyHandle>>();
    for (const QString &path : std::as_const(paths)) {
        const ssh_keys::KeyFileBytes file = ssh_keys::readKeyFile(path, 1024 * 1024);
        if (!file.error.isEmpty() || file.bytes.isEmpty()) continue;
        try {
            for (KeyHandle &key : ssh_keys::parsePrivateKeys(QString::fromUtf8(file.bytes), std::nullopt))
                keys->push_back(std::move(key));
        } catch (const std::exception &) {
            // Protected by a passphrase we do not have, or no key: OpenSSH
            // would ask; the agent may hold it.
        }
    }
    return keys;
}

QCoro::Task<bool> SshSession::passwordByKeyboardInteractive(const ServerConnection &connection, QByteArray password)
{
    // Each round of questions: hidden ones get the password, once; rounds
    // without questions (messages only) get an empty answer. A second
    // question for the password means the first was refused.
    bool answered = false;
    for (int round = 0; round < 16; ++round) {
        int rc;
        while ((rc = call([&]() { return ssh_userauth_kbdint(m_ssh.get(), nullptr, nullptr); })) == SSH_AUTH_AGAIN)
            co_await news();
        if (rc == SSH_AUTH_SUCCESS) co_return true;
        if (rc == SSH_AUTH_ERROR) throw SshError(libsshError(m_ssh.get()));
        if (rc != SSH_AUTH_INFO) co_return false;
        const int prompts = ssh_userauth_kbdint_getnprompts(m_ssh.get());
        for (int i = 0; i < prompts; ++i) {
            char echo = 0;
            const char *prompt = ssh_userauth_kbdint_getprompt(m_ssh.get(), unsigned(i), &echo);
            const QString asked = QString::fromUtf8(prompt ? prompt : "").trimmed();
            if (echo) {
                throw AuthenticationError(SshSessionText::tr("Authentication failed for %1@%2: the server asks for more "
                                                             "than a password (\"%3\")")
                                              .arg(connection.username, m_label, asked.left(100)));
            }
            if (answered) co_return false;
            if (ssh_userauth_kbdint_setanswer(m_ssh.get(), unsigned(i), password.constData()) < 0)
                throw SshError(libsshError(m_ssh.get()));
        }
        if (prompts > 0) answered = true;
    }
    co_return false;
}

QCoro::Task<std::shared_ptr<SshChannel>> SshSession::openSubsystem(QString name) { return openChannel(name, {}); }

QCoro::Task<std::shared_ptr<SshChannel>> SshSession::openExec(QString command) { return openChannel({}, command); }

QCoro::Task<std::shared_ptr<SshChannel>> SshSession::openChannel(QString subsystem, QString command)
{
    auto self = shared_from_this();
    // The peer's answers must not come during a key exchange of ours.
    while (m_alive && m_rekeyPreparing) co_await news();
    if (!m_alive) throw ConnectionLostError(m_failure);
    ++m_channelSetUps;
    const auto setUpDone = qScopeGuard([this]() { --m_channelSetUps; });
    ChannelHandle created(ssh_channel_new(m_ssh.get()));
    if (!created) throw SshError(libsshError(m_ssh.get(), SshSessionText::tr("Could not create a channel")));
    ssh_channel raw = created.get();
    auto channel = std::make_shared<SshChannel>(self, std::move(created), subsystem);
    m_channels.push_back(channel);

    QElapsedTimer timer;
    timer.start();
    int rc;
    while ((rc = call([&]() { return ssh_channel_open_session(raw); })) == SSH_AGAIN) co_await news();
    if (rc != SSH_OK) failChannelSetUp();
    const double rtt = double(timer.nsecsElapsed()) / 1e6;
    m_rttMs = m_rttMs > 0 ? std::min(m_rttMs, rtt) : rtt;

    // A command names remote files by their exact bytes, also those that
    // are not UTF-8 (kept in the name as escaped bytes).
    const QByteArray text = subsystem.isEmpty() ? sftp::encodeName(command) : subsystem.toUtf8();
    while ((rc = call([&]() {
                return subsystem.isEmpty() ? ssh_channel_request_exec(raw, text.constData())
                                           : ssh_channel_request_subsystem(raw, text.constData());
            }))
           == SSH_AGAIN)
        co_await news();
    if (rc != SSH_OK) {
        if (!m_alive) throw ConnectionLostError(m_failure);
        // The server said no (an SFTP-only server or account runs no command).
        throw SshError(subsystem.isEmpty()
                           ? SshSessionText::tr("The server refused to run a command (it may allow file transfers only): ")
                                 + libsshError(m_ssh.get())
                           : SshSessionText::tr("The server refused the %1 subsystem: %2")
                                 .arg(subsystem, libsshError(m_ssh.get())));
    }
    channel->m_open = true;
    // Data may already wait in the channel's buffer.
    schedulePump(false);
    co_return channel;
}

QCoro::Task<std::shared_ptr<SshChannel>> SshSession::openDirectTcpip(QString host, int port)
{
    auto self = shared_from_this();
    while (m_alive && m_rekeyPreparing) co_await news();
    if (!m_alive) throw ConnectionLostError(m_failure);
    ++m_channelSetUps;
    const auto setUpDone = qScopeGuard([this]() { --m_channelSetUps; });
    ChannelHandle created(ssh_channel_new(m_ssh.get()));
    if (!created) throw SshError(libsshError(m_ssh.get(), SshSessionText::tr("Could not create a channel")));
    ssh_channel raw = created.get();
    auto channel = std::make_shared<SshChannel>(self, std::move(created), QString());
    m_channels.push_back(channel);
    const QByteArray target = host.toUtf8();
    int rc;
    while ((rc = call([&]() { return ssh_channel_open_forward(raw, target.constData(), port, "127.0.0.1", 0); }))
           == SSH_AGAIN)
        co_await news();
    if (rc != SSH_OK) {
        if (!m_alive) throw ConnectionLostError(m_failure);
        throw SshError(SshSessionText::tr("The jump host %1 did not open a connection to %2:%3: %4")
                           .arg(m_label, host)
                           .arg(port)
                           .arg(libsshError(m_ssh.get())));
    }
    channel->m_open = true;
    schedulePump(false);
    co_return channel;
}

void SshSession::failChannelSetUp() const
{
    if (!m_alive) throw ConnectionLostError(m_failure);
    throw SshError(libsshError(m_ssh.get()));
}

void SshSession::schedulePump(bool news)
{
    if (news) m_pendingNews = true;
    if (m_pumpTimer && !m_pumpTimer->isActive()) m_pumpTimer->start();
}

void SshSession::pump(bool news)
{
    if (news) m_pendingNews = true;
    if (m_pumping) return; // the running pump picks the news up
    if (m_lent) return;    // a blocking call has the session; it pumps afterwards
    auto self = shared_from_this();
    m_pumping = true;
    QElapsedTimer timer;
    timer.start();
    bool outOfTime = false;
    while (m_alive && m_connected) {
        bool progress = false;
        // libssh reads from the socket not only in dopoll: a look at one
        // channel (ssh_channel_poll) or a flush may read packets for another
        // channel, or for the same one after it was looked at. The socket is
        // then no longer readable and nothing would wake the pump: any packet
        // taken in during a pass calls for one more pass.
        const quint64 packetsBefore = m_received ? m_received->in_packets : 0;
        if (m_event && ssh_event_dopoll(m_event.get(), 0) == SSH_OK) progress = true;
        if (!checkConnection()) break;
        std::vector<std::shared_ptr<SshChannel>> channels;
        channels.reserve(m_channels.size());
        for (auto &weak : m_channels)
            if (auto ch = weak.lock()) channels.push_back(std::move(ch));
        for (auto &ch : channels) {
            if (ch->service()) progress = true;
            if (!m_alive) break;
        }
        if (!checkConnection()) break;
        if (m_received && m_received->in_packets != packetsBefore) progress = true;
        if (!progress) break;
        m_pendingNews = true;
        if (timer.nsecsElapsed() > kPumpBudgetNs) {
            outOfTime = true;
            break;
        }
    }
    flushOutput();
    m_pumping = false;
    if (outOfTime) schedulePump(false);
    if (m_pendingNews || packetsArrived()) {
        m_pendingNews = false;
        if (m_received) m_packetsSeen = m_received->in_packets;
        if (!m_waiters.empty()) {
            resumeWaiters();
            // What the waiters' calls left in channel buffers is picked up next.
            schedulePump(false);
        }
    }
    checkRekey();
}

QString SshSession::serverBanner() const
{
    if (!m_ssh || !m_connected) return {};
    const char *banner = ssh_get_serverbanner(m_ssh.get());
    return banner ? QString::fromLatin1(banner) : QString();
}

void SshSession::notePeerProvoked()
{
    if (m_sinceProvoked.isValid())
        m_sinceProvoked.restart();
    else
        m_sinceProvoked.start();
}

void SshSession::checkRekey()
{
    if (!m_alive || !m_authenticated || !m_received || m_pumping) return;
    if (!m_rekeyPreparing) {
        const quint64 limit = m_rekeyLimits.bytes;
        const bool byBytes = limit > 0
            && (m_received->in_bytes - m_rekeyBaseIn >= limit || m_received->out_bytes - m_rekeyBaseOut >= limit);
        const bool byTime = m_rekeyLimits.interval.count() > 0 && m_sinceRekey.hasExpired(m_rekeyLimits.interval.count());
        if (!byBytes && !byTime) return;
        // From now on channels keep new requests and new channels wait.
        m_rekeyPreparing = true;
        m_rekeyWaiting.start();
        m_rekeyTimer->setInterval(kRekeyWaitCheckMs);
    }
    if (!quietForRekey() && !m_rekeyWaiting.hasExpired(kRekeyQuietWaitMs)) return;
    startRekey();
}

bool SshSession::quietForRekey() const
{
    if (m_channelSetUps > 0) return false;
    const qint64 answerMs = std::max<qint64>(kProvokedAnswerMs, qint64(4 * m_rttMs));
    if (m_sinceProvoked.isValid() && !m_sinceProvoked.hasExpired(answerMs)) return false;
    for (const auto &weak : m_channels)
        if (const auto ch = weak.lock(); ch && ch->awaitsPeer()) return false;
    return true;
}

void SshSession::startRekey()
{
    m_rekeyPreparing = false;
    m_rekeyTimer->setInterval(kRekeyCheckMs);
    // libssh 0.10 has no call that starts a key exchange; its time limit is
    // looked at whenever a packet goes out. Set to the shortest one around a
    // message that is ignored by definition, it starts one there and then
    // (the message itself waits for the new keys); the limit is off again
    // before the exchange ends, so that libssh never starts one by itself at
    // a moment of its choosing.
    const quint64 outBefore = m_received->out_bytes;
    uint32_t seconds = 1;
    ssh_options_set(m_ssh.get(), SSH_OPTIONS_REKEY_TIME, &seconds);
    ssh_send_ignore(m_ssh.get(), "");
    seconds = 0;
    ssh_options_set(m_ssh.get(), SSH_OPTIONS_REKEY_TIME, &seconds);
    // A KEXINIT went out rather than the short message: the exchange runs
    // (unless one was already under way).
    if (m_received->out_bytes - outBefore > 100) ++m_rekeys;
    m_rekeyBaseIn = m_received->in_bytes;
    m_rekeyBaseOut = m_received->out_bytes;
    m_sinceRekey.restart();
    if (!checkConnection()) return;
    flushOutput();
    // The held requests go out (libssh sends them once the new keys are in
    // use) and waiting channel opens go on.
    schedulePump(true);
}

void SshSession::resumeWaiters()
{
    auto waiters = std::exchange(m_waiters, {});
    for (auto h : waiters) h.resume();
}

void SshSession::flushOutput()
{
    if (!m_alive || !m_connected || !m_ssh) return;
    if (ssh_get_poll_flags(m_ssh.get()) & SSH_WRITE_PENDING) {
        ssh_blocking_flush(m_ssh.get(), 0);
        // Flushing also reads what has arrived: channels and waiters must hear of it.
        if (packetsArrived()) schedulePump(false);
    }
    if (!checkConnection()) return;
    if (m_writeNotifier) m_writeNotifier->setEnabled((ssh_get_poll_flags(m_ssh.get()) & SSH_WRITE_PENDING) != 0);
}

void SshSession::onKeepAlive()
{
    if (!m_alive) return;
    // An agent may wait for its user as long as it likes; the server stays
    // silent meanwhile.
    if (m_lent) {
        m_sinceInput.restart();
        return;
    }
    const auto self = shared_from_this();
    if (m_received && m_received->in_packets != m_packetsAtKeepAlive) {
        m_packetsAtKeepAlive = m_received->in_packets;
        m_sinceInput.restart();
    }
    const qint64 silence = m_sinceInput.elapsed();
    // While the set-up deadline runs, it alone decides how long the server
    // may take.
    if (silence > m_keepAliveMisses * m_keepAliveInterval.count() && !setUpPending()) {
        fail(SshSessionText::tr("Connection to %1 lost: the server did not answer for %2 seconds")
                 .arg(m_label)
                 .arg(silence / 1000));
        return;
    }
    if (!m_authenticated || m_rekeyPreparing) return;
    notePeerProvoked();
    // The first call collects the answer to the previous request, the second
    // sends a new one; the server answers every keepalive@openssh.com.
    call([&]() {
        ssh_send_keepalive(m_ssh.get());
        ssh_send_keepalive(m_ssh.get());
        return 0;
    });
}

bool SshSession::checkConnection()
{
    if (!m_alive) return false;
    if (!m_connected || !m_ssh) return true;
    if (ssh_get_status(m_ssh.get()) & (SSH_CLOSED | SSH_CLOSED_ERROR)) {
        fail(libsshError(m_ssh.get()));
        return false;
    }
    return true;
}

void SshSession::fail(const QString &reason)
{
    if (!m_alive) return;
    // Channel callbacks below may drop the last other reference (empty while
    // the destructor runs).
    const auto self = weak_from_this().lock();
    m_alive = false;
    m_failure = reason;
    if (auto abortConnect = std::exchange(m_abortConnect, nullptr)) abortConnect();
    // libssh closes the socket below: the notifiers must not watch it any more.
    for (QSocketNotifier *n : {m_readNotifier, m_writeNotifier}) {
        if (!n) continue;
        n->setEnabled(false);
        n->deleteLater();
    }
    m_readNotifier = m_writeNotifier = nullptr;
    if (m_keepAliveTimer) m_keepAliveTimer->stop();
    if (m_setUpDeadline) m_setUpDeadline->stop();
    if (m_rekeyTimer) m_rekeyTimer->stop();
    m_rekeyPreparing = false;

    std::vector<std::shared_ptr<SshChannel>> channels;
    for (auto &weak : m_channels)
        if (auto ch = weak.lock()) channels.push_back(std::move(ch));
    // ssh_disconnect frees every channel of the session: let go of them first.
    for (auto &ch : channels) ch->detach();
    for (auto &ch : channels) ch->finish(reason);

    if (m_lent) {
        // A call on another thread has the session: it is let go of once
        // that call returns, which ending the agent's relay hastens.
        m_releasePending = true;
        if (m_interruptBlocking) m_interruptBlocking();
    } else {
        releaseConnection();
    }
    // Waiters learn of it from the loop, not from inside this call.
    schedulePump(true);
    if (auto ended = std::exchange(onEnded, nullptr)) ended(reason);
}

void SshSession::releaseConnection()
{
    m_releasePending = false;
    if (m_connected && m_ssh) {
        if (m_event) ssh_event_remove_session(m_event.get(), m_ssh.get());
        ssh_disconnect(m_ssh.get()); // sends a goodbye if it can; never waits
        // libssh does not close a socket it was handed (SSH_OPTIONS_FD): the
        // descriptor is ours. Without this a session whose peer never hangs
        // up (a silent link, a login that timed out) stays connected.
        if (m_fd >= 0 && ::fcntl(m_fd, F_GETFD) != -1) ::close(m_fd);
    } else if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = -1;
    // The proxy command or the jump host's session ends with the session.
    if (m_link) m_link->close();
}

void SshSession::close() { fail(SshSessionText::tr("The SSH session to %1 was closed").arg(m_label)); }

void SshSession::forgetChannel(SshChannel *channel)
{
    std::erase_if(m_channels, [channel](const std::weak_ptr<SshChannel> &w) {
        auto p = w.lock();
        return !p || p.get() == channel;
    });
}

} // namespace olv
