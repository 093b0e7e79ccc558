// Connection and command latency of SshClientService against OpenSSH's ssh,
// directly on loopback and through the latency proxy.
//
//   bench_ssh [--proxy PATH-TO-latency-proxy] [--delay-ms 25] [--iterations N]
//
// Rows (median of N runs, milliseconds):
//   connect + login       ours: SshClientService::connect; ssh: a control
//                         master that backgrounds itself once logged in (-f -N -M)
//   `true`, open session  ours: runCommand("true"); ssh: `true` through the master
//   new connection `true` ours: connect + runCommand + disconnect; ssh: `ssh host true`
//   stream from server    MB/s of `head -c SIZE /dev/zero` read over a new
//                         connection (ours: an exec channel whose receive window
//                         follows the round trip); ratio = our time / OpenSSH time
// The ssh figures include starting the ssh process (a few ms).
#include "core/errors.h"
#include "core/ssh/channel_stream.h"
#include "core/ssh/ssh_client_service.h"
#include "support/await.h"
#include "support/sshd_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace olv;
using namespace olv::test;

namespace {

// Takes a copy, so the sort leaves the caller's samples in their order. With an even count it
// averages the two middle values: 1, 2, 3, 10 gives 2.5. No samples give 0, which the ratio
// columns in main guard against.
double median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Wall time of one call of f. Asynchronous work has to be awaited inside f, or only its start is
// measured; an exception from f passes through and yields no sample.
double timeMs(const std::function<void()> &f)
{
    QElapsedTimer t;
    t.start();
    f();
    return double(t.nsecsElapsed()) / 1e6;
}

// One measuring setup, used for both the direct port and the proxy's port. It keeps a reference to
// the fixture, which must outlive it, and main fills the first three fields by position, so their
// order matters.
struct Bench {
    SshdFixture &sshd;
    QString dir;
    int iterations;

    // The port is a parameter because the same server is reached directly or through the proxy.
    // The id is what the later runCommand and openExecChannel calls use to name this connection.
    ServerConnection record(int port) const
    {
        ServerConnection c;
        c.id = QStringLiteral("bench");
        c.host = sshd.host();
        c.port = port;
        c.username = sshd.user();
        c.displayName = c.username + QLatin1Char('@') + c.host;
        c.authMethod = SshAuthMethod::privateKey;
        c.privateKeyPath = sshd.keyPath(KeyKind::ed25519);
        return c;
    }

    // The user's own ssh configuration is kept out, and BatchMode makes ssh fail rather than wait
    // at a prompt. The destination comes last: further options must go in front of this list, and
    // whatever is appended becomes the remote command.
    QStringList sshArgs(int port) const
    {
        return {QStringLiteral("-F"), QStringLiteral("/dev/null"),
                QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
                QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=no"),
                QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=") + QDir(dir).filePath(QStringLiteral("ssh_known_hosts")),
                QStringLiteral("-o"), QStringLiteral("IdentitiesOnly=yes"),
                QStringLiteral("-o"), QStringLiteral("LogLevel=ERROR"),
                QStringLiteral("-i"), sshd.keyPath(KeyKind::ed25519),
                QStringLiteral("-p"), QString::number(port),
                QStringLiteral("%1@%2").arg(sshd.user(), sshd.host())};
    }

