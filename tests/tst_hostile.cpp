// The SSH and SFTP layers against servers that behave unlike OpenSSH's: the
// asyncssh server of tests/support (extra packets, rekeying by volume, stalls,
// a channel that ends, odd and endless listings); the client's own key
// exchanges against it and against OpenSSH's sshd.
#include "core/async/detached_task.h"
#include "core/errors.h"
#include "core/models/server_connection.h"
#include "core/ssh/sftp_client.h"
#include "core/services/background_transfer_service.h"
#include "core/ssh/sftp_service.h"
#include "core/ssh/ssh_client_service.h"
#include "core/ssh/ssh_session.h"
#include "core/ssh/transfer_connection_pool.h"
#include "features/transfer/transfer_bloc.h"
#include "features/transfer/transfer_worker.h"
#include "support/asyncssh_server.h"
#include "support/await.h"
#include "support/local_files.h"
#include "support/sshd_fixture.h"

#include <QDir>
#include <QScopeGuard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>
#include <optional>

using namespace olv;
using namespace olv::test;

namespace {

// Runs the event loop until the task ends or the time is up (QTRY_ would
// sleep 10 ms between its looks, which hides how fast requests go). Returns
// whether it ended; error gets its failure, if any.
template <typename T>
bool finishesWithin(QCoro::Task<T> &&task, int ms, QString *error = nullptr)
{
    auto state = std::make_shared<std::pair<bool, QString>>();
    QEventLoop loop;
    QPointer<QEventLoop> guard(&loop);
    [](QCoro::Task<T> t, std::shared_ptr<std::pair<bool, QString>> s, QPointer<QEventLoop> l) -> DetachedTask {
        try {
            co_await std::move(t);
        } catch (const std::exception &e) {
            s->second = errorText(e);
        }
        s->first = true;
        if (l) l->quit();
    }(std::move(task), state, guard);
    if (!state->first) {
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (error) *error = state->second;
    return state->first;
}

// The whole remote file through a read stream (several READs in flight).
QCoro::Task<QByteArray> download(SftpService *sftp, QString serverId, QString path)
{
    QByteArray got;
    auto stream = sftp->openRead(serverId, path);
    while (auto chunk = co_await stream->next()) got += *chunk;
    co_return got;
}

// The content to a new remote file in 256 KiB steps that stay in flight
// (several WRITEs at once).
QCoro::Task<void> upload(SftpService *sftp, QString serverId, QString path, QByteArray content)
{
    auto handle = co_await sftp->openWrite(serverId, path);
    constexpr qsizetype kStep = 256 * 1024;
    for (qsizetype at = 0; at < content.size(); at += kStep)
        co_await handle->writeAhead(quint64(at), content.mid(at, kStep));
    co_await handle->flush();
    co_await handle->close();
}

QCoro::Task<std::shared_ptr<SftpClient>> handOver(std::shared_ptr<SftpClient> client) { co_return client; }

enum class Direction { download, upload, both };

// Moves 12 MB in the given direction(s) over sftp; checks both copies.
// Downloads keep at most about 1 MB in flight: with the client's key every
// 1 MB the server then sends at most about 2 MB per key, below its limit of
// 4 MB (as 256 MiB and a receive window of at most 128 MiB stay below
// asyncssh's 1 GiB by default).
void transferPastRekeys(SftpService *sftp, const QString &serverId, const QString &folder, Direction direction)
{
    const SftpClient::Tuning saved = SftpClient::tuning();
    const auto restore = qScopeGuard([&]() { SftpClient::tuning() = saved; });
    SftpClient::tuning().minWindow = SftpClient::tuning().maxWindow = 1024 * 1024;
    SftpClient::tuning().minReadDepth = 16;
    const QString remote = folder + QStringLiteral("/remote.bin");
    const QString uploaded = folder + QStringLiteral("/uploaded.bin");
    const QByteArray content = randomBytes(12 * 1000 * 1000, 5);
    writeFile(remote, content);
    QFile::remove(uploaded);
    QByteArray got;
    auto run = [&]() -> QCoro::Task<void> {
        // Both at once: the upload's requests go out while the download's
        // answers come in.
        std::optional<QCoro::Task<QByteArray>> reading;
        if (direction != Direction::upload) reading.emplace(download(sftp, serverId, remote));
        if (direction != Direction::download) co_await upload(sftp, serverId, uploaded, content);
        if (reading) got = co_await std::move(*reading);
    };
    QString error;
    QVERIFY2(finishesWithin(run(), 60000, &error), "the transfer stalled");
    QVERIFY2(error.isEmpty(), qPrintable(error));
    if (direction != Direction::upload) {
        QCOMPARE(got.size(), content.size());
        QVERIFY(got == content);
    }
    if (direction != Direction::download) QVERIFY(readFile(uploaded) == content);
}

} // namespace

Q_DECLARE_METATYPE(Direction)

class TestHostile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void extraPacketsNeverStallRequests();
    void unansweredRequestFailsAndChannelReopens();
    void endedChannelReopensOnce();
    void oddEntriesLeftOut();
    void replaceWhereNoFileMayBeCreated();
    void uploadFailuresNameTheTarget_data();
    void uploadFailuresNameTheTarget();
    void refusedTimesDoNotFailTheCopy_data();
    void refusedTimesDoNotFailTheCopy();
    void transfersPastTheServersRekeyPoint_data();
    void transfersPastTheServersRekeyPoint();
    void transferConnectionsRekeyOnTheirOwn_data();
    void transferConnectionsRekeyOnTheirOwn();
    void refusedCommandIsTold();
    void bareListingsTypedByLongName();
    void renameNeverReplaces();
    void uploadOverAFileOnOddServers_data();
    void uploadOverAFileOnOddServers();
    void writesSpreadOverChannelsOnlyOnOpenSsh_data();
    void writesSpreadOverChannelsOnlyOnOpenSsh();
    void silentServerFailsTheWaitOnly_data();
    void silentServerFailsTheWaitOnly();
    void cancelLetsGoOfASilentServer_data();
    void cancelLetsGoOfASilentServer();
    void cancelWhileReplacingPutsTheOriginalBack();
    void endlessListingStopsAtTheCeiling_data();
    void endlessListingStopsAtTheCeiling();

private:
    ServerConnection connection(int port) const;
    // A client connected to a server started with these options.
    struct Peer {
        std::unique_ptr<AsyncSshServer> server;
        std::unique_ptr<SshClientService> ssh;
        std::unique_ptr<SftpService> sftp;
    };
    // "openssh" as the only argument: the OpenSSH fixture instead.
    std::unique_ptr<Peer> connect(const QStringList &serverArgs, RekeyLimits rekey = {});
    // Copies one file or folder through a transfer controller on the peer's
    // session; the finished task, or nothing when it did not finish.
    std::optional<TransferTask> copy(Peer &peer, TransferType type, const QString &source,
                                     const QString &destination, bool isDirectory = false);

