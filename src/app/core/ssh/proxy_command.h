#pragma once

#include <QByteArray>
#include <QString>

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

#include <chrono>
#include <memory>

class QObject;
class QProcess;

namespace olv {

// A proxy command (OpenSSH's ProxyCommand) that carries one SSH connection:
// started with /bin/sh -c, its standard input and output are one end of a
// socket pair, the other end is the session's socket. Its standard error is
// kept for the error text of a failed login. Ends with the session.
class ProxyCommand {
public:
    // Starts the command; fails with SshError when it cannot be started.
    static QCoro::Task<std::unique_ptr<ProxyCommand>> start(QString command);
    ~ProxyCommand();
    ProxyCommand(const ProxyCommand &) = delete;
    ProxyCommand &operator=(const ProxyCommand &) = delete;

    // The session's end of the pair; the caller owns it.
    int takeSessionEnd();
    // Ends the command: asks it to stop, and kills it when it does not
    // within a few seconds.
    void close();
    // What the command wrote to its standard error (the last 64 KiB),
    // trimmed, after it ended or `wait` passed; with its exit status when
    // it ended with one other than 0.
    QCoro::Task<QString> errorOutput(std::chrono::milliseconds wait);
    QString command() const { return m_command; }

private:
    ProxyCommand() = default;

    QString m_command;
    std::unique_ptr<QObject> m_context;
    QProcess *m_process = nullptr; // owned by m_context until close()
    int m_sessionEnd = -1;
    QByteArray m_stderr;
    bool m_finished = false;
    int m_exitCode = 0;
    bool m_crashed = false;
};

} // namespace olv
