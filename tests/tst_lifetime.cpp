// Quitting while work runs: the root, wired as the program wires it, is
// disposed during a download, an upload that replaces a file, a listing on a
// frozen link, a storage write and a connection still being opened. Closing
// must cancel or finish that work and wait for it (bounded) before the
// controllers and the services go: no use of freed memory (the ASan build
// aborts on one), the files as a clean cancel leaves them.
#include "app.h"
#include "core/services/storage_service.h"
#include "core/storage/record_json.h"
#include "features/explorer/bloc/explorer_bloc.h"
#include "features/transfer/transfer_bloc.h"
#include "features/transfer/transfer_worker.h"
#include "support/fake_platform.h"
#include "support/local_files.h"
#include "support/sshd_fixture.h"
#include "support/tcp_relay.h"

#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace olv;
using namespace std::chrono_literals;

namespace {

// The credential store of a desktop that answers slowly: every call waits
// first, so that a storage write stays under way for a while.
class SlowCredentialStore : public platform::CredentialStore {
public:
    QString registrarName() const override { return QStringLiteral("credential_store"); }
    QCoro::Task<std::optional<QString>> readSecret(const QString &key) override
    {
        const QString name = key;
        co_await pause();
        auto it = secrets.constFind(name);
        if (it == secrets.cend()) co_return std::nullopt;
        co_return *it;
    }
    QCoro::Task<void> writeSecret(const QString &key, const QString &secret) override
    {
        const QString name = key;
        const QString value = secret;
        co_await pause();
        secrets.insert(name, value);
    }
    QCoro::Task<void> deleteSecret(const QString &key) override
    {
        const QString name = key;
        co_await pause();
        secrets.remove(name);
    }

    QHash<QString, QString> secrets;
    int calls = 0;

private:
    QCoro::Task<void> pause()
    {
        ++calls;
        co_await QCoro::sleepFor(120ms);
    }
};

// The hidden files a safe overwrite writes beside its target.
QStringList temporaries(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral(".olv-*")}, QDir::Files | QDir::Hidden);
}

// Files zip compresses slowly (random bytes), in a folder of their own.
bool makeIncompressibleTree(const QString &folder, int files, qint64 bytesEach)
{
    if (!QDir().mkpath(folder)) return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < files; ++i) {
        QFile f(QDir(folder).filePath(QStringLiteral("part-%1.bin").arg(i)));
        if (!f.open(QIODevice::WriteOnly)) return false;
        for (qint64 written = 0; written < bytesEach; written += block.size()) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            if (f.write(block) != block.size()) return false;
        }
    }
    return true;
}

// Unfinished archives: zip's temporary files ("zi" and six characters) and
// the archive itself.
QStringList zipLeftovers(const QString &folder, const QString &archiveName)
{
    QStringList found = QDir(folder).entryList({QStringLiteral("zi??????")}, QDir::Files | QDir::Hidden);
    if (QFile::exists(QDir(folder).filePath(archiveName))) found << archiveName;
    return found;
}

// A file of the given size that costs no disk space (reads as zeros).
bool makeSparse(const QString &path, qint64 size)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.resize(size);
}

} // namespace

class TestLifetime : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void quittingWhileWorkRuns_data();
    void quittingWhileWorkRuns();

private:
    QTemporaryDir m_home;
    QTemporaryDir m_remote; // the server's side of the files
    test::SshdFixture m_sshd;
};

void TestLifetime::initTestCase()
{
    qputenv("HOME", QFile::encodeName(m_home.path()));
    QDir(m_home.path()).mkpath(QStringLiteral("Downloads"));
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.error()));
}

enum class Work { download, replacingUpload, frozenListing, storageWrite, pendingConnect, localZip, remoteZip,
                  localExtract };

void TestLifetime::quittingWhileWorkRuns_data()
{
    QTest::addColumn<Work>("work");
    QTest::newRow("download over an existing file") << Work::download;
    QTest::newRow("upload replacing a file") << Work::replacingUpload;
    QTest::newRow("listing on a frozen link") << Work::frozenListing;
    QTest::newRow("storage write with a slow credential store") << Work::storageWrite;
    QTest::newRow("connection still being opened") << Work::pendingConnect;
    QTest::newRow("zip of a large local folder") << Work::localZip;
    QTest::newRow("zip of a large folder on the server") << Work::remoteZip;
    QTest::newRow("extraction of a large local archive") << Work::localExtract;
}