    SshdFixture m_keys; // generates and authorises the user keys
    QTemporaryDir m_root;
    QTemporaryDir m_state;
    QTemporaryDir m_home; // downloads go below its Downloads folder
    const QString m_id = QStringLiteral("hostile");
};

std::optional<TransferTask> TestHostile::copy(Peer &peer, TransferType type, const QString &source,
                                             const QString &destination, bool isDirectory)
{
    BackgroundTransferService notices(nullptr);
    TransferBloc bloc(peer.sftp.get(), &notices);
    bloc.add(SetConflictPolicyEvent(ConflictPolicy::overwrite));
    AddTransferTaskEvent e;
    e.sourcePath = source;
    e.destinationPath = destination;
    e.sourceServerId = type == TransferType::localToSftp ? QStringLiteral("__local__") : m_id;
    e.targetServerId = m_id;
    e.sourceTabId = QStringLiteral("from");
    e.targetTabId = QStringLiteral("to");
    e.type = type;
    e.isDirectory = isDirectory;
    bloc.add(std::move(e));
    if (!QTest::qWaitFor([&] { return !bloc.state().tasks.isEmpty() && bloc.state().tasks.first().isFinished(); },
                         20000))
        return std::nullopt;
    const TransferTask task = bloc.state().tasks.first();
    if (!QTest::qWaitFor([&] { return bloc.runningCount() == 0; }, 5000)) return std::nullopt;
    return task;
}

ServerConnection TestHostile::connection(int port) const
{
    return m_keys.record(m_id, {}, port);
}

std::unique_ptr<TestHostile::Peer> TestHostile::connect(const QStringList &serverArgs, RekeyLimits rekey)
{
    auto peer = std::make_unique<Peer>();
    int port = m_keys.port();
    if (serverArgs != QStringList{QStringLiteral("openssh")}) {
        peer->server = std::make_unique<AsyncSshServer>(
            QDir(m_keys.dir()).filePath(QStringLiteral("authorized_keys")), serverArgs);
        if (!peer->server->start()) {
            qWarning("%s", qPrintable(peer->server->error()));
            return nullptr;
        }
        port = peer->server->port();
    }
    // Each server has a host key of its own.
    QFile::remove(m_state.filePath(QStringLiteral("known_hosts")));
    peer->ssh = std::make_unique<SshClientService>(m_state.filePath(QStringLiteral("known_hosts")));
    // A stall must not be hidden by the keep-alive's traffic.
    peer->ssh->setKeepAliveInterval(std::chrono::minutes(10));
    peer->ssh->setRekeyLimits(rekey);
    peer->sftp = std::make_unique<SftpService>(peer->ssh.get());
    try {
        // A server never seen: its key is trusted, as the user would after
        // comparing the fingerprint, and the connection made again.
        try {
            await(peer->ssh->connect(connection(port)));
        } catch (const HostKeyUnknownError &unknown) {
            peer->ssh->trustHostKey(unknown);
            await(peer->ssh->connect(connection(port)));
        }
    } catch (const std::exception &e) {
        qWarning("connect: %s", qPrintable(errorText(e)));
        return nullptr;
    }
    return peer;
}

void TestHostile::initTestCase()
{
    QVERIFY2(m_keys.start(), qPrintable(m_keys.error()));
    QVERIFY(m_root.isValid());
    QVERIFY(m_home.isValid());
    qputenv("HOME", QFile::encodeName(m_home.path()));
}

// The server sends an SSH_MSG_IGNORE before every packet. Data that libssh
// reads while the pump looks at something else must still reach the waiting
// request: a few thousand requests one after the other, none waiting for the
// next keep-alive (ten minutes away here).
void TestHostile::extraPacketsNeverStallRequests()
{
    auto peer = connect({});
    QVERIFY(peer);
    const QString folder = m_root.filePath(QStringLiteral("many"));
    QVERIFY(QDir().mkpath(folder));
    constexpr int kFiles = 3000;
    for (int i = 0; i < kFiles; ++i) writeFile(QStringLiteral("%1/f%2").arg(folder).arg(i), "x");

    QElapsedTimer timer;
    timer.start();
    QString error;
    QList<SftpFileModel> entries;
    auto listing = [&]() -> QCoro::Task<void> { entries = co_await peer->sftp->listDirectory(m_id, folder); };
    QVERIFY(finishesWithin(listing(), 30000, &error));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(entries.size(), kFiles);

    // One REMOVE after the other.
    QVERIFY2(finishesWithin(peer->sftp->removeDirectory(m_id, folder), 40000, &error), "stalled");
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(!QFileInfo::exists(folder));
    qInfo("listing and deleting %d entries: %lld ms", kFiles, qint64(timer.elapsed()));
    await(peer->ssh->disconnectAll());
}

// The server stops answering (it still answers keep-alives): the waiting
// request fails after the request timeout, naming the operation and path,
// and the next operation gets a new SFTP channel.
void TestHostile::unansweredRequestFailsAndChannelReopens()
{
    auto peer = connect({QStringLiteral("--stall"), QStringLiteral("stalled")});
    QVERIFY(peer);
    const auto saved = SftpClient::tuning().requestTimeout;
    SftpClient::tuning().requestTimeout = std::chrono::milliseconds(1500);
    const auto restore = qScopeGuard([&]() { SftpClient::tuning().requestTimeout = saved; });
    const QString stalled = m_root.filePath(QStringLiteral("stalled.bin"));
    const QString plain = m_root.filePath(QStringLiteral("plain.bin"));
    writeFile(stalled, randomBytes(100000, 1));
    writeFile(plain, randomBytes(1000, 2));

    auto stream = peer->sftp->openRead(m_id, stalled);
    QString error;
    auto reading = [&]() -> QCoro::Task<void> {
        while (co_await stream->next()) {
        }
    };
    QVERIFY(finishesWithin(reading(), 20000, &error));
    QCOMPARE(error, QStringLiteral("The server did not answer READ of %1 within 1.5 s").arg(stalled));

    // The stalled channel was given up; the session still works.
    const SftpAttributes attrs = await(peer->sftp->stat(m_id, plain));
    QCOMPARE(attrs.size.value_or(0), quint64(1000));
    stream.reset();
    await(peer->ssh->disconnectAll());
}

