// Transfers over connections of their own, on the transfer worker, against
// a real sshd: one connection per running transfer, reuse, idle and
// disconnect closing, a changed host key, a cut of one connection, a
// server that refuses more connections or sessions, and an upload spread
// over several channels of its connection.
#include "core/errors.h"
#include "core/models/server_connection.h"
#include "core/services/background_transfer_service.h"
#include "core/ssh/sftp_client.h"
#include "core/ssh/sftp_service.h"
#include "core/ssh/ssh_client_service.h"
#include "features/transfer/transfer_bloc.h"
#include "features/transfer/transfer_worker.h"
#include "support/await.h"
#include "support/fake_platform.h"
#include "support/local_files.h"
#include "support/sshd_fixture.h"
#include "support/tcp_relay.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace olv;
using namespace std::chrono_literals;

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// The logins sshd accepted so far, from its log.
int acceptedLogins(const test::SshdFixture &sshd)
{
    static const QRegularExpression accepted(QStringLiteral("Accepted publickey for "));
    return int(sshd.log().count(accepted));
}

} // namespace

class TestTransferPool : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void threeTransfersRunOnThreeConnectionsWhileTheBrowsingSessionLists();
    void connectionsAreReusedClosedWhenIdleAndWithTheirServer();
    void aChangedHostKeyFailsTheTransfer_data();
    void aChangedHostKeyFailsTheTransfer();
    void cuttingOneConnectionFailsOnlyItsTransfer();
    void aLimitedServerCompletesEveryTransferThroughTheFallback_data();
    void aLimitedServerCompletesEveryTransferThroughTheFallback();
    void aTransferWaitingForItsConnection_data();
    void aTransferWaitingForItsConnection();
    void anUploadHeldBackByTheChannelWindowSpreadsOverChannels_data();
    void anUploadHeldBackByTheChannelWindowSpreadsOverChannels();

private:
    ServerConnection record(const QString &id, const test::SshdFixture &sshd, int port = 0) const;
    void makeBloc();
    void add(TransferType type, const QString &server, const QString &source, const QString &destination);
    // Waits until `count` tasks were queued and all have ended; returns
    // their error texts (empty for success).
    QStringList waitForAll(int count, int timeoutMs = 120000);

    QTemporaryDir m_home;
    QTemporaryDir m_state;
    QTemporaryDir m_files;
    test::SshdFixture m_sshd;
    test::FakePlatform m_platform;
    std::unique_ptr<SshClientService> m_ssh;
    std::unique_ptr<SftpService> m_sftp;
    std::unique_ptr<BackgroundTransferService> m_notifier;
    std::unique_ptr<TransferBloc> m_bloc;
};

ServerConnection TestTransferPool::record(const QString &id, const test::SshdFixture &sshd, int port) const
{
    return sshd.record(id, {}, port);
}

void TestTransferPool::initTestCase()
{
    qputenv("HOME", QFile::encodeName(m_home.path()));
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.error()));
    m_ssh = std::make_unique<SshClientService>(m_state.filePath(QStringLiteral("known_hosts")));
    QVERIFY(m_sshd.trustIn(m_ssh->knownHostsPath()));
    m_sftp = std::make_unique<SftpService>(m_ssh.get());
    m_notifier = std::make_unique<BackgroundTransferService>(&m_platform.notifications);
}

void TestTransferPool::makeBloc()
{
    m_bloc = std::make_unique<TransferBloc>(m_sftp.get(), m_notifier.get());
    QVERIFY(m_bloc->transferWorker());
}

void TestTransferPool::cleanup()
{
    if (m_bloc) QTRY_COMPARE_WITH_TIMEOUT(m_bloc->runningCount(), 0, 60000);
    m_bloc.reset();
    test::await(m_ssh->disconnectAll());
    QDir(m_files.path()).removeRecursively();
    QDir().mkpath(m_files.path());
}