    // Blocks until ssh ends and returns its exit code, or -1 when it does not start, overruns the
    // minute or crashes. Output goes straight to the null device, so streamed data never passes
    // through this process.
    static int runSsh(const QStringList &args)
    {
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(QStringLiteral("ssh"), args);
        if (!p.waitForStarted(10000) || !p.waitForFinished(60000)) return -1;
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // The first three are milliseconds, where less is better; streamMBs is a rate, where more is
    // better. That is why main turns its ratio round.
    struct Row {
        double connect = 0, command = 0, full = 0, streamMBs = 0;
    };
    qint64 streamBytes = 256ll * 1024 * 1024;

    QString streamCommand() const { return QStringLiteral("head -c %1 /dev/zero").arg(streamBytes); }

    // Times a whole connection: login, channel, all the data and the disconnect. The ssh command
    // in sshStream covers the same span, so the two rates can be compared.
    double oursStream(int port) const
    {
        std::vector<double> times;
        for (int i = 0; i < 1; ++i) {
            SshClientService service(knownHosts());
            qint64 received = 0;
            bool closed = false;
            times.push_back(timeMs([&] {
                test::await(service.connect(record(port)));
                auto channel = test::await(service.openExecChannel(QStringLiteral("bench"), streamCommand()));
                // Receive window from the round trip: about rtt x 320 MB/s, 2 to 32 MiB.
                const double w = channel->roundTripMs() / 1000.0 * 320e6;
                // A 25 ms round trip gives 0.025 x 320e6 = 8,000,000 bytes, used as it is. At 1 ms
                // the result, 320,000, is raised to 2 MiB, and from about 105 ms the 32 MiB cap
                // holds.
                channel->setReceiveWindow(int(std::clamp(w, 2.0 * 1024 * 1024, 32.0 * 1024 * 1024)));
                channel->onData = [&](QByteArrayView d) { received += d.size(); };
                // The handlers write to locals of this function, so the loop below keeps running
                // events until the channel has closed. It sleeps between events instead of
                // spinning.
                channel->onClosed = [&](const QString &) { closed = true; };
                while (!closed) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                test::await(service.disconnectAll());
            }));
            // A short stream ends the bench, because the rate below divides the full size by the
            // time and would come out too high.
            if (received != streamBytes) qFatal("stream short: %lld bytes", received);
        }
        // Decimal megabytes: 256 MiB is 268,435,456 bytes, so a run of 1000 ms gives 268.4 MB/s.
        return double(streamBytes) / 1e6 / (median(times) / 1000.0);
    }

    // One sample per call, with process start, login and exit in it; measure calls this three
    // times and takes the median.
    double sshStream(int port) const
    {
        std::vector<double> times;
        times.push_back(timeMs([&] { runSsh(sshArgs(port) + QStringList{streamCommand()}); }));
        return double(streamBytes) / 1e6 / (median(times) / 1000.0);
    }

    struct Samples {
        std::vector<double> connect, command, full, stream;
    };
    // Fills Row by position, so the order here must follow Row's fields.
    static Row summary(const Samples &s) { return {median(s.connect), median(s.command), median(s.full), median(s.stream)}; }

    // Kept apart from the ssh_known_hosts file given to OpenSSH, so neither client depends on what
    // the other writes.
    QString knownHosts() const { return QDir(dir).filePath(QStringLiteral("known_hosts")); }

    // Adds one sample to each latency list. The first service gives the login and then a command
    // on that open session; its disconnect is not timed.
    void oursRound(int port, Samples &s) const
    {
        {
            SshClientService service(knownHosts());
            s.connect.push_back(timeMs([&] { test::await(service.connect(record(port))); }));
            s.command.push_back(timeMs([&] { test::await(service.runCommand(QStringLiteral("bench"), QStringLiteral("true"))); }));
            test::await(service.disconnectAll());
        }
        // A fresh service, so the full cycle cannot reuse the session above. It is built before
        // the clock starts.
        SshClientService service(knownHosts());
        s.full.push_back(timeMs([&] {
            test::await(service.connect(record(port)));
            test::await(service.runCommand(QStringLiteral("bench"), QStringLiteral("true")));
            test::await(service.disconnectAll());
        }));
    }

    // The order matters: start the master, run a command through it, end it, then time a login
    // that stands on its own.
    void sshRound(int port, Samples &s) const
    {
        // Unix socket paths have a small length limit, which this short path stays within. The
        // process id keeps benches running at the same time apart.
        const QString control = QStringLiteral("/tmp/olv-bench-%1.sock").arg(QCoreApplication::applicationPid());
        const QStringList base = sshArgs(port);
        // ssh will not set up a master on a socket file that already exists.
        QFile::remove(control);
        int code = 0;
        s.connect.push_back(timeMs([&] {
            // With -f the started process exits once login is done and the master lives on in the
            // background, so the return of runSsh marks the end of the login.
            code = runSsh(QStringList{QStringLiteral("-f"), QStringLiteral("-N"), QStringLiteral("-M"),
                                      QStringLiteral("-S"), control} + base);
        }));
        if (code != 0) qFatal("ssh control master failed (%d)", code);
        s.command.push_back(timeMs([&] {
            // Goes over the master's connection without a new login. ssh falls back to a direct
            // connection when it finds no master, which is why the check above has to come first.
            code = runSsh(QStringList{QStringLiteral("-S"), control} + base + QStringList{QStringLiteral("true")});
        }));
        if (code != 0) qFatal("ssh through the master failed (%d)", code);
        // The master would otherwise outlive the round and hold the socket path the next round
        // needs. Not timed.
        runSsh(QStringList{QStringLiteral("-S"), control, QStringLiteral("-O"), QStringLiteral("exit")} + base);
        // Without -S, and with no configuration file read, this makes a full connection of its
        // own.
        s.full.push_back(timeMs([&] { code = runSsh(base + QStringList{QStringLiteral("true")}); }));
        if (code != 0) qFatal("ssh failed (%d)", code);
    }

    // Ours and OpenSSH take turns, so that a busy machine weighs on both alike.
    std::pair<Row, Row> measure(int port) const
    {
        {
            // The server's key on record for this port, as the user's trust
            // would put it.
            if (!sshd.trustIn(knownHosts(), port)) qFatal("cannot record the host key");
            // An untimed first connection, after the key is recorded because connect refuses an
            // unknown host. A login that cannot work throws here, before any sample is taken.
            SshClientService warm(knownHosts());
            test::await(warm.connect(record(port)));
        }
        runSsh(sshArgs(port) + QStringList{QStringLiteral("true")}); // records the host key
        Samples ours, ssh;
        for (int i = 0; i < iterations; ++i) {
            oursRound(port, ours);
            sshRound(port, ssh);
        }
        // Three streams per client whatever the iteration count, again in turns.
        for (int i = 0; i < 3; ++i) {
            ours.stream.push_back(oursStream(port));
            ssh.stream.push_back(sshStream(port));
        }
        return {summary(ours), summary(ssh)};
    }
};

// Starts the latency proxy in front of the server; returns its port.
int startProxy(QProcess &proxy, const QString &program, int target, int delayMs, const QString &portFile)
{
    // A file left from before would be read below as the new proxy's port.
    QFile::remove(portFile);
    proxy.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proxy.setStandardOutputFile(QProcess::nullDevice());
    // The system's Python: a python3 first on PATH may be a slow shim.
    proxy.start(QStringLiteral("/usr/bin/python3"), {program, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                          QStringLiteral("--to"), QStringLiteral("127.0.0.1:%1").arg(target),
                          QStringLiteral("--delay-ms"), QString::number(delayMs),
                          QStringLiteral("--max-seconds"), QStringLiteral("1800"),
                          QStringLiteral("--port-file"), portFile});
    if (!proxy.waitForStarted(10000)) return 0;
    // Polls for up to 200 x 25 ms, or 5 seconds. A missing or still empty file counts as not
    // ready, while "PORT 40123" gives 40123.
    for (int i = 0; i < 200; ++i) {
        QFile f(portFile);
        if (f.open(QIODevice::ReadOnly)) {
            const int port = QString::fromLatin1(f.readAll()).trimmed().remove(QStringLiteral("PORT ")).toInt();
            if (port > 0) return port;
        }
        QThread::msleep(25);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString proxyProgram = QStringLiteral("../shared/tools/latency-proxy");
    int iterations = 15;
    int delayMs = 25;
    qint64 streamMiB = 256;
    const QStringList args = app.arguments();
    // Stops one short of the end, so an option always has a value after it; a last option without
    // one is ignored. The extra ++i steps over the value.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--proxy")) proxyProgram = args[++i];
        else if (args[i] == QLatin1String("--iterations")) iterations = args[++i].toInt();
        else if (args[i] == QLatin1String("--delay-ms")) delayMs = args[++i].toInt();
        else if (args[i] == QLatin1String("--stream-mib")) streamMiB = args[++i].toLongLong();
    }

    SshdFixture sshd;
    if (!sshd.start()) {
        std::fprintf(stderr, "sshd: %s\n", qPrintable(sshd.error()));
        return 1;
    }
    QTemporaryDir dir;
    Bench bench{sshd, dir.path(), iterations};
    bench.streamBytes = streamMiB * 1024 * 1024;

    struct Result {
        QString link;
        Bench::Row ours, ssh;
    };
    std::vector<Result> results;
    try {
        // measure returns our figures first and OpenSSH's second.
        const auto [ours, ssh] = bench.measure(sshd.port());
        results.push_back({QStringLiteral("loopback"), ours, ssh});
        if (QFile::exists(proxyProgram)) {
            QProcess proxy;
            const int port = startProxy(proxy, proxyProgram, sshd.port(), delayMs, QDir(dir.path()).filePath(QStringLiteral("proxy.port")));
            if (!port) {
                std::fprintf(stderr, "the latency proxy did not start\n");
                return 1;
            }
            const auto [oursProxy, sshProxy] = bench.measure(port);
            results.push_back({QStringLiteral("proxy %1 ms").arg(delayMs), oursProxy, sshProxy});
            // Waits for the killed process to be gone before its QProcess is destroyed.
            proxy.kill();
            proxy.waitForFinished(5000);
        } else {
            std::fprintf(stderr, "no latency proxy at %s: loopback only\n", qPrintable(proxyProgram));
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(errorText(e)));
        return 1;
    }

    std::printf("SSH latency, median of %d runs (ms), streams median of 3; ratio = our time / OpenSSH time (lower is better)\n\n", iterations);
    std::printf("| link | operation | ours | OpenSSH | ratio |\n|---|---|---:|---:|---:|\n");
    for (const auto &r : results) {
        const auto row = [&](const char *name, double ours, double ssh) {
            // 30 ms against 20 ms prints 1.50; an OpenSSH time of zero prints 0 instead of
            // dividing by it.
            std::printf("| %s | %s | %.1f | %.1f | %.2f |\n", qPrintable(r.link), name, ours, ssh, ssh > 0 ? ours / ssh : 0);
        };
        row("connect + login", r.ours.connect, r.ssh.connect);
        row("`true` on an open session", r.ours.command, r.ssh.command);
        row("new connection + `true`", r.ours.full, r.ssh.full);
        // For equal bytes, the ratio of times is the inverse ratio of rates: 200 MB/s for ours and
        // 300 for OpenSSH give 300 / 200 = 1.50, so lower is better here too. The shift by 20
        // turns bytes into MiB.
        std::printf("| %s | stream %lld MiB from server (MB/s) | %.0f | %.0f | %.2f |\n", qPrintable(r.link),
                    bench.streamBytes >> 20, r.ours.streamMBs, r.ssh.streamMBs,
                    r.ours.streamMBs > 0 ? r.ssh.streamMBs / r.ours.streamMBs : 0);
    }
    return 0;
}