// The server ends the SFTP channel: the next operation opens a new one. When
// the server refuses that too, the error says to reconnect, and later
// operations fail with it at once.
void TestHostile::endedChannelReopensOnce()
{
    const QString file = m_root.filePath(QStringLiteral("kept.txt"));
    writeFile(file, "kept");
    const QString closer = m_root.filePath(QStringLiteral("closer"));
    for (const bool refuseSecond : {false, true}) {
        QStringList args{QStringLiteral("--close-channel"), QStringLiteral("closer")};
        if (refuseSecond) args << QStringLiteral("--one-sftp-channel");
        auto peer = connect(args);
        QVERIFY(peer);
        QCOMPARE(await(peer->sftp->stat(m_id, file)).size.value_or(0), quint64(4));
        QString error;
        QVERIFY(finishesWithin(peer->sftp->stat(m_id, closer), 20000, &error));
        QVERIFY(!error.isEmpty());
        if (!refuseSecond) {
            QCOMPARE(await(peer->sftp->stat(m_id, file)).size.value_or(0), quint64(4));
        } else {
            for (int attempt = 0; attempt < 2; ++attempt) {
                QVERIFY(finishesWithin(peer->sftp->stat(m_id, file), 20000, &error));
                // Either the channel could not be replaced, or the server
                // dropped the whole connection meanwhile: both say so at once.
                QVERIFY2(error.contains(QStringLiteral("Reconnect to the server"))
                             || error.contains(QStringLiteral("disconnected")),
                         qPrintable(error));
            }
        }
        await(peer->ssh->disconnectAll());
    }
}

// Listings hold folder entries named "" and "a/b": the listing leaves them
// out, and the recursive size and delete skip them instead of going round the
// same folder for ever.
void TestHostile::oddEntriesLeftOut()
{
    auto peer = connect({QStringLiteral("--odd-entries")});
    QVERIFY(peer);
    const QString folder = m_root.filePath(QStringLiteral("odd"));
    writeFile(folder + QStringLiteral("/one.txt"), "12345");
    writeFile(folder + QStringLiteral("/sub/two.txt"), "123");
    // The listing leaves them out too.
    QStringList listed;
    for (const SftpFileModel &f : await(peer->sftp->listDirectory(m_id, folder))) listed << f.name;
    QCOMPARE(listed, (QStringList{QStringLiteral("sub"), QStringLiteral("one.txt")}));
    qint64 size = -1;
    QString error;
    auto sizing = [&]() -> QCoro::Task<void> { size = co_await peer->sftp->getDirectorySize(m_id, folder); };
    QVERIFY2(finishesWithin(sizing(), 20000, &error), "the size walk does not end");
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(size, qint64(8));
    QVERIFY2(finishesWithin(peer->sftp->removeDirectory(m_id, folder), 20000, &error), "the delete walk does not end");
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(!QFileInfo::exists(folder));
    await(peer->ssh->disconnectAll());
}

