#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace olv::test {

// A real OpenSSH ssh-agent on a socket of its own, holding the keys that
// ssh-add gives it. Stopped when destroyed.
class SshAgentFixture {
public:
    SshAgentFixture();
    ~SshAgentFixture();

    // Starts the agent; false with error() on failure.
    bool start();
    void stop();
    // Adds a key file (without passphrase) or, given one, a protected key.
    bool add(const QString &keyPath, const QString &passphrase = {});
    QString socketPath() const;
    QString error() const { return m_error; }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    QString m_error;
};

// An agent in front of another one that takes its time, as an agent does
// that asks its user to confirm or to touch a security key: every request
// is passed on, and the answers to signing requests are held back, for a
// fixed time or until the test lets them go. Runs on threads of its own with
// blocking I/O, so that only the program under test can be stalled.
class DelayingAgent {
public:
    explicit DelayingAgent(QString upstreamSocket);
    ~DelayingAgent();

    bool start();
    void stop();
    QString socketPath() const;

    // Each answer to a signing request waits this long (0: none).
    void setSignDelayMs(int ms) { m_delayMs = ms; }
    // While holding, answers to signing requests wait for release() (or,
    // at the latest, for 60 s, which releasedByTimeout() then reports).
    void setHolding(bool holding);
    void release();
    // Signing requests that arrived, and those being held now.
    int signRequests() const { return m_signRequests; }
    int held() const { return m_held; }
    bool releasedByTimeout() const { return m_releasedByTimeout; }

private:
    void acceptLoop();
    void serve(int client);

    QString m_upstream;
    QTemporaryDir m_dir;
    int m_listen = -1;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_delayMs{0};
    std::atomic<int> m_signRequests{0};
    std::atomic<int> m_held{0};
    std::atomic<bool> m_releasedByTimeout{false};
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_holding = false;
    std::thread m_acceptor;
    std::vector<std::thread> m_clients;
    std::vector<int> m_sockets;
};

} // namespace olv::test