void TestTransferPool::add(TransferType type, const QString &server, const QString &source, const QString &destination)
{
    AddTransferTaskEvent e;
    e.sourcePath = source;
    e.destinationPath = destination;
    e.sourceServerId = type == TransferType::localToSftp ? QStringLiteral("__local__") : server;
    e.targetServerId = type == TransferType::sftpToLocal ? QStringLiteral("__local__") : server;
    e.type = type;
    m_bloc->add(std::move(e));
}

QStringList TestTransferPool::waitForAll(int count, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    auto allDone = [&] {
        const auto &tasks = m_bloc->state().tasks;
        return tasks.size() == count && std::all_of(tasks.begin(), tasks.end(), [](const TransferTask &k) { return k.isFinished(); });
    };
    while (!allDone() && t.elapsed() < timeoutMs) QTest::qWait(10);
    QStringList errors;
    for (const auto &k : m_bloc->state().tasks)
        errors << (k.status == TransferStatus::success ? QString() : k.errorMessage.value_or(QStringLiteral("?")));
    return errors;
}

void TestTransferPool::threeTransfersRunOnThreeConnectionsWhileTheBrowsingSessionLists()
{
    test::await(m_ssh->connect(record(QStringLiteral("srv"), m_sshd)));
    makeBloc();
    const QString dir = m_files.filePath(QStringLiteral("three"));
    QList<QByteArray> contents;
    for (int i = 0; i < 3; ++i) {
        contents << test::randomBytes(32 * 1024 * 1024, quint32(20 + i));
        QVERIFY(writeFile(QStringLiteral("%1/src%2.bin").arg(dir).arg(i), contents.last()));
    }
    for (int i = 0; i < 50; ++i) QVERIFY(writeFile(QStringLiteral("%1/list/f%2").arg(dir).arg(i), "x"));
    const int before = acceptedLogins(m_sshd);
    // On a busy machine the first copy may end long before the last: its
    // connection must not be closed as idle before they are counted.
    m_bloc->transferWorker()->setIdleTimeout(std::chrono::minutes(5));

    for (int i = 0; i < 3; ++i)
        add(TransferType::sftpToLocal, QStringLiteral("srv"), QStringLiteral("%1/src%2.bin").arg(dir).arg(i),
            m_home.path() + QStringLiteral("/Downloads/three%1.bin").arg(i));
    QTRY_VERIFY_WITH_TIMEOUT(m_bloc->state().tasks.size() == 3 && m_bloc->state().tasks.last().transferredBytes > 0,
                             30000);
    // The browsing session answers while the transfers run on their own
    // connections.
    const auto listing = test::await(m_sftp->listDirectory(QStringLiteral("srv"), dir + QStringLiteral("/list")));
    QCOMPARE(listing.size(), 50);

    QCOMPARE(waitForAll(3), QStringList(3, QString()));
    for (int i = 0; i < 3; ++i)
        QVERIFY(readFile(m_home.path() + QStringLiteral("/Downloads/three%1.bin").arg(i)) == contents[i]);
    // One login per transfer, besides the browsing session's.
    QTRY_COMPARE(acceptedLogins(m_sshd), before + 3);
    QTRY_COMPARE(m_bloc->transferWorker()->openConnections(QStringLiteral("srv")), 3);
}