// The folder forbids new files but its file may be written (a folder 0555
// with a file 0666): an upload onto the file replaces its content in place,
// since the safe overwrite's temporary file cannot be made there.
void TestHostile::replaceWhereNoFileMayBeCreated()
{
    auto peer = connect({QStringLiteral("--deny-create"), QStringLiteral("locked")});
    QVERIFY(peer);
    const QString target = m_root.filePath(QStringLiteral("locked/file.txt"));
    writeFile(target, "old content");
    const QString source = m_root.filePath(QStringLiteral("new.txt"));
    const QByteArray content = randomBytes(100000, 4);
    writeFile(source, content);

    const std::optional<TransferTask> copied = copy(*peer, TransferType::localToSftp, source, target);
    QVERIFY2(copied, "the copy did not finish");
    const TransferTask &task = *copied;
    QVERIFY2(task.status == TransferStatus::success, qPrintable(task.errorMessage.value_or(QString())));
    QCOMPARE(readFile(target), content);
    QCOMPARE(QDir(m_root.filePath(QStringLiteral("locked"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("file.txt")});
    await(peer->ssh->disconnectAll());
}

// An upload that fails names the file the user asked for, also when what
// failed was the hidden file beside it that takes the new content; the
// original stays as it was and nothing hidden is left behind.
void TestHostile::uploadFailuresNameTheTarget_data()
{
    QTest::addColumn<QStringList>("serverArgs");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("action");
    QTest::newRow("a new file where none may be created")
        << QStringList{QStringLiteral("--deny-create"), QStringLiteral("shut")} << "shut" << false
        << "Permission denied" << "Cannot write";
    QTest::newRow("the hidden new copy cannot be written")
        << QStringList{QStringLiteral("--fail-writes"), QStringLiteral(".olv-")} << "replacing" << true << "Failure"
        << "Cannot write";
    // The mode is set on the new copy before it takes the file's place: when
    // it cannot be set, nothing is replaced.
    QTest::newRow("the new copy's mode cannot be set")
        << QStringList{QStringLiteral("--refuse-setstat"), QStringLiteral(".olv-")} << "modes" << true
        << "Permission denied" << "Cannot change the permissions of";
    QTest::newRow("a new file's mode cannot be set")
        << QStringList{QStringLiteral("--refuse-setstat"), QStringLiteral(".olv-")} << "new modes" << false
        << "Permission denied" << "Cannot change the permissions of";
}

void TestHostile::uploadFailuresNameTheTarget()
{
    QFETCH(QStringList, serverArgs);
    QFETCH(QString, folder);
    QFETCH(bool, exists);
    QFETCH(QString, reason);
    QFETCH(QString, action);
    auto peer = connect(serverArgs);
    QVERIFY(peer);
    QVERIFY(QDir(m_root.path()).mkpath(folder));
    const QString target = m_root.filePath(folder + QStringLiteral("/file.txt"));
    if (exists) writeFile(target, "old content");
    const QString source = m_root.filePath(QStringLiteral("upload.txt"));
    writeFile(source, randomBytes(300000, 6));

    const std::optional<TransferTask> copied = copy(*peer, TransferType::localToSftp, source, target);
    QVERIFY2(copied, "the copy did not finish");
    const TransferTask &task = *copied;
    QVERIFY(task.status == TransferStatus::failed);
    QCOMPARE(task.errorMessage.value_or(QString()), QStringLiteral("%1 %2: %3").arg(action, target, reason));
    QCOMPARE(QDir(m_root.filePath(folder)).entryList(QDir::Files | QDir::Hidden),
             exists ? QStringList{QStringLiteral("file.txt")} : QStringList{});
    if (exists) QCOMPARE(readFile(target), QByteArray("old content"));
    await(peer->ssh->disconnectAll());
}

void TestHostile::refusedTimesDoNotFailTheCopy_data()
{
    QTest::addColumn<TransferType>("type");
    QTest::addColumn<bool>("folder");
    QTest::newRow("upload of a file") << TransferType::localToSftp << false;
    QTest::newRow("upload of a folder") << TransferType::localToSftp << true;
    QTest::newRow("server to server, a folder") << TransferType::sftpToSftp << true;
}

// A server that refuses to set modification times: the copy is complete all
// the same, and the refusal is in the row's history.
void TestHostile::refusedTimesDoNotFailTheCopy()
{
    QFETCH(TransferType, type);
    QFETCH(bool, folder);
    auto peer = connect({QStringLiteral("--refuse-set-times")});
    QVERIFY(peer);
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    const QString from = m_root.filePath(QStringLiteral("times-src-") + tag);
    const QString to = m_root.filePath(QStringLiteral("times-dst-") + tag);
    writeFile(from + QStringLiteral("/a.txt"), "alpha");
    writeFile(from + QStringLiteral("/sub/b.txt"), randomBytes(100000, 3));
    QVERIFY(QDir().mkpath(to));
    const QString source = folder ? from : from + QStringLiteral("/a.txt");
    const QString destination = folder ? to + QStringLiteral("/copy") : to + QStringLiteral("/a.txt");
    const std::optional<TransferTask> copied = copy(*peer, type, source, destination, folder);
    QVERIFY2(copied, "the copy did not finish");
    QVERIFY2(copied->status == TransferStatus::success, qPrintable(copied->errorMessage.value_or(QString())));
    QCOMPARE(readFile(folder ? destination + QStringLiteral("/a.txt") : destination), QByteArray("alpha"));
    if (folder) QCOMPARE(readFile(destination + QStringLiteral("/sub/b.txt")), randomBytes(100000, 3));
    QVERIFY2(!copied->history.filter(QStringLiteral("Could not keep the modification time of")).isEmpty(),
             qPrintable(copied->history.join(QLatin1Char('\n'))));
    QCOMPARE(tree(to).filter(QStringLiteral(".olv-")), QStringList());
    await(peer->ssh->disconnectAll());
}

// The server rekeys by volume (every 4 MB here) and sends channel data after
// its KEXINIT, which libssh 0.10 refuses by ending the session ("Packet
// filter: rejected packet (type 94)"); it also goes on sending data during
// a key exchange the client started. The client rekeys every 1 MB, each time
// once the answers on their way are in: the server's count never reaches
// its limit and it has nothing to send during the exchange. Both
// directions, one at a time and at once, several requests in flight; and
// OpenSSH's sshd with the same small limit.
void TestHostile::transfersPastTheServersRekeyPoint_data()
{
    QTest::addColumn<QStringList>("server");
    QTest::addColumn<Direction>("direction");
    const QStringList rekeying{QStringLiteral("--rekey-bytes"), QStringLiteral("4000000")};
    QTest::newRow("asyncssh download") << rekeying << Direction::download;
    QTest::newRow("asyncssh upload") << rekeying << Direction::upload;
    QTest::newRow("asyncssh both at once") << rekeying << Direction::both;
    QTest::newRow("openssh both at once") << QStringList{QStringLiteral("openssh")} << Direction::both;
}

void TestHostile::transfersPastTheServersRekeyPoint()
{
    QFETCH(QStringList, server);
    QFETCH(Direction, direction);
    auto peer = connect(server, RekeyLimits{quint64(1) << 20, {}});
    QVERIFY(peer);
    const QString folder = m_root.filePath(QStringLiteral("rekey"));
    QVERIFY(QDir().mkpath(folder));
    transferPastRekeys(peer->sftp.get(), m_id, folder, direction);
    if (QTest::currentTestFailed()) return;
    await(peer->ssh->disconnectAll());
}

// The transfers' own connections take their limits from the pool: they
// rekey every 1 MB too, against both servers.
void TestHostile::transferConnectionsRekeyOnTheirOwn_data()
{
    QTest::addColumn<QStringList>("server");
    QTest::newRow("asyncssh") << QStringList{QStringLiteral("--rekey-bytes"), QStringLiteral("4000000")};
    QTest::newRow("openssh") << QStringList{QStringLiteral("openssh")};
}

void TestHostile::transferConnectionsRekeyOnTheirOwn()
{
    QFETCH(QStringList, server);
    // The browsing session's host key, trusted, is the one the pool requires.
    auto peer = connect(server);
    QVERIFY(peer);
    const ServerConnection record = *peer->ssh->connectionRecord(m_id);
    TransferConnectionPool pool(m_state.filePath(QStringLiteral("known_hosts")), std::chrono::minutes(10),
                                RekeyLimits{quint64(1) << 20, {}});
    TransferConnectionPool::Lease lease;
    try {
        lease = await(pool.acquire(record));
    } catch (const std::exception &e) {
        QFAIL(qPrintable(errorText(e)));
    }
    SftpService sftp([lease](QString) { return handOver(lease->sftp); });
    const QString folder = m_root.filePath(QStringLiteral("rekey-pool"));
    QVERIFY(QDir().mkpath(folder));
    transferPastRekeys(&sftp, m_id, folder, Direction::both);
    if (QTest::currentTestFailed()) return;
    // 12 MB each way at 1 MB a key; what was on its way while a key
    // exchange waited for its quiet moment (megabytes of writes) makes fewer.
    QVERIFY2(lease->ssh->rekeyCount() >= 3, qPrintable(QString::number(lease->ssh->rekeyCount())));
    pool.release(lease, false);
    await(peer->ssh->disconnectAll());
}

// An SFTP-only server refuses to run commands (zip, unzip): the error says
// so, and the session goes on serving files.
void TestHostile::refusedCommandIsTold()
{
    auto peer = connect({});
    QVERIFY(peer);
    QString error;
    QVERIFY(finishesWithin(peer->ssh->runCommand(m_id, QStringLiteral("true")), 20000, &error));
    QVERIFY2(error.startsWith(QStringLiteral("The server refused to run a command (it may allow file transfers only)")),
             qPrintable(error));
    const QString file = m_root.filePath(QStringLiteral("after-refusal.txt"));
    writeFile(file, "still served");
    QCOMPARE(await(peer->sftp->stat(m_id, file)).size.value_or(0), quint64(12));
    await(peer->ssh->disconnectAll());
}

// The server's listings carry no permissions, only "ls -l" style long names
// (as some servers send): folders, links and modes are read from those, so
// folders open, copies and deletes walk into them, and links stay links.
void TestHostile::bareListingsTypedByLongName()
{
    auto peer = connect({QStringLiteral("--bare-listings")});
    QVERIFY(peer);
    const QString folder = m_root.filePath(QStringLiteral("bare"));
    const QString outside = m_root.filePath(QStringLiteral("bare-outside"));
    writeFile(folder + QStringLiteral("/sub/deeper/leaf.txt"), "leaf");
    writeFile(folder + QStringLiteral("/file.txt"), "file");
    QVERIFY(QFile::setPermissions(folder + QStringLiteral("/file.txt"),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    writeFile(outside + QStringLiteral("/precious.txt"), "precious");
    QVERIFY(QFile::link(folder + QStringLiteral("/file.txt"), folder + QStringLiteral("/to-file")));
    QVERIFY(QFile::link(outside, folder + QStringLiteral("/to-outside")));

    QStringList shown;
    for (const SftpFileModel &e : await(peer->sftp->listDirectory(m_id, folder)))
        shown << e.name + (e.isDirectory ? QStringLiteral(" folder") : QString())
                     + (e.isSymlink ? QStringLiteral(" link") : QString())
                     + (e.name == QLatin1String("file.txt") ? QLatin1Char(' ') + e.permissions : QString());
    // The link to a folder is listed among the folders (its target looked at).
    QCOMPARE(shown, (QStringList{QStringLiteral("sub folder"), QStringLiteral("to-outside folder link"),
                                 QStringLiteral("file.txt rw-r-----"), QStringLiteral("to-file link")}));
    QCOMPARE(await(peer->sftp->getDirectorySize(m_id, folder)),
             qint64(4 + 4) + QFileInfo(folder + QStringLiteral("/to-file")).symLinkTarget().size()
                 + QFileInfo(folder + QStringLiteral("/to-outside")).symLinkTarget().size());

    const std::optional<TransferTask> copied = copy(*peer, TransferType::sftpToSftp, folder, m_root.filePath(QStringLiteral("bare-copy")), true);
    QVERIFY2(copied, "the copy did not finish");
    const TransferTask &task = *copied;
    QVERIFY2(task.status == TransferStatus::success, qPrintable(task.errorMessage.value_or(QString())));
    QCOMPARE(readFile(m_root.filePath(QStringLiteral("bare-copy/sub/deeper/leaf.txt"))), QByteArray("leaf"));
    QCOMPARE(readFile(m_root.filePath(QStringLiteral("bare-copy/to-file"))), QByteArray("file"));
    QVERIFY(!QFileInfo::exists(m_root.filePath(QStringLiteral("bare-copy/to-outside"))));

    await(peer->sftp->removeDirectory(m_id, folder));
    QVERIFY(!QFileInfo::exists(folder));
    QCOMPARE(readFile(outside + QStringLiteral("/precious.txt")), QByteArray("precious"));
    await(peer->ssh->disconnectAll());
}

// The server's plain RENAME replaces an existing target (as servers that map
// it onto POSIX rename do): a rename onto an existing name still fails and
// both files stay; onto a free name, or to another case of the same name, it
// goes through.
void TestHostile::renameNeverReplaces()
{
    auto peer = connect({QStringLiteral("--rename-replaces")});
    QVERIFY(peer);
    const QString a = m_root.filePath(QStringLiteral("ren-a.txt"));
    const QString b = m_root.filePath(QStringLiteral("ren-b.txt"));
    writeFile(a, "A");
    writeFile(b, "B");
    QString error;
    QVERIFY(finishesWithin(peer->sftp->rename(m_id, a, b), 20000, &error));
    QCOMPARE(error, QStringLiteral("Cannot rename %1 to %2: File already exists").arg(a, b));
    QCOMPARE(readFile(a), QByteArray("A"));
    QCOMPARE(readFile(b), QByteArray("B"));

    const QString c = m_root.filePath(QStringLiteral("ren-c.txt"));
    await(peer->sftp->rename(m_id, a, c));
    QCOMPARE(readFile(c), QByteArray("A"));
    QVERIFY(!QFileInfo::exists(a));
    const QString upper = m_root.filePath(QStringLiteral("REN-C.txt"));
    await(peer->sftp->rename(m_id, c, upper));
    QCOMPARE(readFile(upper), QByteArray("A"));
    await(peer->ssh->disconnectAll());
}

// An upload onto an existing file replaces it whole, also where the server
// announces the replacing rename but refuses it as unsupported, and where its
// plain RENAME replaces: the new content in place, the mode kept, nothing
// left beside it.
void TestHostile::uploadOverAFileOnOddServers_data()
{
    QTest::addColumn<QStringList>("serverArgs");
    QTest::newRow("plain rename replaces") << QStringList{QStringLiteral("--rename-replaces")};
    QTest::newRow("replacing rename refused") << QStringList{QStringLiteral("--refuse-posix-rename")};
    QTest::newRow("both") << QStringList{QStringLiteral("--refuse-posix-rename"), QStringLiteral("--rename-replaces")};
}

void TestHostile::uploadOverAFileOnOddServers()
{
    QFETCH(QStringList, serverArgs);
    auto peer = connect(serverArgs);
    QVERIFY(peer);
    const QString folder = m_root.filePath(QStringLiteral("replaced"));
    QDir(folder).removeRecursively();
    const QString target = folder + QStringLiteral("/file.bin");
    writeFile(target, "old content");
    QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    const QString source = m_root.filePath(QStringLiteral("replacement.bin"));
    const QByteArray content = randomBytes(500000, 8);
    writeFile(source, content);

    const std::optional<TransferTask> copied = copy(*peer, TransferType::localToSftp, source, target);
    QVERIFY2(copied, "the copy did not finish");
    const TransferTask &task = *copied;
    QVERIFY2(task.status == TransferStatus::success, qPrintable(task.errorMessage.value_or(QString())));
    QCOMPARE(readFile(target), content);
    QCOMPARE(int(QFile::permissions(target) & 0x0FFF), 0x0604); // rw----r--
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("file.bin")});
    await(peer->ssh->disconnectAll());
}

void TestHostile::writesSpreadOverChannelsOnlyOnOpenSsh_data()
{
    QTest::addColumn<QStringList>("serverArgs");
    QTest::addColumn<bool>("spreads");
    QTest::newRow("OpenSSH") << QStringList{QStringLiteral("openssh")} << true;
    // Another server, announcing some of OpenSSH's extensions.
    QTest::newRow("AsyncSSH") << QStringList{} << false;
}

// Where every channel counts as held back by its window, one file is
// written through several channels only on OpenSSH's own sftp-server; it
// arrives whole either way.
void TestHostile::writesSpreadOverChannelsOnlyOnOpenSsh()
{
    QFETCH(QStringList, serverArgs);
    QFETCH(bool, spreads);
    auto &tuning = SftpClient::tuning();
    const SftpClient::Tuning saved = tuning;
    const auto restore = qScopeGuard([&] { tuning = saved; });
    tuning.windowBoundShare = 0;
    auto peer = connect(serverArgs);
    QVERIFY(peer);
    const QString target = m_root.filePath(QStringLiteral("spread.bin"));
    QFile::remove(target);
    // Blocks of 1 MiB, each stamped with its number, so that a block
    // written at the wrong place shows. On OpenSSH the writing goes on until
    // the further lanes have opened (how soon depends on the machine's
    // load) and a few blocks more, so that they write too.
    constexpr qsizetype kBlock = 1024 * 1024;
    const QByteArray base = randomBytes(kBlock, 12);
    auto block = [&](qint64 index) {
        QByteArray b = base;
        std::memcpy(b.data(), &index, sizeof index);
        return b;
    };
    qint64 blocks = 0;
    const int channels = await([&]() -> QCoro::Task<int> {
        auto handle = co_await peer->sftp->openWrite(m_id, target);
        qint64 spreadAt = -1; // the first block written while lanes were open
        for (; blocks < 1024; ++blocks) {
            if (blocks >= 48 && (!spreads || (spreadAt >= 0 && blocks >= spreadAt + 16))) break;
            co_await handle->writeAhead(quint64(blocks * kBlock), block(blocks));
            if (spreadAt < 0 && handle->channels() > 1) spreadAt = blocks;
        }
        co_await handle->close();
        co_return handle->channels();
    }());
    if (spreads) QVERIFY2(channels > 1 && channels <= tuning.maxWriteChannels, qPrintable(QString::number(channels)));
    else QCOMPARE(channels, 1);
    QFile written(target);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.size(), blocks * kBlock);
    for (qint64 i = 0; i < blocks; ++i) QVERIFY2(written.read(kBlock) == block(i), qPrintable(QString::number(i)));
    written.close();

    // The further channels outlive the file, for the next one of the
    // connection: it takes them instead of opening new ones, and leaves
    // them for the one after.
    const auto client = await(peer->ssh->getSftpClient(m_id));
    QCOMPARE(client->spareSiblings(), channels - 1);
    if (spreads) {
        const QString second = m_root.filePath(QStringLiteral("spread-2.bin"));
        QFile::remove(second);
        bool tookSpares = false;
        qint64 more = 0;
        const int again = await([&]() -> QCoro::Task<int> {
            auto handle = co_await peer->sftp->openWrite(m_id, second);
            for (; more < 1024; ++more) {
                co_await handle->writeAhead(quint64(more * kBlock), block(more));
                if (handle->channels() > 1) {
                    tookSpares = client->spareSiblings() < channels - 1;
                    if (more >= 8) break;
                }
            }
            ++more;
            co_await handle->close();
            co_return handle->channels();
        }());
        QVERIFY2(again > 1, qPrintable(QString::number(again)));
        QVERIFY(tookSpares);
        QCOMPARE(client->spareSiblings(), again - 1);
        QFile copy(second);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.size(), more * kBlock);
        for (qint64 i = 0; i < more; ++i) QVERIFY2(copy.read(kBlock) == block(i), qPrintable(QString::number(i)));
    }
    await(peer->ssh->disconnectAll());
}

