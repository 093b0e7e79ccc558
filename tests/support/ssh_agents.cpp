/*
 * Runs a real ssh-agent in a temporary folder, and a proxy that stands between an SSH client and
 * such an agent to make its signatures slow. The proxy's accept thread starts one thread per
 * client, which opens its own upstream connection and carries one request and its answer at a
 * time. These threads share the socket list and the holding flag under one mutex. Reads, holds and
 * delays end soon after the stop flag is set, which lets stop() join the threads.
 */
#include "support/ssh_agents.h"

#include "support/sshd_fixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace olv::test {

namespace {

// The address starts zeroed and the copy leaves out the last byte of sun_path, so the name stays
// null-terminated. With Linux's 108 bytes, a path is cut after 107.
sockaddr_un unixAddress(const QString &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), std::min<size_t>(size_t(name.size()), sizeof address.sun_path - 1));
    return address;
}

} // namespace

// ------------------------------------------------------------ SshAgentFixture

SshAgentFixture::SshAgentFixture() = default;

SshAgentFixture::~SshAgentFixture() { stop(); }

QString SshAgentFixture::socketPath() const { return QDir(m_dir.path()).filePath(QStringLiteral("agent.sock")); }

// The agent runs in the foreground (-D), so that m_process is the agent itself and not a parent
// that forks and exits. Its socket file is the sign that add() has something to connect to.
bool SshAgentFixture::start()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // Runs in the child before ssh-agent is executed: the kernel kills the agent when the thread
    // that started it ends, so a crashed test leaves none behind.
    m_process->setChildProcessModifier([]() { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process->start(QStringLiteral("ssh-agent"), {QStringLiteral("-D"), QStringLiteral("-a"), socketPath()});
    if (!m_process->waitForStarted(10000)) {
        m_error = QStringLiteral("cannot start ssh-agent (openssh-client): ") + m_process->errorString();
        return false;
    }
    const QDeadlineTimer deadline(20000);
    while (!QFileInfo::exists(socketPath())) {
        if (deadline.hasExpired() || m_process->state() != QProcess::Running) {
            m_error = QStringLiteral("ssh-agent did not create its socket: ") + QString::fromLocal8Bit(m_process->readAll());
            return false;
        }
        QThread::msleep(10);
    }
    return true;
}

void SshAgentFixture::stop()
{
    if (!m_process) return;
    m_process->kill();
    m_process->waitForFinished(5000);
    m_process.reset();
}

bool SshAgentFixture::add(const QString &keyPath, const QString &passphrase)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SSH_AUTH_SOCK"), socketPath());
    // A small script prints the passphrase, since ssh-add takes none as an argument. "force" has
    // the script used even when the tests run in a terminal; older OpenSSH releases use it only
    // when DISPLAY is set.
    if (!passphrase.isEmpty()) {
        const QString askpass = QDir(m_dir.path()).filePath(QStringLiteral("askpass.sh"));
        QFile script(askpass);
        if (!script.open(QIODevice::WriteOnly)) return false;
        script.write("#!/bin/sh\necho '" + passphrase.toUtf8() + "'\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QStringLiteral("SSH_ASKPASS"), askpass);
        env.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
    }
    int code = 0;
    const QString out = SshdFixture::run(QStringLiteral("ssh-add"), {keyPath}, &code, {}, env);
    if (code != 0) m_error = QStringLiteral("ssh-add failed: ") + out;
    return code == 0;
}

// -------------------------------------------------------------- DelayingAgent

DelayingAgent::DelayingAgent(QString upstreamSocket) : m_upstream(std::move(upstreamSocket)) {}

DelayingAgent::~DelayingAgent() { stop(); }

QString DelayingAgent::socketPath() const { return QDir(m_dir.path()).filePath(QStringLiteral("delaying.sock")); }

// The socket listens before this returns, so a client can connect at once and wait in the backlog.
// An object serves for one run, because stop() sets m_stopping for good.
bool DelayingAgent::start()
{
    m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = unixAddress(socketPath());
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::listen(m_listen, 16) != 0)
        return false;
    m_acceptor = std::thread([this]() { acceptLoop(); });
    return true;
}

