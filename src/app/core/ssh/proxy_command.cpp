/*
 * Runs a shell command as the transport of an SSH connection and keeps what is needed to explain
 * its failure. start() makes the socket pair and the process and waits until the shell runs or
 * fails to; the caller then takes the session's end. Signal handlers gather standard error and the
 * exit result, which errorOutput() turns into text. close() cuts those handlers off and leaves the
 * process to end on its own, so errors have to be asked for before it.
 */
#include "core/ssh/proxy_command.h"

#include "core/async/one_shot.h"
#include "core/errors.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <sys/socket.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Texts built here reach a person in error messages.
struct ProxyCommandText {
    Q_DECLARE_TR_FUNCTIONS(ProxyCommand)
};

} // namespace

namespace olv {

namespace {

constexpr qsizetype kKeptErrorBytes = 64 * 1024;
// Time a command gets to end after it was asked to.
constexpr int kEndGraceMs = 3000;

} // namespace

QCoro::Task<std::unique_ptr<ProxyCommand>> ProxyCommand::start(QString command)
{
    std::unique_ptr<ProxyCommand> self(new ProxyCommand());
    self->m_command = command;
    // Parent of the process and receiver of its signals, so close() can drop the handlers with one
    // disconnect.
    self->m_context = std::make_unique<QObject>();
    int fds[2];
    // Close-on-exec keeps both descriptors out of the command; the copies dup2 makes in the child
    // do not carry the flag and stay open.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw SshError(ProxyCommandText::tr("Could not make a socket pair for the proxy command: %1")
                           .arg(QString::fromLocal8Bit(std::strerror(errno))));
    self->m_sessionEnd = fds[0];
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    const int commandEnd = fds[1];

    auto *process = new QProcess(self->m_context.get());
    self->m_process = process;
    // Standard input and output are the pair's other end (set in the
    // child, after QProcess made its own arrangements); standard error
    // comes here.
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    process->setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process->setChildProcessModifier([commandEnd]() {
        ::dup2(commandEnd, STDIN_FILENO);
        ::dup2(commandEnd, STDOUT_FILENO);
    });
    // The unique_ptr moves to the caller, but the object stays where it is, so the handlers can
    // hold its address until close().
    ProxyCommand *raw = self.get();
    QObject::connect(process, &QProcess::readyReadStandardError, self->m_context.get(), [raw, process]() {
        raw->m_stderr += process->readAllStandardError();
        // With 65000 bytes kept and 1000 more arriving, the oldest 464 go and 65536 stay.
        if (raw->m_stderr.size() > kKeptErrorBytes) raw->m_stderr = raw->m_stderr.right(kKeptErrorBytes);
    });
    QObject::connect(process, &QProcess::finished, self->m_context.get(),
                     [raw, process](int code, QProcess::ExitStatus status) {
                         raw->m_stderr += process->readAllStandardError();
                         raw->m_finished = true;
                         raw->m_exitCode = code;
                         raw->m_crashed = status == QProcess::CrashExit;
                     });
    OneShot started;
    QString startError;
    QObject::connect(process, &QProcess::started, self->m_context.get(), [&]() { started.setLater(); });
    QObject::connect(process, &QProcess::errorOccurred, self->m_context.get(), [&](QProcess::ProcessError error) {
        // Other errors, such as a crash, come after a start and are left to the finished handler.
        if (error != QProcess::FailedToStart) return;
        startError = process->errorString();
        started.setLater();
    });
    // Only a shell that cannot run fails the start: a program it does not find shows later as the
    // shell's exit status.
    process->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    // The child has its copy; ours would keep the connection open after
    // the command ended.
    ::close(commandEnd);
    co_await started.wait();
    // These handlers refer to locals of this coroutine and must be gone before it returns.
    QObject::disconnect(process, &QProcess::started, self->m_context.get(), nullptr);
    QObject::disconnect(process, &QProcess::errorOccurred, self->m_context.get(), nullptr);
    if (!startError.isEmpty())
        throw SshError(ProxyCommandText::tr("Could not start the proxy command \"%1\": %2").arg(command, startError));
    co_return self;
}

ProxyCommand::~ProxyCommand()
{
    close();
    if (m_sessionEnd >= 0) ::close(m_sessionEnd);
}

// Leaves -1 behind, so the destructor does not close a descriptor the caller now owns; a second
// call returns -1.
int ProxyCommand::takeSessionEnd() { return std::exchange(m_sessionEnd, -1); }

void ProxyCommand::close()
{
    if (!m_process) return;
    QProcess *process = std::exchange(m_process, nullptr);
    // The process may outlive this object, which the handlers point to.
    QObject::disconnect(process, nullptr, m_context.get(), nullptr);
    if (process->state() == QProcess::NotRunning) {
        delete process;
        return;
    }
    // Left to end by itself (its connection is closed by now), asked to,
    // and killed after a grace time; it deletes itself once it ended.
    process->setParent(nullptr);
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->terminate();
    // The process is the timer's context: once it is deleted, the kill is not tried.
    QTimer::singleShot(kEndGraceMs, process, [process]() {
        if (process->state() != QProcess::NotRunning) process->kill();
    });
}

QCoro::Task<QString> ProxyCommand::errorOutput(std::chrono::milliseconds wait)
{
    if (m_process && !m_finished) {
        // Receiver of both signals below; its end disconnects whichever has not fired, as both
        // refer to the local event.
        QObject guard;
        OneShot ended;
        QObject::connect(m_process, &QProcess::finished, &guard, [&]() { ended.setLater(); });
        QTimer::singleShot(wait, &guard, [&]() { ended.setLater(); });
        co_await ended.wait();
        // close() may have run during the wait, so the pointer is checked again.
        if (m_process) m_stderr += m_process->readAllStandardError();
    }
    QString text = QString::fromLocal8Bit(m_stderr).trimmed();
    if (m_finished && m_crashed) {
        text = text.isEmpty() ? ProxyCommandText::tr("(it was killed)") : text;
    } else if (m_finished && m_exitCode != 0) {
        // Status 1 with "no route" on standard error gives "exit status 1: no route", without
        // output just "exit status 1". After status 0, or while still running, the text stays as
        // it is.
        text = ProxyCommandText::tr("exit status %1%2").arg(m_exitCode).arg(text.isEmpty() ? QString() : QStringLiteral(": ") + text);
    }
    co_return text;
}

} // namespace olv