// The server keeps the connection alive but leaves a request unanswered:
// after the request timeout the operation fails, naming the request, and
// the program goes on. What the failure resumes drops the last reference to
// the client whose watchdog fired: a listing whose caller lists again at
// once (the failed channel is replaced), a copy on the transfer worker that
// gives its connection back (which closes it). The next operation, on a new
// channel or connection, works.
void TestHostile::silentServerFailsTheWaitOnly_data()
{
    QTest::addColumn<bool>("onWorker");
    QTest::newRow("listing on the UI thread") << false;
    QTest::newRow("download on the transfer worker") << true;
}

void TestHostile::silentServerFailsTheWaitOnly()
{
    QFETCH(bool, onWorker);
    // The first request about the folder goes unanswered, the later ones not.
    auto peer = connect({QStringLiteral("--stall"), QStringLiteral("quiet"), QStringLiteral("--stall-times"),
                         QStringLiteral("1")});
    QVERIFY(peer);
    const auto saved = SftpClient::tuning().requestTimeout;
    SftpClient::tuning().requestTimeout = std::chrono::milliseconds(1500);
    const auto restore = qScopeGuard([&]() { SftpClient::tuning().requestTimeout = saved; });
    const QString folder = m_root.filePath(QStringLiteral("quiet-folder"));
    const QString file = folder + QStringLiteral("/file.bin");
    const QByteArray content = randomBytes(300000, 21);
    writeFile(file, content);

    if (!onWorker) {
        QString first;
        QStringList names;
        auto listing = [&]() -> QCoro::Task<void> {
            try {
                co_await peer->sftp->listDirectory(m_id, folder);
            } catch (const std::exception &e) {
                first = errorText(e);
            }
            for (const SftpFileModel &f : co_await peer->sftp->listDirectory(m_id, folder)) names << f.name;
        };
        QString error;
        QVERIFY2(finishesWithin(listing(), 30000, &error), "the listing never ended");
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(first, QStringLiteral("The server did not answer OPENDIR of %1 within 1.5 s").arg(folder));
        QCOMPARE(names, QStringList{QStringLiteral("file.bin")});
    } else {
        BackgroundTransferService notices(nullptr);
        TransferBloc bloc(peer->sftp.get(), &notices);
        const QString destination = m_home.filePath(QStringLiteral("Downloads/quiet.bin"));
        AddTransferTaskEvent e;
        e.sourcePath = file;
        e.destinationPath = destination;
        e.sourceServerId = m_id;
        e.targetServerId = QStringLiteral("__local__");
        e.type = TransferType::sftpToLocal;
        bloc.add(std::move(e));
        // The copy gives its connection back and opens another by itself
        // (as after any lost connection); its row tells why.
        QTRY_VERIFY_WITH_TIMEOUT(!bloc.state().tasks.isEmpty() && bloc.state().tasks.first().isFinished(), 30000);
        const TransferTask copied = bloc.state().tasks.first();
        QVERIFY2(copied.status == TransferStatus::success, qPrintable(copied.errorMessage.value_or(QString())));
        QCOMPARE(copied.history.size(), 1);
        QVERIFY2(copied.history.first().contains(
                     QStringLiteral("(The server did not answer STAT of %1 within 1.5 s): reconnecting (1/3)").arg(file)),
                 qPrintable(copied.history.first()));
        QVERIFY(readFile(destination) == content);
        QTRY_VERIFY_WITH_TIMEOUT(bloc.runningCount() == 0 && bloc.transferWorker()->isIdle(), 30000);
    }
    await(peer->ssh->disconnectAll());
}

