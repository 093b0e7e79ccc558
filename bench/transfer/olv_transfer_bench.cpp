// Runs downloads or uploads at once through the transfer controller (queue,
// executors, local file work) and the application's SSH and SFTP code.
//
//   olv_transfer_bench --host H --port P --user U --identity KEY --known-hosts FILE [--list DIR]
//                      [--warm REMOTE] [--folders]
//                      get REMOTE LOCAL [REMOTE LOCAL ...] | put LOCAL REMOTE [LOCAL REMOTE ...]
//
// Prints one line: bytes, seconds, MB/s, peak RSS in MiB and the
// 99th-percentile gap of a 1 ms timer on the event loop while the copies ran.
// With --list, also the time of listing DIR on the browsing session, idle
// before the copies (median of five) and while they all run (median of the
// listings made until the first copy ends).
// With --warm, as many downloads of the (small) file REMOTE as there are
// copies run first, untimed, so that the copies reuse the connections
// those opened: the figure is then the copies alone, without the logins.
// With --folders, every pair is a folder copied with all it holds.
#include "../peak_rss.h"
#include "core/errors.h"
#include "core/models/server_connection.h"
#include "core/services/background_transfer_service.h"
#include "core/ssh/sftp_service.h"
#include "core/ssh/ssh_client_service.h"
#include "features/transfer/transfer_bloc.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoroTask>
#include <QCoroTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace olv;
using namespace std::chrono_literals;

namespace {

using bench::peakRssMiB;

struct Options {
    QString host, user, identity, knownHosts, command, listDir, warm;
    QStringList pairs;
    int port = 22;
    bool folders = false;
};

QCoro::Task<void> run(const Options &o, int &exitCode)
{
    SshClientService ssh(o.knownHosts);
    SftpService sftp(&ssh);
    BackgroundTransferService quiet(nullptr);
    try {
        ServerConnection c;
        c.id = QStringLiteral("bench");
        c.host = o.host;
        c.port = o.port;
        c.username = o.user;
        c.authMethod = SshAuthMethod::privateKey;
        c.privateKeyPath = o.identity;
        // A server met for the first time is trusted on this first use (as
        // OpenSSH's StrictHostKeyChecking=accept-new does); a changed key
        // still fails.
        bool firstUse = false;
        try {
            co_await ssh.connect(c);
        } catch (const HostKeyUnknownError &unknown) {
            ssh.trustHostKey(unknown);
            firstUse = true;
        }
        if (firstUse) co_await ssh.connect(c);
        co_await ssh.getSftpClient(c.id);
        // The browsing session's listing, idle.
        std::vector<double> idleMs, busyMs;
        auto listOnce = [&]() -> QCoro::Task<double> {
            QElapsedTimer t;
            t.start();
            const auto entries = co_await sftp.listDirectory(c.id, o.listDir);
            if (entries.isEmpty()) throw GeneralException(QStringLiteral("empty listing of ") + o.listDir);
            co_return double(t.nsecsElapsed()) / 1e6;
        };
        if (!o.listDir.isEmpty())
            for (int i = 0; i < 5; ++i) idleMs.push_back(co_await listOnce());
        TransferBloc bloc(&sftp, &quiet);
        const int count = int(o.pairs.size() / 2);
        auto allFinished = [&bloc](int n) {
            const auto &tasks = bloc.state().tasks;
            return tasks.size() == n
                && std::all_of(tasks.begin(), tasks.end(), [](const TransferTask &t) { return t.isFinished(); });
        };
        QTemporaryDir warmDir;
        if (!o.warm.isEmpty()) {
            for (int i = 0; i < count; ++i) {
                AddTransferTaskEvent e;
                e.sourcePath = o.warm;
                e.destinationPath = warmDir.filePath(QStringLiteral("warm%1").arg(i));
                e.sourceServerId = c.id;
                e.targetServerId = QStringLiteral("__local__");
                e.type = TransferType::sftpToLocal;
                bloc.add(std::move(e));
            }
            while (!allFinished(count)) co_await QCoro::sleepFor(5ms);
            for (const auto &t : bloc.state().tasks)
                if (t.status != TransferStatus::success)
                    throw GeneralException(QStringLiteral("warm-up failed: ") + t.errorMessage.value_or(QString()));
            bloc.add(ClearCompletedTransfersEvent{});
            while (!bloc.state().tasks.isEmpty()) co_await QCoro::sleepFor(1ms);
        }

        std::vector<double> gaps;
        QElapsedTimer tick;
        tick.start();
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            gaps.push_back(double(tick.nsecsElapsed()) / 1e6);
            tick.restart();
        });
        timer.start(1);

