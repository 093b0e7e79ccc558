// The UI thread while a login waits on an SSH agent that takes its time (as
// one does that asks its user to confirm, or to touch a security key): a
// real ssh-agent behind an agent that holds each signature back for
// --delay-ms, a 1 ms timer on the UI thread, and logins with the agent's key.
//
//   bench_agent [--delay-ms 2000] [--logins 5]
//
// Rows:
//   ours         SshClientService::connect with the agent method (libssh's
//                agent calls on a thread of their own, the agent reached
//                through the session's relay)
//   libssh alone the same login made by libssh's blocking calls on the UI
//                thread, for comparison: what a login that waits on the
//                agent where it runs does to the window
// Columns: login time (median), and the gaps between the timer's ticks
// while the logins run: median, 99th percentile and the longest.
#include "core/errors.h"
#include "core/ssh/ssh_client_service.h"
#include "support/await.h"
#include "support/ssh_agents.h"
#include "support/sshd_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <libssh/libssh.h>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace olv;
using namespace olv::test;

namespace {

double percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

// The gaps between the ticks of a 1 ms timer while work runs.
struct TimerGaps {
    std::vector<double> gaps;
    QElapsedTimer clock;
    QTimer timer;
    TimerGaps()
    {
        timer.setInterval(1);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            gaps.push_back(double(clock.nsecsElapsed()) / 1e6);
            clock.restart();
        });
    }
    void start()
    {
        gaps.clear();
        clock.start();
        timer.start();
    }
    void stop()
    {
        timer.stop();
        gaps.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
};

void printRow(const char *name, const std::vector<double> &logins, const TimerGaps &t)
{
    std::printf("| %-12s | %8.0f ms | %7.2f ms | %7.2f ms | %8.1f ms |\n", name, percentile(logins, 0.5),
                percentile(t.gaps, 0.5), percentile(t.gaps, 0.99), percentile(t.gaps, 1.0));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int delayMs = 2000;
    int logins = 5;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--delay-ms")) delayMs = args[i + 1].toInt();
        if (args[i] == QLatin1String("--logins")) logins = args[i + 1].toInt();
    }

    SshdFixture sshd;
    if (!sshd.start()) qFatal("sshd: %s", qPrintable(sshd.error()));
    SshAgentFixture agent;
    if (!agent.start() || !agent.add(sshd.keyPath(KeyKind::ed25519))) qFatal("ssh-agent: %s", qPrintable(agent.error()));
    DelayingAgent slow(agent.socketPath());
    if (!slow.start()) qFatal("cannot start the delaying agent");
    slow.setSignDelayMs(delayMs);
    QTemporaryDir dir;

    std::printf("Logins with an agent that answers each signing request after %d ms (%d logins)\n\n", delayMs, logins);
    std::printf("| login by     | login      | gap p50    | gap p99    | longest gap |\n");
    std::printf("|---|---|---|---|---|\n");

    {
        SshClientService service(QDir(dir.path()).filePath(QStringLiteral("known_hosts")));
        OpenSshSetup setup;
        setup.localUser = sshd.user();
        setup.agentSocket = slow.socketPath();
        service.setOpenSsh(setup);
        ServerConnection record = sshd.record(QStringLiteral("bench"));
        record.authMethod = SshAuthMethod::agent;
        record.privateKeyPath.reset();
        // The host key is on record before the timing starts.
        test::await(service.connect(record));
        test::await(service.disconnectAll());
        std::vector<double> times;
        TimerGaps gaps;
        gaps.start();
        for (int i = 0; i < logins; ++i) {
            QElapsedTimer t;
            t.start();
            test::await(service.connect(record));
            times.push_back(double(t.nsecsElapsed()) / 1e6);
            test::await(service.disconnectAll());
        }
        gaps.stop();
        printRow("ours", times, gaps);
    }

    {
        std::vector<double> times;
        TimerGaps gaps;
        gaps.start();
        for (int i = 0; i < logins; ++i) {
            // Let the timer tick between logins, as between ours.
            QElapsedTimer pause;
            pause.start();
            while (pause.elapsed() < 20) QCoreApplication::processEvents();
            QElapsedTimer t;
            t.start();
            ssh_session s = ssh_new();
            const QByteArray host = sshd.host().toUtf8();
            const QByteArray user = sshd.user().toUtf8();
            const QByteArray socket = QFile::encodeName(slow.socketPath());
            const unsigned int port = unsigned(sshd.port());
            const int strict = 0;
            const bool no = false;
            ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
            ssh_options_set(s, SSH_OPTIONS_HOST, host.constData());
            ssh_options_set(s, SSH_OPTIONS_PORT, &port);
            ssh_options_set(s, SSH_OPTIONS_USER, user.constData());
            ssh_options_set(s, SSH_OPTIONS_STRICTHOSTKEYCHECK, &strict);
            ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
            ssh_options_set(s, SSH_OPTIONS_IDENTITY_AGENT, socket.constData());
            if (ssh_connect(s) != SSH_OK) qFatal("libssh connect: %s", ssh_get_error(s));
            ssh_userauth_none(s, nullptr);
            if (ssh_userauth_agent(s, nullptr) != SSH_AUTH_SUCCESS) qFatal("libssh agent login: %s", ssh_get_error(s));
            times.push_back(double(t.nsecsElapsed()) / 1e6);
            ssh_disconnect(s);
            ssh_free(s);
            // The timer's next tick shows how long the thread was away.
            QCoreApplication::processEvents();
        }
        gaps.stop();
        printRow("libssh alone", times, gaps);
    }
    return 0;
}