// A copy waits for an answer the server never gives (the status of its
// source or destination, the listing of its folder); the user cancels it.
// It lets go at once, long before the request timeout: its destination and
// slot are free, and the same copy again starts and ends well (the server
// answers now). On the copy's own connection (which answers nothing more
// after the stalled request), and through the browsing session where the
// server takes one SFTP channel only (and goes on answering other requests
// there: the session stays in use).
void TestHostile::cancelLetsGoOfASilentServer_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("isDirectory");
    QTest::addColumn<bool>("browsing");
    const int download = int(TransferType::sftpToLocal);
    const int upload = int(TransferType::localToSftp);
    QTest::newRow("download waiting for the status of its file") << download << false << false;
    QTest::newRow("upload waiting for the status of its destination") << upload << false << false;
    QTest::newRow("folder download waiting for its listing") << download << true << false;
    QTest::newRow("download through the browsing session") << download << false << true;
    QTest::newRow("upload through the browsing session") << upload << false << true;
}

void TestHostile::cancelLetsGoOfASilentServer()
{
    QFETCH(int, type);
    QFETCH(bool, isDirectory);
    QFETCH(bool, browsing);
    const auto kind = TransferType(type);
    QStringList args{QStringLiteral("--stall"), QStringLiteral("hushed"), QStringLiteral("--stall-times"),
                     QStringLiteral("1")};
    if (browsing) args << QStringLiteral("--one-sftp-channel") << QStringLiteral("--answer-around-stalls");
    auto peer = connect(args);
    QVERIFY(peer);
    // Far beyond the waits here: the timeout is not what ends the copy.
    const auto saved = SftpClient::tuning().requestTimeout;
    SftpClient::tuning().requestTimeout = std::chrono::minutes(10);
    const auto restore = qScopeGuard([&]() { SftpClient::tuning().requestTimeout = saved; });
    // The browsing session takes the server's one SFTP channel: the copy's
    // own connection gets none, and the copy runs through the session.
    if (browsing) QVERIFY(await(peer->sftp->stat(m_id, m_root.path())).isDirectory());

    const QString folder = m_root.filePath(QStringLiteral("hushed"));
    QDir(folder).removeRecursively();
    const QByteArray content = randomBytes(400000, 22);
    QString source, destination, stalled;
    if (kind == TransferType::sftpToLocal) {
        writeFile(folder + QStringLiteral("/file.bin"), content);
        source = isDirectory ? folder : folder + QStringLiteral("/file.bin");
        destination = m_home.filePath(isDirectory ? QStringLiteral("Downloads/hushed-copy")
                                                  : QStringLiteral("Downloads/hushed.bin"));
        QDir(destination).removeRecursively();
        QFile::remove(destination);
        stalled = source;
    } else {
        QVERIFY(QDir().mkpath(folder));
        source = m_root.filePath(QStringLiteral("upload-source.bin"));
        writeFile(source, content);
        destination = folder + QStringLiteral("/uploaded.bin");
        stalled = destination;
    }

    BackgroundTransferService notices(nullptr);
    TransferBloc bloc(peer->sftp.get(), &notices);
    const auto add = [&] {
        AddTransferTaskEvent e;
        e.sourcePath = source;
        e.destinationPath = destination;
        e.sourceServerId = kind == TransferType::localToSftp ? QStringLiteral("__local__") : m_id;
        e.targetServerId = kind == TransferType::sftpToLocal ? QStringLiteral("__local__") : m_id;
        e.type = kind;
        e.isDirectory = isDirectory;
        bloc.add(std::move(e));
    };
    add();
    QVERIFY2(peer->server->waitForOutput(QStringLiteral("STALLED ") + stalled, 30000), "the request did not stall");
    const QString first = bloc.state().tasks.first().id;
    QCOMPARE(bloc.busyDestinations().size(), 1);
    bloc.add(CancelTransferEvent(first));
    QTRY_VERIFY_WITH_TIMEOUT(bloc.busyDestinations().isEmpty() && bloc.runningCount() == 0, 30000);
    QCOMPARE(bloc.state().taskById(first)->errorMessage.value_or(QString()), QStringLiteral("Cancelled by user"));

    add();
    QTRY_VERIFY_WITH_TIMEOUT(bloc.state().tasks.size() == 2 && bloc.state().tasks.last().isFinished(), 30000);
    const TransferTask second = bloc.state().tasks.last();
    QVERIFY2(second.status == TransferStatus::success, qPrintable(second.errorMessage.value_or(QString())));
    QVERIFY(readFile(isDirectory ? destination + QStringLiteral("/file.bin") : destination) == content);
    // The cancelled task stays as it was; no copy is left under way.
    QCOMPARE(bloc.state().taskById(first)->errorMessage.value_or(QString()), QStringLiteral("Cancelled by user"));
    QTRY_VERIFY_WITH_TIMEOUT(bloc.runningCount() == 0 && bloc.transferWorker()->isIdle(), 30000);
    await(peer->ssh->disconnectAll());
}