void DelayingAgent::stop()
{
    // Only the first call goes on, so the destructor does not close the descriptors a second time
    // after an explicit stop().
    if (m_stopping.exchange(true)) return;
    {
        std::lock_guard lock(m_mutex);
        m_holding = false;
        for (int fd : m_sockets) ::shutdown(fd, SHUT_RDWR);
    }
    m_released.notify_all();
    // The accept thread goes first because it adds to m_clients; after that the list no longer
    // changes. The mutex must be free here, as client threads take it on their way out of a hold.
    if (m_acceptor.joinable()) m_acceptor.join();
    for (auto &t : m_clients)
        if (t.joinable()) t.join();
    // Closed only after the joins: the number of a descriptor closed earlier could be reused while
    // a thread still reads from it.
    for (int fd : m_sockets) ::close(fd);
    m_sockets.clear();
    if (m_listen >= 0) ::close(m_listen);
}

void DelayingAgent::setHolding(bool holding)
{
    {
        std::lock_guard lock(m_mutex);
        m_holding = holding;
    }
    m_released.notify_all();
}

void DelayingAgent::release() { setHolding(false); }

void DelayingAgent::acceptLoop()
{
    while (!m_stopping) {
        pollfd p{m_listen, POLLIN, 0};
        // The 50 ms limit brings the loop back to m_stopping even when no client comes.
        if (::poll(&p, 1, 50) <= 0) continue;
        const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::lock_guard lock(m_mutex);
        m_sockets.push_back(client);
        m_clients.emplace_back([this, client]() { serve(client); });
    }
}

void DelayingAgent::serve(int client)
{
    const int upstream = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = unixAddress(m_upstream);
    if (upstream < 0 || ::connect(upstream, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        // Not yet in m_sockets, so stop() would not close it. Sockets in that list are only shut
        // down by this thread and left for stop() to close.
        if (upstream >= 0) ::close(upstream);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_sockets.push_back(upstream);
    }
    const auto readFully = [this](int fd, char *buffer, size_t n) {
        size_t done = 0;
        while (done < n && !m_stopping) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t got = ::recv(fd, buffer + done, n - done, 0);
            if (got <= 0) return false;
            done += size_t(got);
        }
        return done == n;
    };
    const auto readMessage = [&](int fd, QByteArray &message) {
        char length[4];
        if (!readFully(fd, length, 4)) return false;
        // Big-endian length: the bytes 0, 0, 1, 2 give 258. The quint8 casts keep bytes of 128 and
        // more from being sign-extended where char is signed.
        const quint32 n = (quint32(quint8(length[0])) << 24) | (quint32(quint8(length[1])) << 16)
                          | (quint32(quint8(length[2])) << 8) | quint32(quint8(length[3]));
        // An empty message would have no type byte at index 4, which the loop below reads.
        if (n == 0 || n > 1024 * 1024) return false;
        message = QByteArray(length, 4) + QByteArray(int(n), Qt::Uninitialized);
        return readFully(fd, message.data() + 4, n);
    };
    const auto writeAll = [](int fd, const QByteArray &data) {
        return ::send(fd, data.constData(), size_t(data.size()), MSG_NOSIGNAL) == data.size();
    };
    for (;;) {
        QByteArray request, answer;
        // The upstream answer is fetched before any hold, so a held request has already been
        // signed and only its answer is late.
        if (!readMessage(client, request) || !writeAll(upstream, request) || !readMessage(upstream, answer)) break;
        if (request.at(4) == 13) { // a signing request
            ++m_signRequests;
            std::unique_lock lock(m_mutex);
            if (m_holding) {
                ++m_held;
                // Waiting gives up the mutex, so setHolding() and other clients can go on. The
                // result is false only when the time ran out with the hold still in place.
                const bool let = m_released.wait_for(lock, std::chrono::seconds(60),
                                                     [this]() { return !m_holding || m_stopping; });
                if (!let) m_releasedByTimeout = true;
                --m_held;
            }
            lock.unlock();
            // Sleeps in 10 ms steps to notice a stop; a delay of 25 takes three steps, about 30
            // ms.
            for (int waited = 0; waited < m_delayMs && !m_stopping; waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!writeAll(client, answer)) break;
    }
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(upstream, SHUT_RDWR);
}

} // namespace olv::test
