/*
 * Runs a Python SSH server script as a child process for tests. start() launches it and reads
 * standard output until a PORT line gives the number to connect to. waitForOutput() goes on
 * filling the same buffer, so text printed during the start still counts. stop() ends the process,
 * and the destructor calls it too.
 */
#include "support/asyncssh_server.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QTest>

#include <signal.h>
#include <sys/prctl.h>

namespace olv::test {

AsyncSshServer::AsyncSshServer(QString authorizedKeys, QStringList extraArgs)
    : m_authorizedKeys(std::move(authorizedKeys)), m_extraArgs(std::move(extraArgs))
{
}

AsyncSshServer::~AsyncSshServer() { stop(); }

bool AsyncSshServer::start()
{
    const QString script = QDir(qEnvironmentVariable("OLV_SOURCE_DIR")).filePath(
        QStringLiteral("tests/support/asyncssh_server.py"));
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    // The server dies with the test executable, also when it crashes.
    m_process->setChildProcessModifier([]() { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // Debian's python, which has the asyncssh package (another python3 on
    // PATH may not).
    m_process->start(QStringLiteral("/usr/bin/python3"),
                     QStringList{script, QStringLiteral("--host-key"), m_dir.filePath(QStringLiteral("host_key")),
                                 QStringLiteral("--authorized-keys"), m_authorizedKeys}
                         + m_extraArgs);
    if (!m_process->waitForStarted(10000)) {
        m_error = QStringLiteral("cannot start the asyncssh server: ") + m_process->errorString();
        return false;
    }
    const QDeadlineTimer deadline(20000);
    QByteArray &out = m_output;
    // The loop also ends when the process exits, so a script that fails at once does not use up
    // the 20 seconds.
    while (!deadline.hasExpired() && m_process->state() == QProcess::Running) {
        m_process->waitForReadyRead(200);
        out += m_process->readAllStandardOutput();
        const int at = out.indexOf("PORT ");
        // Output can arrive in pieces, so the number is read only once its line is complete. For
        // "PORT 40022" and a newline, at is 0 and the newline is at 10, so five characters from
        // position 5 give 40022.
        if (at >= 0 && out.indexOf('\n', at) > at) {
            m_port = out.mid(at + 5, out.indexOf('\n', at) - at - 5).trimmed().toInt();
            return m_port > 0;
        }
    }
    m_error = QStringLiteral("the asyncssh server did not start: ")
              + QString::fromLocal8Bit(out + m_process->readAllStandardError());
    return false;
}

bool AsyncSshServer::waitForOutput(const QString &text, int ms)
{
    const QByteArray wanted = text.toUtf8();
    return QTest::qWaitFor(
        [&] {
            if (m_process) m_output += m_process->readAllStandardOutput();
            return m_output.contains(wanted);
        },
        ms);
}

void AsyncSshServer::stop()
{
    if (!m_process) return;
    if (m_process->state() != QProcess::NotRunning) {
        // Closing the server's standard input comes first, with three seconds for it to exit by
        // itself, before it is killed.
        m_process->closeWriteChannel();
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(3000);
        }
    }
    m_process.reset();
}

} // namespace olv::test