        QElapsedTimer clock;
        clock.start();
        const bool get = o.command == QLatin1String("get");
        for (int i = 0; i + 1 < o.pairs.size(); i += 2) {
            AddTransferTaskEvent e;
            e.sourcePath = o.pairs[i];
            e.destinationPath = o.pairs[i + 1];
            e.sourceServerId = get ? c.id : QStringLiteral("__local__");
            e.targetServerId = get ? QStringLiteral("__local__") : c.id;
            e.type = get ? TransferType::sftpToLocal : TransferType::localToSftp;
            e.isDirectory = o.folders;
            bloc.add(std::move(e));
        }
        for (;;) {
            co_await QCoro::sleepFor(5ms);
            const auto &tasks = bloc.state().tasks;
            if (allFinished(count)) break;
            // Listings while every copy runs and has moved bytes.
            if (!o.listDir.isEmpty() && tasks.size() == count
                && std::all_of(tasks.begin(), tasks.end(), [](const TransferTask &t) {
                       return t.status == TransferStatus::running && t.transferredBytes > 0;
                   })) {
                const double ms = co_await listOnce();
                const auto &after = bloc.state().tasks;
                if (std::none_of(after.begin(), after.end(), [](const TransferTask &t) { return t.isFinished(); }))
                    busyMs.push_back(ms);
            }
        }
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        timer.stop();
        qint64 bytes = 0;
        for (const auto &t : bloc.state().tasks) {
            if (t.status != TransferStatus::success) {
                std::fprintf(stderr, "%s failed: %s\n", qPrintable(t.sourcePath),
                             qPrintable(t.errorMessage.value_or(QString())));
                exitCode = 1;
            }
            bytes += t.transferredBytes;
        }
        std::sort(gaps.begin(), gaps.end());
        const double p99 = gaps.empty() ? 0 : gaps[std::min(gaps.size() - 1, size_t(double(gaps.size()) * 0.99))];
        auto median = [](std::vector<double> v) {
            if (v.empty()) return -1.0;
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        std::printf("%s bytes %lld seconds %.3f mbs %.1f rss %.1f p99gap %.2f listidle %.1f listbusy %.1f "
                    "listings %zu\n",
                    qPrintable(o.command), static_cast<long long>(bytes), seconds, double(bytes) / 1e6 / seconds,
                    peakRssMiB(), p99, median(idleMs), median(busyMs), busyMs.size());
        co_await ssh.disconnectAll();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", qPrintable(errorText(e)));
        exitCode = 1;
    }
    QCoreApplication::exit(exitCode);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.addOptions({{QStringLiteral("host"), QStringLiteral("host"), QStringLiteral("h")},
                  {QStringLiteral("port"), QStringLiteral("port"), QStringLiteral("p")},
                  {QStringLiteral("user"), QStringLiteral("user"), QStringLiteral("u")},
                  {QStringLiteral("identity"), QStringLiteral("key file"), QStringLiteral("k")},
                  {QStringLiteral("known-hosts"), QStringLiteral("known_hosts file"), QStringLiteral("f")},
                  {QStringLiteral("list"), QStringLiteral("folder to list on the browsing session"), QStringLiteral("dir")},
                  {QStringLiteral("warm"), QStringLiteral("small remote file downloaded first, untimed, once per copy"),
                   QStringLiteral("file")},
                  {QStringLiteral("folders"), QStringLiteral("the pairs are folders, copied with all they hold")}});
    p.addPositionalArgument(QStringLiteral("command"), QStringLiteral("get or put, then pairs of paths"));
    p.process(app);
    Options o;
    o.host = p.value(QStringLiteral("host"));
    o.port = p.value(QStringLiteral("port")).toInt();
    o.user = p.value(QStringLiteral("user"));
    o.identity = p.value(QStringLiteral("identity"));
    o.knownHosts = p.value(QStringLiteral("known-hosts"));
    o.listDir = p.value(QStringLiteral("list"));
    o.warm = p.value(QStringLiteral("warm"));
    o.folders = p.isSet(QStringLiteral("folders"));
    const QStringList args = p.positionalArguments();
    if (args.size() < 3 || args.size() % 2 == 0) {
        std::fprintf(stderr, "usage: olv_transfer_bench [options] get|put SRC DST [SRC DST ...]\n");
        return 2;
    }
    o.command = args.first();
    o.pairs = args.mid(1);
    int exitCode = 0;
    QTimer::singleShot(0, [&]() { run(o, exitCode); });
    return app.exec();
}