void TestTransferPool::connectionsAreReusedClosedWhenIdleAndWithTheirServer()
{
    test::await(m_ssh->connect(record(QStringLiteral("srv"), m_sshd)));
    makeBloc();
    TransferWorker *worker = m_bloc->transferWorker();
    const QString source = m_files.filePath(QStringLiteral("one.bin"));
    const QByteArray content = test::randomBytes(3 * 1024 * 1024 + 1, 30);
    QVERIFY(writeFile(source, content));
    const int before = acceptedLogins(m_sshd);

    add(TransferType::localToSftp, QStringLiteral("srv"), source, m_files.filePath(QStringLiteral("a.bin")));
    QCOMPARE(waitForAll(1), QStringList{QString()});
    QTRY_COMPARE(worker->openConnections(QStringLiteral("srv")), 1);
    // The next transfer to that server takes the same connection.
    add(TransferType::localToSftp, QStringLiteral("srv"), source, m_files.filePath(QStringLiteral("b.bin")));
    QCOMPARE(waitForAll(2), (QStringList{QString(), QString()}));
    QCOMPARE(readFile(m_files.filePath(QStringLiteral("b.bin"))), content);
    QTest::qWait(100);
    QCOMPARE(acceptedLogins(m_sshd), before + 1);
    QCOMPARE(worker->openConnections(QStringLiteral("srv")), 1);

    // Idle long enough, it is closed.
    worker->setIdleTimeout(300ms);
    add(TransferType::localToSftp, QStringLiteral("srv"), source, m_files.filePath(QStringLiteral("c.bin")));
    QCOMPARE(waitForAll(3).size(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(worker->openConnections(QStringLiteral("srv")), 0, 5000);

    // Disconnecting the server closes its transfer connections at once.
    worker->setIdleTimeout(60s);
    add(TransferType::localToSftp, QStringLiteral("srv"), source, m_files.filePath(QStringLiteral("d.bin")));
    QCOMPARE(waitForAll(4), QStringList(4, QString()));
    QTRY_COMPARE(worker->openConnections(QStringLiteral("srv")), 1);
    QCOMPARE(acceptedLogins(m_sshd), before + 2);
    test::await(m_ssh->disconnect(QStringLiteral("srv")));
    QTRY_COMPARE_WITH_TIMEOUT(worker->openConnections(QStringLiteral("srv")), 0, 5000);
}

void TestTransferPool::aChangedHostKeyFailsTheTransfer_data()
{
    QTest::addColumn<bool>("removed");
    QTest::addColumn<QString>("expected");
    QTest::newRow("another key on record") << false << "has changed";
    QTest::newRow("no key on record") << true << "is not on record";
}

void TestTransferPool::aChangedHostKeyFailsTheTransfer()
{
    QFETCH(bool, removed);
    QFETCH(QString, expected);
    test::await(m_ssh->connect(record(QStringLiteral("srv"), m_sshd)));
    makeBloc();
    // Between the browsing login and the transfer's, the recorded key
    // changes (as if the server's key had changed since), or goes. A
    // transfer's connection never asks and never records a key.
    const QString knownHosts = m_state.filePath(QStringLiteral("known_hosts"));
    const QString saved = QString::fromUtf8(readFile(knownHosts));
    const QString otherKey = m_state.filePath(QStringLiteral("other"));
    QFile::remove(otherKey);
    test::SshdFixture::run(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-f", otherKey});
    const QString otherPublic = QString::fromUtf8(readFile(otherKey + QStringLiteral(".pub"))).section(QLatin1Char(' '), 0, 1);
    QString changed;
    for (const QString &line : saved.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        changed += line.section(QLatin1Char(' '), 0, 0) + QLatin1Char(' ') + otherPublic + QLatin1Char('\n');
    if (removed) changed.clear();
    QVERIFY(writeFile(knownHosts, changed.toUtf8()));

    const QString source = m_files.filePath(QStringLiteral("k.bin"));
    QVERIFY(writeFile(source, "key"));
    add(TransferType::sftpToLocal, QStringLiteral("srv"), source, m_home.path() + QStringLiteral("/Downloads/k.bin"));
    const QStringList errors = waitForAll(1);
    const QByteArray after = readFile(knownHosts);
    QVERIFY(writeFile(knownHosts, saved.toUtf8()));
    QCOMPARE(QString::fromUtf8(after), changed);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors[0].contains(expected), qPrintable(errors[0]));
    QVERIFY(!QFileInfo::exists(m_home.path() + QStringLiteral("/Downloads/k.bin")));
}

// A transfer whose own connection does not get through (the link is silent
// from the start): a cancel or the controller's end stops the wait at once
// and closes the attempt; otherwise the connect limit ends it and the copy
// goes through the browsing session.
void TestTransferPool::aTransferWaitingForItsConnection_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("cancelled") << "cancel";
    QTest::newRow("controller closed") << "close";
    QTest::newRow("the connect limit passes") << "limit";
}

void TestTransferPool::aTransferWaitingForItsConnection()
{
    QFETCH(QString, end);
    test::TcpRelay relay(quint16(m_sshd.port()));
    QVERIFY(relay.listen());
    QVERIFY(m_sshd.trustIn(m_ssh->knownHostsPath(), relay.port()));
    test::await(m_ssh->connect(record(QStringLiteral("waits"), m_sshd, relay.port())));
    // The transfer connections' limits (the controller's worker takes them
    // when it is made): only the limit row may end the wait by a limit.
    const auto restoreLimits = qScopeGuard([this] { m_ssh->setConnectLimits({}); });
    m_ssh->setConnectLimits(end == QLatin1String("limit") ? SshClientService::ConnectLimits{.socket = 2s, .setUp = 2s}
                                                          : SshClientService::ConnectLimits{.socket = 10min, .setUp = 10min});
    relay.freezeNewConnections(true);
    makeBloc();
    TransferWorker *worker = m_bloc->transferWorker();
    const QString source = m_files.filePath(QStringLiteral("wait.bin"));
    const QString target = m_files.filePath(QStringLiteral("waited.bin"));
    const QByteArray content = test::randomBytes(1024 * 1024 + 3, 90);
    QVERIFY(writeFile(source, content));
    add(TransferType::localToSftp, QStringLiteral("waits"), source, target);
    // The browsing session's connection, then the transfer's, held silent.
    QTRY_COMPARE_WITH_TIMEOUT(relay.acceptedCount(), 2, 30000);
    const QString taskId = m_bloc->state().tasks.first().id;
    QVERIFY(m_bloc->state().tasks.first().status == TransferStatus::running);
    QVERIFY(!worker->isIdle());

    if (end == QLatin1String("limit")) {
        QCOMPARE(waitForAll(1, 60000), QStringList{QString()});
        QCOMPARE(readFile(target), content);
    } else {
        if (end == QLatin1String("cancel"))
            m_bloc->add(CancelTransferEvent(taskId));
        else
            m_bloc->close();
        // Well within the limits: the wait ended, the attempt was closed.
        QTRY_VERIFY_WITH_TIMEOUT(worker->isIdle(), 30000);
        if (end == QLatin1String("cancel")) {
            QVERIFY(m_bloc->state().tasks.first().status == TransferStatus::failed);
            QCOMPARE(m_bloc->state().tasks.first().errorMessage, std::optional(QStringLiteral("Cancelled by user")));
        } else {
            m_bloc.reset();
        }
        QVERIFY(!QFileInfo::exists(target));
    }
    QTRY_COMPARE_WITH_TIMEOUT(relay.openCount(), 1, 30000);
    QCOMPARE(relay.acceptedCount(), 2);
    QVERIFY(m_ssh->isSessionAlive(QStringLiteral("waits")));
}

void TestTransferPool::cuttingOneConnectionFailsOnlyItsTransfer()
{
    test::TcpRelay relay(quint16(m_sshd.port()));
    QVERIFY(relay.listen());
    QVERIFY(m_sshd.trustIn(m_ssh->knownHostsPath(), relay.port()));
    test::await(m_ssh->connect(record(QStringLiteral("relayed"), m_sshd, relay.port())));
    makeBloc();
    QList<QByteArray> contents;
    for (int i = 0; i < 3; ++i) {
        contents << test::randomBytes(48 * 1024 * 1024, quint32(50 + i));
        QVERIFY(writeFile(m_files.filePath(QStringLiteral("c%1.bin").arg(i)), contents.last()));
    }
    for (int i = 0; i < 3; ++i)
        add(TransferType::localToSftp, QStringLiteral("relayed"), m_files.filePath(QStringLiteral("c%1.bin").arg(i)),
            m_files.filePath(QStringLiteral("cut%1.bin").arg(i)));
    // The browsing session came first; then one connection per transfer.
    QTRY_COMPARE_WITH_TIMEOUT(relay.acceptedCount(), 4, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(m_bloc->state().tasks.begin(), m_bloc->state().tasks.end(),
                                         [](const TransferTask &t) { return t.transferredBytes > 0; }),
                             30000);
    // On a busy machine one copy may end before the last one starts: hold
    // every link still, let the controller hear of copies already ended,
    // then cut the second transfer connection.
    relay.setFrozen(true);
    QTest::qWait(300);
    const bool allRunning = std::all_of(m_bloc->state().tasks.begin(), m_bloc->state().tasks.end(),
                                        [](const TransferTask &t) { return t.status == TransferStatus::running; });
    relay.cutOne(2);
    relay.setFrozen(false);
    const QStringList errors = waitForAll(3);
    // The cut fails at most its own transfer; it fails it for sure when
    // that transfer was still running.
    if (allRunning)
        QCOMPARE(errors.count(QString()), 2);
    else
        QVERIFY(errors.count(QString()) >= 2);
    for (int i = 0; i < 3; ++i)
        if (errors[i].isEmpty()) QVERIFY(readFile(m_files.filePath(QStringLiteral("cut%1.bin").arg(i))) == contents[i]);
    // The browsing session lives on.
    QCOMPARE(test::await(m_sftp->listDirectory(QStringLiteral("relayed"), m_files.path())).isEmpty(), false);
}

void TestTransferPool::aLimitedServerCompletesEveryTransferThroughTheFallback_data()
{
    QTest::addColumn<int>("relayedConnections"); // -1: no limit at the relay
    QTest::addColumn<int>("transferLogins");
    QTest::addColumn<int>("refusedConnections");
    QTest::addColumn<int>("refusedSessions");
    // The server takes the three logins, but its second SFTP session slot
    // goes to one of them: the two others are refused after logging in.
    QTest::newRow("sessions") << -1 << 3 << 0 << 2;
    // Nothing past the browsing connection gets through: every transfer is
    // refused before the SSH greeting, as sshd does over its MaxStartups.
    QTest::newRow("connections") << 1 << 0 << 3 << 0;
}

void TestTransferPool::aLimitedServerCompletesEveryTransferThroughTheFallback()
{
    QFETCH(int, relayedConnections);
    QFETCH(int, transferLogins);
    QFETCH(int, refusedConnections);
    QFETCH(int, refusedSessions);

    // One session per connection, and at most two SFTP sessions at a time
    // for the user (the browsing session's and one more): each session's
    // sftp-server must take one of two lock slots or the session ends at
    // once, so the refusal does not depend on timing the way sshd's
    // MaxStartups (unauthenticated connections only) does.
    QTemporaryDir limits;
    const QString script = limits.filePath(QStringLiteral("sftp-slots.sh"));
    QVERIFY(writeFile(script, QStringLiteral("#!/bin/sh\n"
                                             "for slot in 1 2; do\n"
                                             "  flock -n -E 75 '%1/slot'$slot /usr/lib/openssh/sftp-server\n"
                                             "  code=$?\n"
                                             "  [ $code = 75 ] || exit $code\n"
                                             "done\n"
                                             "echo refused >>'%1/refused'\n"
                                             "exit 1\n")
                                  .arg(limits.path())
                                  .toUtf8()));
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                      | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    test::SshdFixture::Options options;
    options.extraConfig = {QStringLiteral("MaxSessions 1")};
    options.sftpSubsystem = script;
    test::SshdFixture limited(options);
    QVERIFY2(limited.start(), qPrintable(limited.error()));
    auto refusedSessionCount = [&] {
        return int(QString::fromUtf8(readFile(limits.filePath(QStringLiteral("refused")))).count(QStringLiteral("refused")));
    };

    test::TcpRelay relay(quint16(limited.port()));
    QVERIFY(relay.listen());
    QVERIFY(limited.trustIn(m_ssh->knownHostsPath(), relay.port()));
    test::await(m_ssh->connect(record(QStringLiteral("limited"), limited, relay.port())));
    // The browsing session's SFTP channel, as its first listing opens it.
    test::await(m_ssh->getSftpClient(QStringLiteral("limited")));
    QCOMPARE(acceptedLogins(limited), 1);
    relay.setConnectionLimit(relayedConnections);
    makeBloc();
    // Counted after the last transfer ended: a loaded machine may take
    // longer than the idle time between the first and the last.
    m_bloc->transferWorker()->setIdleTimeout(std::chrono::minutes(5));

    const QString dir = m_files.filePath(QStringLiteral("limited"));
    QList<QByteArray> contents;
    for (int i = 0; i < 3; ++i) {
        contents << test::randomBytes(16 * 1024 * 1024 + i, quint32(70 + i));
        QVERIFY(writeFile(QStringLiteral("%1/src%2.bin").arg(dir).arg(i), contents.last()));
    }
    // Two downloads and an upload, all at once.
    add(TransferType::sftpToLocal, QStringLiteral("limited"), dir + QStringLiteral("/src0.bin"),
        m_home.path() + QStringLiteral("/Downloads/limited0.bin"));
    add(TransferType::sftpToLocal, QStringLiteral("limited"), dir + QStringLiteral("/src1.bin"),
        m_home.path() + QStringLiteral("/Downloads/limited1.bin"));
    add(TransferType::localToSftp, QStringLiteral("limited"), dir + QStringLiteral("/src2.bin"),
        dir + QStringLiteral("/up2.bin"));
    QCOMPARE(waitForAll(3), QStringList(3, QString()));
    QVERIFY(readFile(m_home.path() + QStringLiteral("/Downloads/limited0.bin")) == contents[0]);
    QVERIFY(readFile(m_home.path() + QStringLiteral("/Downloads/limited1.bin")) == contents[1]);
    QVERIFY(readFile(dir + QStringLiteral("/up2.bin")) == contents[2]);

    // The refusals happened as the server's limits say, and the transfers
    // that met them ran through the browsing session.
    QTest::qWait(200);
    QCOMPARE(relay.refusedCount(), refusedConnections);
    QCOMPARE(refusedSessionCount(), refusedSessions);
    QCOMPARE(acceptedLogins(limited), 1 + transferLogins);
    QCOMPARE(m_bloc->transferWorker()->openConnections(QStringLiteral("limited")),
             transferLogins - refusedSessions);
    // The browsing session is still good.
    QCOMPARE(test::await(m_sftp->listDirectory(QStringLiteral("limited"), dir)).size(), 4);

    m_bloc.reset();
    test::await(m_ssh->disconnect(QStringLiteral("limited")));
}


void TestTransferPool::anUploadHeldBackByTheChannelWindowSpreadsOverChannels_data()
{
    QTest::addColumn<QString>("config"); // an extra sshd_config line
    QTest::addColumn<bool>("spreads");
    QTest::addColumn<bool>("cancel");
    QTest::newRow("over an existing file") << QString() << true << false;
    QTest::newRow("one session per connection") << QStringLiteral("MaxSessions 1") << false << false;
    QTest::newRow("cancelled while spread") << QString() << true << true;
}

// On a long link each SFTP channel is held back by the window the server
// grants it; an upload then writes the same file through more channels of
// its connection. Here every channel counts as held back, on loopback.
void TestTransferPool::anUploadHeldBackByTheChannelWindowSpreadsOverChannels()
{
    QFETCH(QString, config);
    QFETCH(bool, spreads);
    QFETCH(bool, cancel);

    QTemporaryDir logs;
    const QString serverLog = logs.filePath(QStringLiteral("sftp-server.log"));
    test::SshdFixture::Options options;
    if (!config.isEmpty()) options.extraConfig = {config};
    options.sftpSubsystem = QStringLiteral("/usr/lib/openssh/sftp-server -e -l VERBOSE 2>>'%1'").arg(serverLog);
    test::SshdFixture server(options);
    QVERIFY2(server.start(), qPrintable(server.error()));
    // The file opened for writing alone: by a further channel.
    auto laneOpens = [&] {
        static const QRegularExpression lane(QStringLiteral("open \"[^\"]*\" flags WRITE mode"));
        return int(QString::fromUtf8(readFile(serverLog)).count(lane));
    };

    auto &tuning = SftpClient::tuning();
    const SftpClient::Tuning saved = tuning;
    const auto restore = qScopeGuard([&] { tuning = saved; });
    tuning.windowBoundShare = 0;

    test::TcpRelay relay(quint16(server.port()));
    QVERIFY(relay.listen());
    QVERIFY(server.trustIn(m_ssh->knownHostsPath(), relay.port()));
    const QString id = QStringLiteral("wide");
    test::await(m_ssh->connect(record(id, server, relay.port())));
    const auto disconnect = qScopeGuard([&] {
        m_bloc.reset();
        test::await(m_ssh->disconnect(id));
    });
    makeBloc();

    const QString dir = m_files.filePath(QStringLiteral("wide"));
    const QString source = m_files.filePath(QStringLiteral("wide-source.bin"));
    const QString destination = dir + QStringLiteral("/kept.bin");
    // Large enough that the further lanes open well before the end, also on
    // a loaded machine.
    const QByteArray content = test::randomBytes(256 * 1024 * 1024, 90);
    const QByteArray original = "the user's own file";
    QVERIFY(writeFile(source, content));
    QVERIFY(writeFile(destination, original));
    add(TransferType::localToSftp, id, source, destination);

    if (!cancel) {
        QCOMPARE(waitForAll(1), QStringList(QString()));
        QVERIFY(readFile(destination) == content);
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList(QStringLiteral("kept.bin")));
        // Every lane's handle on the file was closed having written a share.
        static const QRegularExpression wrote(QStringLiteral("close \"[^\"]*\" bytes read 0 written [1-9]"));
        const int writers = int(QString::fromUtf8(readFile(serverLog)).count(wrote));
        if (spreads) QVERIFY2(writers >= 2 && writers <= tuning.maxWriteChannels, qPrintable(readFile(serverLog)));
        else QCOMPARE(writers, 1);
        return;
    }

    // Once a further lane writes, the link goes silent and the copy is
    // cancelled: it stops at once and the user's file stays as it was.
    QTRY_VERIFY_WITH_TIMEOUT(!m_bloc->state().tasks.isEmpty()
                                 && (laneOpens() >= 1 || m_bloc->state().tasks.first().isFinished()),
                             30000);
    QVERIFY2(!m_bloc->state().tasks.first().isFinished(), "the copy ended before a further lane opened");
    relay.setFrozen(true);
    m_bloc->add(CancelTransferEvent(m_bloc->state().tasks.first().id));
    QTRY_VERIFY_WITH_TIMEOUT(m_bloc->busyDestinations().isEmpty(), 5000);
    QCOMPARE(*m_bloc->state().tasks.first().errorMessage, QStringLiteral("Cancelled by user"));
    QVERIFY(readFile(destination) == original);
    // Once the server hears again, the temporary file is gone, and what the
    // further lanes still had on their way did not bring it back.
    relay.setFrozen(false);
    QTRY_COMPARE_WITH_TIMEOUT(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList(QStringLiteral("kept.bin")),
                              10000);
    QTest::qWait(500);
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList(QStringLiteral("kept.bin")));
    QVERIFY(readFile(destination) == original);
}

QTEST_GUILESS_MAIN(TestTransferPool)
#include "tst_transfer_pool.moc"