// An upload over an existing file on a server without a replacing rename
// moves the original aside before it puts the new file in its place. The
// server moves it, but never says so; the user cancels meanwhile. The copy
// lets go at once and sends the original back (and removes the new copy)
// without waiting: the user's file is as it was, and nothing is left beside
// it.
void TestHostile::cancelWhileReplacingPutsTheOriginalBack()
{
    auto peer = connect({QStringLiteral("--refuse-posix-rename"), QStringLiteral("--withhold-renames"),
                         QStringLiteral("kept-original"), QStringLiteral("--answer-around-stalls")});
    QVERIFY(peer);
    const auto saved = SftpClient::tuning().requestTimeout;
    SftpClient::tuning().requestTimeout = std::chrono::minutes(10);
    const auto restore = qScopeGuard([&]() { SftpClient::tuning().requestTimeout = saved; });
    const QString folder = m_root.filePath(QStringLiteral("replace-cancelled"));
    QDir(folder).removeRecursively();
    const QString target = folder + QStringLiteral("/kept-original.txt");
    writeFile(target, "the user's own file");
    const QString source = m_root.filePath(QStringLiteral("replacement-cancelled.bin"));
    writeFile(source, randomBytes(200000, 23));

    BackgroundTransferService notices(nullptr);
    TransferBloc bloc(peer->sftp.get(), &notices);
    bloc.add(SetConflictPolicyEvent(ConflictPolicy::overwrite));
    AddTransferTaskEvent e;
    e.sourcePath = source;
    e.destinationPath = target;
    e.sourceServerId = QStringLiteral("__local__");
    e.targetServerId = m_id;
    e.type = TransferType::localToSftp;
    bloc.add(std::move(e));
    QVERIFY2(peer->server->waitForOutput(QStringLiteral("STALLED ") + target, 30000), "the rename was not asked");
    bloc.add(CancelTransferEvent(bloc.state().tasks.first().id));
    QTRY_VERIFY_WITH_TIMEOUT(bloc.busyDestinations().isEmpty() && bloc.runningCount() == 0, 30000);
    QCOMPARE(bloc.state().tasks.first().errorMessage.value_or(QString()), QStringLiteral("Cancelled by user"));
    QTRY_VERIFY_WITH_TIMEOUT(QDir(folder).entryList(QDir::Files | QDir::Hidden)
                                 == QStringList{QStringLiteral("kept-original.txt")},
                             30000);
    QCOMPARE(readFile(target), QByteArray("the user's own file"));
    QTRY_VERIFY_WITH_TIMEOUT(bloc.transferWorker()->isIdle(), 30000);
    await(peer->ssh->disconnectAll());
}

