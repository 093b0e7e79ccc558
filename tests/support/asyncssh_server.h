#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace olv::test {

// The SSH and SFTP server of asyncssh_server.py (Python's asyncssh, a Debian
// package) on 127.0.0.1: unlike OpenSSH's it sends an SSH_MSG_IGNORE before
// every packet and rekeys by volume; its options make it misbehave on purpose
// (see the script). Stopped when destroyed.
class AsyncSshServer {
public:
    // authorizedKeys: an OpenSSH authorized_keys file; extraArgs: the
    // script's options ("--rekey-bytes", "1000000", ...).
    AsyncSshServer(QString authorizedKeys, QStringList extraArgs = {});
    ~AsyncSshServer();

    // Starts the server; false (with error()) when it cannot, for example
    // when python3-asyncssh is missing.
    bool start();
    void stop();
    int port() const { return m_port; }
    QString error() const { return m_error; }
    // Waits (running the event loop) until the server printed a line
    // containing text, such as "STALLED /path" when it left a request
    // about that path unanswered; false when the time ran out first.
    bool waitForOutput(const QString &text, int ms);

private:
    QString m_authorizedKeys;
    QStringList m_extraArgs;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
    QString m_error;
    QByteArray m_output; // standard output so far
};

} // namespace olv::test
