// Times get, put and ls through the application's own SSH and SFTP code.
//
//   olv_sftp_bench --host H --port P --user U --identity KEY --known-hosts FILE
//                  [--request-size N] [--depth N] [--block N]
//                  [--rekey-bytes N]
//                  get REMOTE LOCAL | put LOCAL REMOTE | ls REMOTE
//                  | walk REMOTE [LISTINGS] | compare LOCAL REMOTE
//
// walk: every entry below REMOTE with LISTINGS folders listed at once (1:
// one after the other); compare: LOCAL with REMOTE, both walked at once.
// Prints one line: the command, bytes (or entries), seconds, MB/s, peak RSS
// in MiB and the 99th-percentile gap of a 1 ms timer on the event loop.
#include "../peak_rss.h"
#include "core/errors.h"
#include "core/localfs/file_io.h"
#include "core/models/server_connection.h"
#include "core/ssh/sftp_client.h"
#include "core/ssh/sftp_service.h"
#include "core/ssh/ssh_client_service.h"
#include "core/sync/folder_compare.h"
#include "core/sync/tree_walk.h"
#include "core/models/tab_model.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <QCoroTask>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

using namespace olv;

namespace {

using bench::peakRssMiB;

// One run's settings as parsed from the command line. main owns the single instance and the
// coroutines below hold references to it, so it has to outlive them.
struct Options {
    // What a and b hold depends on the command: get has the remote path in a and the local one in
    // b, put and compare have local in a and remote in b, and walk has its number of listings in
    // b. b is empty when the third argument is missing.
    QString host, user, identity, knownHosts, command, a, b;
    int port = 22;
    // 8 MiB, or 8388608 bytes. Only put uses it; get takes chunks in whatever size the read stream
    // hands out.
    qint64 block = 8 * 1024 * 1024;
    // Unset leaves the service's own limit in place, which differs from an explicit 0 that is
    // passed on.
    std::optional<quint64> rekeyBytes;
};

// Both directions read and write the local file as the program's transfers
// do: on the thread pool, a chunk ahead (a read or write on the event loop
// thread would stall the connection for its whole length).
QCoro::Task<qint64> get(SftpService &sftp, const Options &o)
{
    auto out = co_await localfs::WriteSink::open(o.b);
    auto stream = sftp.openRead(QStringLiteral("bench"), o.a);
    qint64 total = 0;
    // An empty result ends the loop. The size has to be added before the write, because the chunk
    // is moved into the sink.
    while (auto chunk = co_await stream->next()) {
        total += chunk->size();
        // A full disk or a failing device fails the run (the sink throws).
        co_await out->write(std::move(*chunk));
    }
    // Awaited inside the timed part, so the closing counts towards the seconds and an error it
    // throws still fails the run.
    co_await out->close();
    co_return total;
}

// Carries the channel count from put to the result line that run prints, since the handle is gone
// by then. It stays 0 for the other commands.
int g_writeChannels = 0;

// Returns the bytes read from the local file, which is also the final offset. With 20 MiB and the
// default block the writes start at 0, 8388608 and 16777216, and the result is 20971520.
QCoro::Task<qint64> put(SftpService &sftp, const Options &o)
{
    auto in = co_await localfs::ReadStream::open(o.a, o.block);
    auto handle = co_await sftp.openWrite(QStringLiteral("bench"), o.b);
    qint64 offset = 0;
    while (auto block = co_await in->next()) {
        co_await handle->writeAhead(quint64(offset), *block);
        offset += block->size();
    }
    // Flush and close both finish before the function returns, so the measured time covers them
    // and not just the handing over of the blocks.
    co_await handle->flush();
    co_await handle->close();
    g_writeChannels = handle->channels();
    co_return offset;
}

// Logs in, runs one command under the clock and prints the result. Standard exceptions end here as
// a message and exit code 1, so the caller can quit the event loop after awaiting this.
QCoro::Task<void> run(const Options &o, int &exitCode)
{
    SshClientService ssh(o.knownHosts);
    if (o.rekeyBytes) {
        // Read, change and write back, so that only the byte limit differs from the service's
        // defaults.
        RekeyLimits limits = ssh.rekeyLimits();
        limits.bytes = *o.rekeyBytes;
        ssh.setRekeyLimits(limits);
    }
    // Holds a pointer to ssh, so it must be declared after it and thus be destroyed before it.
    SftpService sftp(&ssh);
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
        // C++ forbids co_await inside a catch handler, so the handler only records the key and
        // sets a flag, and the second connect follows outside it.
        try {
            co_await ssh.connect(c);
        } catch (const HostKeyUnknownError &unknown) {
            ssh.trustHostKey(unknown);
            firstUse = true;
        }
        if (firstUse) co_await ssh.connect(c);
        // Fetched once before the clock starts, which keeps this step out of the measured time.
        co_await ssh.getSftpClient(c.id);

        // The event loop's responsiveness while the command runs.
        std::vector<double> gaps;
        QElapsedTimer tick;
        tick.start();
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        // Each tick stores the milliseconds since the one before, so 1250000 ns becomes 1.25. When
        // something holds the event loop for 30 ms, the missed ticks don't queue up but show as
        // one gap of about 30. The lambda refers to gaps and tick, which are declared before the
        // timer and so outlive it.
        QObject::connect(&timer, &QTimer::timeout, [&] {
            gaps.push_back(double(tick.nsecsElapsed()) / 1e6);
            tick.restart();
        });
        timer.start(1);

        QElapsedTimer clock;
        clock.start();
        qint64 amount = 0;
        QString unit = QStringLiteral("bytes");
        // An unknown command is noticed only at the end of this chain, after the login, and ends
        // in the handler below.
        if (o.command == QLatin1String("get")) amount = co_await get(sftp, o);
        else if (o.command == QLatin1String("put")) amount = co_await put(sftp, o);
        else if (o.command == QLatin1String("ls")) {
            amount = (co_await sftp.listDirectory(c.id, o.a)).size();
            unit = QStringLiteral("entries");
        } else if (o.command == QLatin1String("walk")) {
            TreeWalkOptions w;
            // Without the extra argument the walk keeps its default number of listings.
            if (!o.b.isEmpty()) w.maxListings = o.b.toInt();
            amount = (co_await walkRemoteTree(&sftp, c.id, o.a, w)).size();
            unit = QStringLiteral("entries");
        } else if (o.command == QLatin1String("compare")) {
            CompareSide left{localId(), o.a, &sftp, &ssh};
            CompareSide right{c.id, o.b, &sftp, &ssh};
            amount = (co_await compareFolders(left, right)).size();
            unit = QStringLiteral("rows");
        } else throw GeneralException(QStringLiteral("unknown command ") + o.command);
        // Taken before the statistics and the next co_await, so neither adds to the result.
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        timer.stop();
        std::sort(gaps.begin(), gaps.end());
        // With 250 gaps the index is 247 (247.5 cut off), the 248th smallest. A command that ends
        // before the first tick has no gaps and gives 0.
        const double p99 = gaps.empty() ? 0 : gaps[std::min(gaps.size() - 1, size_t(gaps.size() * 0.99))];
        const auto client = co_await ssh.getSftpClient(c.id);
        // MB/s counts in millions of bytes, so 100000000 bytes in 2 s print as 50.0, while rss is
        // in MiB. Commands that count entries or rows print 0.0. The client's figures are read
        // before the connections are closed.
        std::printf("%s %lld %s %.3f s %.1f MB/s rss %.1f MiB p99gap %.2f ms request %u depth %d window %d rtt %.2f ms "
                    "writewindow %d channels %d\n",
                    qPrintable(o.command), amount, qPrintable(unit), seconds,
                    unit == QLatin1String("bytes") ? double(amount) / 1e6 / seconds : 0.0, peakRssMiB(), p99,
                    client->readSize(), client->readDepth(), client->receiveWindow(), client->roundTripMs(),
                    client->writeWindow(), g_writeChannels);
        co_await ssh.disconnectAll();
    } catch (const std::exception &e) {
        // Goes to stderr, so stdout holds nothing but the result line.
        std::fprintf(stderr, "error: %s\n", qPrintable(errorText(e)));
        exitCode = 1;
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.addHelpOption();
    p.addOptions({
        {QStringLiteral("host"), QStringLiteral("server"), QStringLiteral("host"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("port"), QStringLiteral("port"), QStringLiteral("port"), QStringLiteral("22")},
        {QStringLiteral("user"), QStringLiteral("user name"), QStringLiteral("user")},
        {QStringLiteral("identity"), QStringLiteral("private key file"), QStringLiteral("file")},
        {QStringLiteral("known-hosts"), QStringLiteral("known_hosts file"), QStringLiteral("file")},
        {QStringLiteral("request-size"), QStringLiteral("preferred READ/WRITE size"), QStringLiteral("bytes")},
        {QStringLiteral("depth"), QStringLiteral("least READs in flight"), QStringLiteral("n")},
        {QStringLiteral("max-window"), QStringLiteral("largest receive window"), QStringLiteral("bytes")},
        {QStringLiteral("min-window"), QStringLiteral("smallest receive window"), QStringLiteral("bytes")},
        {QStringLiteral("fixed-window"), QStringLiteral("a fixed receive window (no probing)"), QStringLiteral("bytes")},
        {QStringLiteral("min-write-window"), QStringLiteral("smallest write window"), QStringLiteral("bytes")},
        {QStringLiteral("max-write-window"), QStringLiteral("largest write window"), QStringLiteral("bytes")},
        {QStringLiteral("fixed-write-window"), QStringLiteral("a fixed write window (no probing)"), QStringLiteral("bytes")},
        {QStringLiteral("read-window-rtts"), QStringLiteral("round trips' worth of the delivered rate past which the receive window stops growing"),
         QStringLiteral("n")},
        {QStringLiteral("write-channels"), QStringLiteral("most SFTP channels one upload writes through"),
         QStringLiteral("count")},
        {QStringLiteral("window-bound-share"),
         QStringLiteral("share of a channel's window a round trip must carry to open another"), QStringLiteral("share")},
        {QStringLiteral("write-window-rtts"), QStringLiteral("round trips' worth the write window holds"),
         QStringLiteral("n")},
        {QStringLiteral("block"), QStringLiteral("put: bytes per write"), QStringLiteral("bytes")},
        {QStringLiteral("rekey-bytes"), QStringLiteral("own key exchange after this many bytes (0: none)"),
         QStringLiteral("bytes")},
    });
    p.addPositionalArgument(QStringLiteral("command"), QStringLiteral("get REMOTE LOCAL | put LOCAL REMOTE | ls REMOTE"));
    p.process(app);
    const QStringList args = p.positionalArguments();
    // showHelp ends the process with code 2 and doesn't return, so args[0] below exists.
    if (args.size() < 2 || !p.isSet(QStringLiteral("user")) || !p.isSet(QStringLiteral("identity"))) p.showHelp(2);

    Options o;
    o.host = p.value(QStringLiteral("host"));
    o.port = p.value(QStringLiteral("port")).toInt();
    o.user = p.value(QStringLiteral("user"));
    o.identity = p.value(QStringLiteral("identity"));
    o.knownHosts = p.isSet(QStringLiteral("known-hosts")) ? p.value(QStringLiteral("known-hosts"))
                                                         : QStringLiteral("/tmp/olv_sftp_bench_known_hosts");
    o.command = args[0];
    o.a = args.value(1);
    o.b = args.value(2);
    if (p.isSet(QStringLiteral("block"))) o.block = p.value(QStringLiteral("block")).toLongLong();
    if (p.isSet(QStringLiteral("rekey-bytes"))) o.rekeyBytes = p.value(QStringLiteral("rekey-bytes")).toULongLong();
    // A reference to settings shared by the clients, filled in before run makes its connection.
    // Options not given leave the defaults alone.
    auto &t = SftpClient::tuning();
    if (p.isSet(QStringLiteral("request-size"))) {
        // One option sets both directions, so reads and writes prefer the same size.
        t.preferredReadSize = p.value(QStringLiteral("request-size")).toUInt();
        t.preferredWriteSize = t.preferredReadSize;
    }
    if (p.isSet(QStringLiteral("depth"))) t.minReadDepth = p.value(QStringLiteral("depth")).toInt();
    if (p.isSet(QStringLiteral("max-window"))) t.maxWindow = p.value(QStringLiteral("max-window")).toInt();
    if (p.isSet(QStringLiteral("min-window"))) t.minWindow = p.value(QStringLiteral("min-window")).toInt();
    // Comes after the two separate bounds and so overrides them: --min-window 65536 with
    // --fixed-window 1048576 sets both to 1048576. The write window's fixed option below works the
    // same way.
    if (p.isSet(QStringLiteral("fixed-window")))
        t.minWindow = t.maxWindow = p.value(QStringLiteral("fixed-window")).toInt();
    if (p.isSet(QStringLiteral("min-write-window")))
        t.minWriteWindow = p.value(QStringLiteral("min-write-window")).toInt();
    if (p.isSet(QStringLiteral("max-write-window")))
        t.maxWriteWindow = p.value(QStringLiteral("max-write-window")).toInt();
    if (p.isSet(QStringLiteral("read-window-rtts")))
        t.readWindowRoundTrips = p.value(QStringLiteral("read-window-rtts")).toDouble();
    if (p.isSet(QStringLiteral("write-channels")))
        t.maxWriteChannels = p.value(QStringLiteral("write-channels")).toInt();
    if (p.isSet(QStringLiteral("window-bound-share")))
        t.windowBoundShare = p.value(QStringLiteral("window-bound-share")).toDouble();
    if (p.isSet(QStringLiteral("write-window-rtts")))
        t.writeWindowRoundTrips = p.value(QStringLiteral("write-window-rtts")).toDouble();
    if (p.isSet(QStringLiteral("fixed-write-window")))
        t.minWriteWindow = t.maxWriteWindow = p.value(QStringLiteral("fixed-write-window")).toInt();

    int exitCode = 0;
    // Delayed until app.exec is running, because exit has no effect before the loop has started,
    // and a run that failed at once would then never end the program.
    QTimer::singleShot(0, [&] {
        // The coroutine gets its references as parameters instead of captures: the lambda object
        // dies at the end of this statement, while the coroutine goes on after its first
        // suspension. The variables themselves live in main until exec returns.
        [](const Options &o, int &code) -> QCoro::Task<void> {
            co_await run(o, code);
            QCoreApplication::exit(code);
        }(o, exitCode);
    });
    return app.exec();
}