// A folder whose listing never ends (a new batch of names for every
// READDIR): the listing fails once it holds more entries, or more bytes of
// names, than the ceiling (set small here), and says so, instead of taking
// all memory. A listing, the size of a folder above it (a walk), and the
// download of that folder on the transfer worker. The session goes on
// serving: the answers still on their way when the listing stopped are
// dropped.
void TestHostile::endlessListingStopsAtTheCeiling_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<qint64>("maxEntries");
    QTest::addColumn<qint64>("maxNameBytes");
    QTest::addColumn<QString>("message");
    const qint64 plenty = qint64(1) << 40;
    const QString tooMany = QStringLiteral("The listing of %1 has more than 3000 entries; it was stopped");
    QTest::newRow("listing, by entries") << "list" << qint64(3000) << plenty << tooMany;
    QTest::newRow("listing, by bytes of names")
        << "list" << plenty << qint64(200 * 1024)
        << "The names in the listing of %1 take more than 200 KiB; it was stopped";
    QTest::newRow("size of a folder above it") << "size" << qint64(3000) << plenty << tooMany;
    QTest::newRow("download of a folder above it") << "download" << qint64(3000) << plenty << tooMany;
}

void TestHostile::endlessListingStopsAtTheCeiling()
{
    QFETCH(QString, operation);
    QFETCH(qint64, maxEntries);
    QFETCH(qint64, maxNameBytes);
    QFETCH(QString, message);
    auto peer = connect({QStringLiteral("--endless-listing"), QStringLiteral("endless")});
    QVERIFY(peer);
    auto &tuning = SftpClient::tuning();
    const SftpClient::Tuning saved = tuning;
    const auto restore = qScopeGuard([&] { tuning = saved; });
    tuning.maxListingEntries = maxEntries;
    tuning.maxListingNameBytes = maxNameBytes;
    const QString above = m_root.filePath(QStringLiteral("above"));
    const QString endless = above + QStringLiteral("/endless");
    QVERIFY(QDir().mkpath(endless));
    writeFile(above + QStringLiteral("/plain.txt"), "plain");

    QString error;
    if (operation == QLatin1String("list")) {
        QVERIFY2(finishesWithin(peer->sftp->listDirectory(m_id, endless), 60000, &error), "the listing never ended");
    } else if (operation == QLatin1String("size")) {
        QVERIFY2(finishesWithin(peer->sftp->getDirectorySize(m_id, above), 60000, &error), "the walk never ended");
    } else {
        BackgroundTransferService notices(nullptr);
        TransferBloc bloc(peer->sftp.get(), &notices);
        AddTransferTaskEvent e;
        e.sourcePath = above;
        e.destinationPath = m_home.filePath(QStringLiteral("Downloads/above"));
        e.sourceServerId = m_id;
        e.targetServerId = QStringLiteral("__local__");
        e.type = TransferType::sftpToLocal;
        e.isDirectory = true;
        bloc.add(std::move(e));
        QTRY_VERIFY_WITH_TIMEOUT(!bloc.state().tasks.isEmpty() && bloc.state().tasks.first().isFinished(), 60000);
        QCOMPARE(olv::toString(bloc.state().tasks.first().status), QStringLiteral("TransferStatus.failed"));
        error = bloc.state().tasks.first().errorMessage.value_or(QString());
        QTRY_VERIFY_WITH_TIMEOUT(bloc.runningCount() == 0 && bloc.transferWorker()->isIdle(), 30000);
    }
    QCOMPARE(error, message.arg(endless));

    // The same session lists on.
    QStringList names;
    for (const SftpFileModel &f : await(peer->sftp->listDirectory(m_id, above))) names << f.name;
    QCOMPARE(names, (QStringList{QStringLiteral("endless"), QStringLiteral("plain.txt")}));
    await(peer->ssh->disconnectAll());
}

QTEST_GUILESS_MAIN(TestHostile)
#include "tst_hostile.moc"