void TestLifetime::quittingWhileWorkRuns()
{
    QFETCH(Work, work);
    const QByteArray original("the original content, which must survive");
    constexpr qint64 kBig = qint64(4) << 30; // far more than a copy moves before the quit

    // The platform of a desktop run; the credential store answers slowly.
    test::FakePlatform fake;
    SlowCredentialStore store;
    platform::Registry registry;
    registry.registerPlugin(&store);
    registry.registerPlugin(&fake.folders);
    registry.registerPlugin(&fake.notifications);
    registry.registerPlugin(&fake.appInfo);
    const QString support = fake.folders.applicationSupportDir();

    test::TcpRelay relay(quint16(m_sshd.port()));
    QVERIFY(relay.listen());
    const ServerConnection server = m_sshd.record(QStringLiteral("srv"), {}, relay.port());
    QVERIFY(m_sshd.trustIn(QDir(support).filePath(QStringLiteral("known_hosts")), relay.port()));

    // A saved connection of an earlier run, its password in the store.
    ServerConnection saved = m_sshd.record(QStringLiteral("old"), QStringLiteral("Old server"));
    saved.host = QStringLiteral("192.0.2.1");
    if (work == Work::storageWrite) {
        Json list = Json::array();
        list.push_back(toJson(saved));
        test::writeFile(QDir(support).filePath(QStringLiteral("saved_connections.json")),
                        QByteArray::fromStdString(list.dump()));
        store.secrets.insert(StorageService::passwordKey(saved.id), QStringLiteral("secret"));
    }

    auto *root = new SftpTrevantApp(&registry);
    SftpTrevantAppState *state = root->state();
    ExplorerBloc *explorer = state->explorerBloc();
    TransferBloc *transfers = state->transferBloc();
    // The saved data is in before anything starts.
    QTest::qWait(50);
    QTRY_VERIFY_WITH_TIMEOUT(explorer->isIdle(), 10000);

    const QString remoteDir = m_remote.path();
    const QString downloads = QDir(m_home.path()).filePath(QStringLiteral("Downloads"));
    auto connect = [&]() {
        explorer->add(ConnectServerEvent(server));
        QTRY_VERIFY_WITH_TIMEOUT(!explorer->state().connections.isEmpty(), 20000);
    };
    auto transfer = [&](TransferType type, const QString &source, const QString &destination) {
        AddTransferTaskEvent e;
        e.sourcePath = source;
        e.destinationPath = destination;
        e.sourceServerId = type == TransferType::localToSftp ? QStringLiteral("__local__") : server.id;
        e.targetServerId = type == TransferType::sftpToLocal ? QStringLiteral("__local__") : server.id;
        e.type = type;
        transfers->add(std::move(e));
        // Under way: bytes have moved and the copy goes on.
        QTRY_VERIFY_WITH_TIMEOUT(!transfers->state().tasks.isEmpty()
                                     && transfers->state().tasks.first().transferredBytes > 0,
                                 20000);
        QVERIFY(transfers->state().tasks.first().status == TransferStatus::running);
    };

    switch (work) {
    case Work::download:
        connect();
        if (QTest::currentTestFailed()) return;
        QVERIFY(makeSparse(QDir(remoteDir).filePath(QStringLiteral("big.bin")), kBig));
        test::writeFile(QDir(downloads).filePath(QStringLiteral("big.bin")), original);
        transfer(TransferType::sftpToLocal, QDir(remoteDir).filePath(QStringLiteral("big.bin")),
                 QDir(downloads).filePath(QStringLiteral("big.bin")));
        if (QTest::currentTestFailed()) return;
        QCOMPARE(temporaries(downloads).size(), 1);
        break;
    case Work::replacingUpload:
        connect();
        if (QTest::currentTestFailed()) return;
        QVERIFY(makeSparse(QDir(m_home.path()).filePath(QStringLiteral("big.bin")), kBig));
        test::writeFile(QDir(remoteDir).filePath(QStringLiteral("big.bin")), original);
        transfer(TransferType::localToSftp, QDir(m_home.path()).filePath(QStringLiteral("big.bin")),
                 QDir(remoteDir).filePath(QStringLiteral("big.bin")));
        if (QTest::currentTestFailed()) return;
        QCOMPARE(temporaries(remoteDir).size(), 1);
        break;
    case Work::frozenListing:
        connect();
        if (QTest::currentTestFailed()) return;
        QDir(remoteDir).mkpath(QStringLiteral("folder"));
        relay.setFrozen(true);
        explorer->add(ExpandTreeNodeEvent(server.id, QDir(remoteDir).filePath(QStringLiteral("folder"))));
        QTest::qWait(200);
        QVERIFY(!explorer->isIdle()); // the listing waits for an answer that does not come
        break;
    case Work::storageWrite:
        store.calls = 0;
        explorer->add(RemoveSavedConnectionEvent(saved.id));
        // Waits for the storage lock the removal holds.
        explorer->add(ChangeThemeModeEvent(AppThemeMode::light));
        QTRY_VERIFY_WITH_TIMEOUT(store.calls > 0, 10000);
        QVERIFY(!explorer->isIdle());
        break;
    case Work::pendingConnect:
        relay.setFrozen(true);
        explorer->add(ConnectServerEvent(server));
        QTRY_VERIFY_WITH_TIMEOUT(relay.acceptedCount() > 0, 10000);
        QTest::qWait(200);
        QVERIFY(!explorer->isIdle()); // the key exchange waits for the server's first bytes
        break;
    case Work::localZip:
    case Work::remoteZip: {
        const bool remote = work == Work::remoteZip;
        if (remote) connect();
        if (QTest::currentTestFailed()) return;
        QVERIFY(makeIncompressibleTree(QDir(remoteDir).filePath(QStringLiteral("photos")), 6, qint64(32) << 20));
        explorer->add(CompressToZipEvent(remote ? server.id : localId(), remote ? server.id : localId(),
                                         {QDir(remoteDir).filePath(QStringLiteral("photos"))}, !remote));
        // Under way: zip writes its temporary archive.
        QTRY_VERIFY_WITH_TIMEOUT(!zipLeftovers(remoteDir, QStringLiteral("photos.zip")).isEmpty(), 30000);
        QVERIFY(!explorer->isIdle());
        break;
    }
    case Work::localExtract: {
        // An archive that unpacks into far more than is written before the quit.
        const QString source = QDir(m_home.path()).filePath(QStringLiteral("source"));
        QVERIFY(QDir().mkpath(source));
        QVERIFY(makeSparse(QDir(source).filePath(QStringLiteral("zeros.bin")), qint64(2) << 30));
        int code = -1;
        test::SshdFixture::run(QStringLiteral("sh"),
                               {QStringLiteral("-c"), QStringLiteral("tar -C '%1' -cf - zeros.bin | gzip -1 > '%2'")
                                                          .arg(source, QDir(m_home.path()).filePath(QStringLiteral("zeros.tar.gz")))},
                               &code);
        QCOMPARE(code, 0);
        QDir(source).removeRecursively();
        explorer->add(ExtractArchiveEvent(localId(), localId(), QDir(m_home.path()).filePath(QStringLiteral("zeros.tar.gz")),
                                          m_home.path(), true));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(QDir(m_home.path()).filePath(QStringLiteral("zeros/zeros.bin"))).size() > 0,
                                 30000);
        QVERIFY(!explorer->isIdle());
        break;
    }
    }

    // Quit: the root ends as on the program's aboutToQuit.
    QElapsedTimer quitting;
    quitting.start();
    state->dispose();
    const QStringList log = state->lifecycleLog();
    delete root;
    const qint64 quitMs = quitting.elapsed();
    qInfo("quit took %lld ms", quitMs);
    QVERIFY2(log.contains(QStringLiteral("all work ended")), qPrintable(log.join(QStringLiteral(", "))));
    QVERIFY(log.contains(QStringLiteral("end controllers and services")));
    relay.setFrozen(false);
    // Whatever the event loop still holds for the ended objects runs now.
    QTest::qWait(100);

    switch (work) {
    case Work::download:
        QCOMPARE(test::readFile(QDir(downloads).filePath(QStringLiteral("big.bin"))), original);
        QCOMPARE(temporaries(downloads), QStringList());
        QFile::remove(QDir(remoteDir).filePath(QStringLiteral("big.bin")));
        QFile::remove(QDir(downloads).filePath(QStringLiteral("big.bin")));
        break;
    case Work::replacingUpload:
        QCOMPARE(test::readFile(QDir(remoteDir).filePath(QStringLiteral("big.bin"))), original);
        QCOMPARE(temporaries(remoteDir), QStringList());
        QFile::remove(QDir(remoteDir).filePath(QStringLiteral("big.bin")));
        QFile::remove(QDir(m_home.path()).filePath(QStringLiteral("big.bin")));
        break;
    case Work::storageWrite: {
        // Both writes were completed, not cut off half way.
        const QByteArray connections = test::readFile(QDir(support).filePath(QStringLiteral("saved_connections.json")));
        QCOMPARE(connections, QByteArray("[]"));
        QVERIFY(!store.secrets.contains(StorageService::passwordKey(saved.id)));
        const Json settings = Json::parse(
            test::readFile(QDir(support).filePath(QStringLiteral("app_settings.json"))).toStdString());
        QCOMPARE(QString::fromStdString(settings.value("theme_mode", std::string())), QStringLiteral("light"));
        break;
    }
    case Work::localZip:
    case Work::remoteZip:
        // zip was stopped and took its unfinished archive with it; the
        // server's zip ends once its session is gone.
        QTRY_COMPARE_WITH_TIMEOUT(zipLeftovers(remoteDir, QStringLiteral("photos.zip")), QStringList(), 30000);
        QDir(QDir(remoteDir).filePath(QStringLiteral("photos"))).removeRecursively();
        break;
    case Work::localExtract:
        // The folder the extraction made went with what had come out.
        QVERIFY(!QFileInfo::exists(QDir(m_home.path()).filePath(QStringLiteral("zeros"))));
        QVERIFY(QFile::remove(QDir(m_home.path()).filePath(QStringLiteral("zeros.tar.gz"))));
        break;
    case Work::frozenListing:
    case Work::pendingConnect:
        break;
    }
}

QTEST_MAIN(TestLifetime)
#include "tst_lifetime.moc"
