// The explorer controller: its records, tabs and history, connections,
// navigation with the directory cache, the tree, bookmarks and theme, and how
// its handlers interleave. Server tests run against the real sshd fixture and
// count listing requests in the SFTP server's own log.
#include "core/errors.h"
#include "core/platform_access.h"
#include "core/services/storage_service.h"
#include "core/ssh/sftp_service.h"
#include "core/ssh/ssh_client_service.h"
#include "core/services/background_transfer_service.h"
#include "core/services/storage_service.h"
#include "core/storage/record_json.h"
#include "features/explorer/bloc/explorer_bloc.h"
#include "features/transfer/transfer_bloc.h"
#include "support/fake_platform.h"
#include "support/sshd_fixture.h"
#include "support/tcp_relay.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <QCoroTimer>

#include <functional>

#include <pwd.h>
#include <unistd.h>

using namespace olv;

// Readable values in failure messages.
namespace olv {
char *toString(ExplorerStatus s) { return qstrdup(qPrintable(statusName(s))); }
char *toString(AppThemeMode m) { return qstrdup(qPrintable(themeModeName(m))); }
char *toString(const TabModel &t)
{
    return qstrdup(qPrintable(QStringLiteral("Tab(%1 %2 %3 locked=%4 index=%5)")
                                  .arg(t.tabId, t.serverId, t.currentPath)
                                  .arg(t.isLocked)
                                  .arg(t.historyIndex)));
}
} // namespace olv

namespace {

QStringList paths(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *p : list)
        out << QString::fromUtf8(p);
    return out;
}

SftpFileModel file(const QString &name, bool isDirectory = false)
{
    SftpFileModel f;
    f.name = name;
    f.path = QStringLiteral("/x/") + name;
    f.size = 10;
    f.isDirectory = isDirectory;
    return f;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Runs the event loop until the task ends; returns its value or rethrows its
// error (also when it failed before its first wait).
template <typename T>
T run(QCoro::Task<T> &&task)
{
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    [](QCoro::Task<T> t, std::optional<T> &v, std::exception_ptr &e, bool &d) -> DetachedTask {
        try {
            v = co_await std::move(t);
        } catch (...) {
            e = std::current_exception();
        }
        d = true;
    }(std::move(task), value, error, done);
    if (!done && !QTest::qWaitFor([&] { return done; }, 30000)) throw std::runtime_error("task did not finish");
    if (error) std::rethrow_exception(error);
    return std::move(*value);
}

void run(QCoro::Task<void> &&task)
{
    std::exception_ptr error;
    bool done = false;
    [](QCoro::Task<void> t, std::exception_ptr &e, bool &d) -> DetachedTask {
        try {
            co_await std::move(t);
        } catch (...) {
            e = std::current_exception();
        }
        d = true;
    }(std::move(task), error, done);
    if (!done && !QTest::qWaitFor([&] { return done; }, 30000)) throw std::runtime_error("task did not finish");
    if (error) std::rethrow_exception(error);
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(data) == data.size();
}

// Everything one controller needs: in-memory platform services with real
// storage files in a temporary folder, and the real session services; the
// server's host key on record when a fixture is given.
struct Rig {
    explicit Rig(const test::SshdFixture *trusted = nullptr)
    {
        setPlatformRegistry(&platform.registry);
        if (trusted && !trusted->trustIn(ssh.knownHostsPath())) qFatal("cannot record the host key");
        // Transfers wait in their executor until released.
        transfers.setExecutor([this](TransferTask) -> QCoro::Task<void> {
            while (!releaseTransfers)
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        });
        bloc = std::make_unique<ExplorerBloc>(&sftp, &ssh, &transfers, &storage);
        bloc->setErrorHook([this](std::exception_ptr e) { errors << errorText(e); });
        bloc->subscribe([this](const ExplorerState &s) { delivered << s; });
    }
    ~Rig()
    {
        bloc->close();
        releaseTransfers = true;
        transfers.close();
        try {
            run(ssh.disconnectAll());
        } catch (...) {
        }
    }
    QString support(const char *name) const
    {
        return QDir(platform.folders.applicationSupportDir()).filePath(QString::fromUtf8(name));
    }
    const ExplorerState &state() const { return bloc->state(); }
    test::FakePlatform platform;
    SshClientService ssh{QDir(platform.folders.applicationSupportDir()).filePath(QStringLiteral("known_hosts"))};
    SftpService sftp{&ssh};
    StorageService storage{&platform.folders, &platform.credentials};
    BackgroundTransferService notifier{&platform.notifications};
    TransferBloc transfers{&sftp, &notifier};
    bool releaseTransfers = false;
    std::unique_ptr<ExplorerBloc> bloc;
    QStringList errors;
    QList<ExplorerState> delivered;
};

ServerConnection serverRecord(const QString &id, const QString &host, int port, const QString &user)
{
    ServerConnection c;
    c.id = id;
    c.host = host;
    c.port = port;
    c.username = user;
    c.displayName = id.toUpper();
    c.authMethod = SshAuthMethod::privateKey;
    return c;
}

} // namespace

class TestExplorer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    // Records
    void tabHistory_data();
    void tabHistory();
    void stateCopyWith();
    void stateEquality_data();
    void stateEquality();
    void stateHelpers();

    // Controller without a server
    void freshControllerAndLocalTab();
    void themeAtStart_data();
    void themeAtStart();
    void bookmarks();
    void bookmarksAddedQuicklyBothSurvive();
    void reloadAfterImportAndThemeChange();

    // With a server
    void connectOpensTabsAndSaves();
    void connectFailureKeepsSessionAndSave();
    void navigationUsesTheCache();
    void lockedTabsAndClosing();
    void treeExpandCollapse();
    void disconnectAndReconnect();
    void lostConnectionIsReported_data();
    void lostConnectionIsReported();
    void handlersInterleave();
    void unknownHostKeyIsAsked();
    void unknownHostKeyOnReconnect();
    void sameHostOnAnotherPortIsAnotherServer();

private:
    // Whether a session and a listing work at all (a clear message when not).
    bool serverReady(QString *why);
    ServerConnection direct(const QString &id = QStringLiteral("srv-a")) const;
    // Opens a server tab through the controller and returns its id.
    QString connectTab(Rig &rig, const ServerConnection &c, const std::optional<QString> &path);
    // How often the SFTP server was asked to open that folder.
    int listings(const QString &path) const;

    std::unique_ptr<test::SshdFixture> m_sshd;
    QTemporaryDir m_work;      // the folders the server lists
    QTemporaryDir m_sftpLogDir;
    QString m_sftpLog;
};

void TestExplorer::initTestCase()
{
    QVERIFY(m_work.isValid());
    m_sftpLog = QDir(m_sftpLogDir.path()).filePath(QStringLiteral("sftp.log"));
    test::SshdFixture::Options options;
    // The server's own record of every folder it was asked to open.
    options.sftpSubsystem = QStringLiteral("/usr/lib/openssh/sftp-server -e -l VERBOSE 2>>") + m_sftpLog;
    m_sshd = std::make_unique<test::SshdFixture>(options);
    QVERIFY2(m_sshd->start(), qPrintable(m_sshd->error()));
    QDir root(m_work.path());
    for (const char *d : {"a", "a/sub", "b", "c", "tree/one/deep", "tree/two", "slow", "quick", "r1", "r2", "r3"})
        QVERIFY(root.mkpath(QString::fromUtf8(d)));
    QVERIFY(writeFile(root.filePath(QStringLiteral("a/file.txt")), "hello"));
}

void TestExplorer::cleanupTestCase()
{
    m_sshd.reset();
}

bool TestExplorer::serverReady(QString *why)
{
    // Probed once: a session and a listing through the real layers.
    static std::optional<QString> problem;
    static bool probed = false;
    if (!probed) {
        probed = true;
        test::FakePlatform platform;
        SshClientService ssh(QDir(platform.folders.applicationSupportDir()).filePath(QStringLiteral("known_hosts")));
        m_sshd->trustIn(ssh.knownHostsPath());
        try {
            run(ssh.connect(direct(QStringLiteral("probe"))));
            SftpService sftp(&ssh);
            run(sftp.listDirectory(QStringLiteral("probe"), QStringLiteral("/")));
        } catch (const std::exception &e) {
            problem = QStringLiteral("cannot connect and list: ") + errorText(e);
        }
        try {
            run(ssh.disconnectAll());
        } catch (...) {
        }
    }
    if (problem) *why = *problem;
    return !problem;
}

#define REQUIRE_SERVER()                                                                                       \
    do {                                                                                                       \
        QString why;                                                                                           \
        QVERIFY2(serverReady(&why), qPrintable(why));                                                          \
    } while (0)

ServerConnection TestExplorer::direct(const QString &id) const
{
    return m_sshd->record(id, id.toUpper());
}

QString TestExplorer::connectTab(Rig &rig, const ServerConnection &c, const std::optional<QString> &path)
{
    const qsizetype before = rig.state().tabs.size();
    rig.bloc->add(ConnectServerEvent(c, path));
    if (!QTest::qWaitFor([&] { return rig.state().tabs.size() > before || rig.state().errorMessage; }, 20000)) {
        qWarning("connect did not finish");
        return {};
    }
    if (rig.state().tabs.size() == before) {
        qWarning("connect failed: %s", qPrintable(rig.state().errorMessage.value_or(QString())));
        return {};
    }
    return rig.state().tabs.last().tabId;
}

int TestExplorer::listings(const QString &path) const
{
    const QString line = QStringLiteral("opendir \"") + path + QStringLiteral("\"");
    return QString::fromUtf8(readAll(m_sftpLog)).count(line);
}

// ---------------------------------------------------------------------------
// Records

// Each step is a folder to open, "back" or "fwd"; the tab starts at "/".
void TestExplorer::tabHistory_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("history");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("canGoForward");
    QTest::newRow("back, back, new folder drops forward") << paths({"/a", "/b", "back", "back", "/c"})
                                                          << paths({"/", "/c"}) << 1 << false;
    QTest::newRow("back at 0 is the same tab") << paths({"back"}) << paths({"/"}) << 0 << false;
    QTest::newRow("forward at the end is the same tab") << paths({"/a", "fwd"}) << paths({"/", "/a"}) << 1 << false;
    QTest::newRow("current folder changes nothing") << paths({"/a", "/a"}) << paths({"/", "/a"}) << 1 << false;
    QTest::newRow("back then forward") << paths({"/a", "/b", "back", "fwd"}) << paths({"/", "/a", "/b"}) << 2
                                       << false;
    QTest::newRow("back keeps forward history") << paths({"/a", "/b", "back"}) << paths({"/", "/a", "/b"}) << 1
                                                << true;
    QTest::newRow("no normalisation") << paths({"/a", "/a/"}) << paths({"/", "/a", "/a/"}) << 2 << false;
}

void TestExplorer::tabHistory()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, history);
    QFETCH(int, index);
    QFETCH(bool, canGoForward);
    TabModel tab = TabModel::serverTab(QStringLiteral("t"), QStringLiteral("s"), QStringLiteral("S"),
                                       QStringLiteral("/"));
    for (const QString &step : steps) {
        const TabModel before = tab;
        if (step == QLatin1String("back"))
            tab = tab.goBack();
        else if (step == QLatin1String("fwd"))
            tab = tab.goForward();
        else
            tab = tab.navigateTo(step);
        QCOMPARE(tab.tabId, before.tabId);
        QCOMPARE(tab.title, before.title);
    }
    QCOMPARE(tab.history, history);
    QCOMPARE(tab.historyIndex, index);
    QCOMPARE(tab.currentPath, history.at(index));
    QCOMPARE(tab.canGoForward(), canGoForward);
    QCOMPARE(tab.canGoBack(), index > 0);
}

void TestExplorer::stateCopyWith()
{
    const auto clip = std::make_shared<const ClipboardData>(
        ClipboardData{{}, paths({"/tmp/x"}), localId(), localId()});
    ExplorerState s;
    s = s.copyWith({.connectingServerId = QStringLiteral("srv"),
                    .clipboard = clip,
                    .errorMessage = QStringLiteral("boom"),
                    .isProcessing = true,
                    .processingMessage = QStringLiteral("Working")});

    // Nothing given keeps everything.
    QVERIFY(s.copyWith({}) == s);
    QCOMPARE(s.copyWith({}).errorMessage, std::optional<QString>(QStringLiteral("boom")));

    // A clear flag wins over a value given with it.
    const auto cleared = s.copyWith({.connectingServerId = QStringLiteral("other"),
                                     .clipboard = clip,
                                     .errorMessage = QStringLiteral("new"),
                                     .processingMessage = QStringLiteral("other"),
                                     .clearConnectingId = true,
                                     .clearClipboard = true,
                                     .clearError = true,
                                     .clearProcessing = true});
    QVERIFY(!cleared.connectingServerId);
    QVERIFY(!cleared.clipboard);
    QVERIFY(!cleared.errorMessage);
    QVERIFY(!cleared.processingMessage);
    // clearProcessing leaves isProcessing alone.
    QVERIFY(cleared.isProcessing);

    // Each flag touches only its own field.
    const auto onlyError = s.copyWith({.clearError = true});
    QVERIFY(!onlyError.errorMessage);
    QCOMPARE(onlyError.connectingServerId, std::optional<QString>(QStringLiteral("srv")));
    QCOMPARE(onlyError.clipboard, clip);
    QCOMPARE(onlyError.processingMessage, std::optional<QString>(QStringLiteral("Working")));
}

// Each row changes a copy of a base state (or builds an equal one
// separately) and says whether it still equals the base.
void TestExplorer::stateEquality_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<bool>("equal");
    QTest::newRow("tab with another history") << 0 << true;
    QTest::newRow("tab with another title") << 1 << true;
    QTest::newRow("tab locked") << 2 << false;
    QTest::newRow("listing built separately") << 3 << true;
    QTest::newRow("listing with one entry changed") << 4 << false;
    QTest::newRow("expanded nodes in another order") << 5 << true;
    QTest::newRow("clipboard with the same entries") << 6 << false;
    QTest::newRow("the same clipboard") << 7 << true;
    // An edit of a saved record may change only these: the screens and the
    // next connect must see it.
    QTest::newRow("connection differing only in its secret") << 8 << false;
    QTest::newRow("connection differing only in its display name") << 15 << false;
    QTest::newRow("connections built separately") << 16 << true;
    QTest::newRow("a host-key question") << 17 << false;
    QTest::newRow("refresh counter") << 9 << false;
    QTest::newRow("bookmarks read again") << 10 << true;
    QTest::newRow("active tab") << 11 << false;
    QTest::newRow("theme") << 12 << false;
    QTest::newRow("processing flag") << 13 << false;
    QTest::newRow("listing error") << 14 << false;
    QTest::newRow("lost connection") << 18 << false;
}

void TestExplorer::stateEquality()
{
    QFETCH(int, change);
    QFETCH(bool, equal);
    const auto clip = std::make_shared<const ClipboardData>(
        ClipboardData{{file(QStringLiteral("f"))}, {}, QStringLiteral("srv"), QStringLiteral("t1")});
    auto conn = serverRecord(QStringLiteral("srv"), QStringLiteral("h"), 22, QStringLiteral("u"));
    conn.password = QStringLiteral("one");
    ExplorerState::DirectoryCache cache;
    cache.insert(QStringLiteral("srv:/x"), {file(QStringLiteral("f")), file(QStringLiteral("d"), true)});
    const TabModel tab = TabModel::serverTab(QStringLiteral("t1"), QStringLiteral("srv"), QStringLiteral("SRV"),
                                             QStringLiteral("/x"));
    ExplorerState base;
    base = base.copyWith({.connections = QList<ServerConnection>{conn},
                          .tabs = QList<TabModel>{TabModel::localTab(), tab},
                          .directoryCache = cache,
                          .expandedNodes = QSet<QString>{QStringLiteral("srv:/a"), QStringLiteral("srv:/b")},
                          .clipboard = clip,
                          .bookmarks = QList<Bookmark>{Bookmark{QStringLiteral("b1"), QStringLiteral("srv"),
                                                                QStringLiteral("/x"), QStringLiteral("h")}}});
    ExplorerState other = base;
    switch (change) {
    case 0: other.tabs[1].history = paths({"/x", "/z"}); break;
    case 1: other.tabs[1].title = QStringLiteral("renamed"); break;
    case 2: other.tabs[1] = tab.copyWith({.isLocked = true}); break;
    case 3: {
        ExplorerState::DirectoryCache again;
        again.insert(QStringLiteral("srv:/x"), {file(QStringLiteral("f")), file(QStringLiteral("d"), true)});
        other.directoryCache = again;
        break;
    }
    case 4: {
        auto list = cache.value(QStringLiteral("srv:/x"));
        list[0].size = 11;
        other.directoryCache.insert(QStringLiteral("srv:/x"), list);
        break;
    }
    case 5: other.expandedNodes = QSet<QString>{QStringLiteral("srv:/b"), QStringLiteral("srv:/a")}; break;
    case 6: other.clipboard = std::make_shared<const ClipboardData>(*clip); break;
    case 7: other.clipboard = clip; break;
    case 8: other.connections[0].password = QStringLiteral("two"); break;
    case 9: other.refreshTrigger = 1; break;
    case 10:
        other.bookmarks = QList<Bookmark>{Bookmark{QStringLiteral("b1"), QStringLiteral("srv"), QStringLiteral("/x"),
                                                   QStringLiteral("h")}};
        break;
    case 11: other.activeTabId = QStringLiteral("t1"); break;
    case 12: other.themeMode = AppThemeMode::light; break;
    case 13: other.isProcessing = true; break;
    case 14: other.listingErrors.insert(QStringLiteral("srv:/y"), QStringLiteral("Permission denied")); break;
    case 15: other.connections[0].displayName = QStringLiteral("renamed"); break;
    case 16: other.connections = QList<ServerConnection>{conn}; break;
    case 17: other.hostKeyQuestions = {HostKeyQuestion{QStringLiteral("srv"), {}, conn, std::nullopt, false}}; break;
    case 18: other.lostConnections.insert(QStringLiteral("srv"), QStringLiteral("Socket error")); break;
    }
    QCOMPARE(other == base, equal);
    QCOMPARE(base == other, equal);
}

void TestExplorer::stateHelpers()
{
    ExplorerState s;
    QCOMPARE(s.tabs.size(), 1);
    QCOMPARE(s.activeTab(), TabModel::localTab());
    const TabModel tab = TabModel::serverTab(QStringLiteral("t1"), QStringLiteral("srv"), QStringLiteral("SRV"),
                                             QStringLiteral("/a"));
    ExplorerState::DirectoryCache cache;
    cache.insert(QStringLiteral("srv:/a"), {file(QStringLiteral("f"))});
    s = s.copyWith({.tabs = QList<TabModel>{TabModel::localTab(), tab},
                    .activeTabId = QStringLiteral("t1"),
                    .directoryCache = cache,
                    .expandedNodes = QSet<QString>{QStringLiteral("srv:/a")}});
    QCOMPARE(s.activeTab().tabId, QStringLiteral("t1"));
    QCOMPARE(s.filesForTab(tab).size(), 1);
    QCOMPARE(s.childrenFor(QStringLiteral("srv"), QStringLiteral("/a")).size(), 1);
    // Paths are keys as they are: a trailing slash is another folder.
    QVERIFY(s.childrenFor(QStringLiteral("srv"), QStringLiteral("/a/")).isEmpty());
    QVERIFY(s.isExpanded(QStringLiteral("srv"), QStringLiteral("/a")));
    QVERIFY(!s.isExpanded(QStringLiteral("srv"), QStringLiteral("/a/")));
    QVERIFY(!s.isExpanded(QStringLiteral("other"), QStringLiteral("/a")));
    // An active id that names no open tab falls back to the local tab.
    s = s.copyWith({.activeTabId = QStringLiteral("gone")});
    QCOMPARE(s.activeTab().tabId, localId());

    QCOMPARE(themeModeName(AppThemeMode::system), QStringLiteral("system"));
    QCOMPARE(appThemeModeFromName(QStringLiteral("light")), std::optional(AppThemeMode::light));
    QVERIFY(!appThemeModeFromName(QStringLiteral("Light")));
}

// ---------------------------------------------------------------------------
// Controller without a server

void TestExplorer::freshControllerAndLocalTab()
{
    Rig rig;
    // Before any event is handled.
    QCOMPARE(rig.state().tabs, QList<TabModel>{TabModel::localTab()});
    QCOMPARE(rig.state().activeTabId, std::optional(localId()));
    QCOMPARE(rig.state().status, ExplorerStatus::initial);
    QCOMPARE(rig.state().themeMode, AppThemeMode::dark);
    // The loading events at construction emit (the first emission is
    // delivered even though nothing changed).
    QTRY_COMPARE(rig.delivered.size(), 1);
    QCOMPARE(rig.delivered.first().status, ExplorerStatus::initial);
    QVERIFY(rig.errors.isEmpty());

    // The local tab records its folder without listing anything.
    rig.bloc->add(NavigateToEvent(localId(), QStringLiteral("/home")));
    rig.bloc->add(NavigateToEvent(localId(), QStringLiteral("/home/user")));
    rig.bloc->add(NavigateBackEvent(localId()));
    QTRY_COMPARE(rig.state().tabs.first().currentPath, QStringLiteral("/home"));
    QCOMPARE(rig.state().status, ExplorerStatus::loaded);
    QCOMPARE(rig.state().tabs.first().history, paths({"/", "/home", "/home/user"}));
    QVERIFY(rig.state().directoryCache.isEmpty());
    rig.bloc->add(NavigateForwardEvent(localId()));
    QTRY_COMPARE(rig.state().tabs.first().currentPath, QStringLiteral("/home/user"));

    // Refresh of the local tab, and of an unknown tab, bumps the counter.
    rig.bloc->add(RefreshDirectoryEvent(localId()));
    rig.bloc->add(RefreshDirectoryEvent(QStringLiteral("no-such-tab")));
    QTRY_COMPARE(rig.state().refreshTrigger, 2);

    // Things that change nothing notify nobody.
    QTest::qWait(20);
    const qsizetype seen = rig.delivered.size();
    rig.bloc->add(SelectTabEvent(localId()));
    rig.bloc->add(CloseTabEvent(localId()));
    rig.bloc->add(UnlockTabEvent(QStringLiteral("no-such-tab")));
    rig.bloc->add(NavigateToEvent(localId(), QStringLiteral("/home/user")));
    rig.bloc->add(NavigateForwardEvent(localId()));
    rig.bloc->add(CollapseTreeNodeEvent(QStringLiteral("srv"), QStringLiteral("/")));
    QTest::qWait(50);
    QCOMPARE(rig.delivered.size(), seen);
    QCOMPARE(rig.state().tabs.size(), 1);

    // An unknown tab may be selected; the local tab stands in for it.
    rig.bloc->add(SelectTabEvent(QStringLiteral("nowhere")));
    QTRY_COMPARE(rig.state().activeTabId, std::optional(QStringLiteral("nowhere")));
    QCOMPARE(rig.state().activeTab().tabId, localId());

    // A tab on a server that is not connected is refused and changes nothing.
    rig.bloc->add(AddTabEvent(QStringLiteral("srv"), QStringLiteral("/")));
    QTRY_COMPARE(rig.errors.size(), 1);
    QVERIFY2(rig.errors.first().startsWith(QStringLiteral("Bad state: ")), qPrintable(rig.errors.first()));
    QCOMPARE(rig.state().tabs.size(), 1);

    // An unfinished transfer to or from a server refuses its disconnection
    // and reconnection; a finished one does not.
    AddTransferTaskEvent task;
    task.sourcePath = QStringLiteral("/tmp/x");
    task.destinationPath = QStringLiteral("/srv/x");
    task.sourceServerId = localId();
    task.targetServerId = QStringLiteral("srv-x");
    task.sourceTabId = localId();
    task.targetTabId = QStringLiteral("t");
    task.type = TransferType::localToSftp;
    // Three transfers of another server take every running slot, so the
    // one of srv-x waits.
    for (int i = 0; i < 3; ++i) {
        AddTransferTaskEvent busy = task;
        busy.destinationPath = QStringLiteral("/srv/busy%1").arg(i);
        busy.targetServerId = QStringLiteral("srv-y");
        rig.transfers.add(busy);
    }
    rig.transfers.add(task);
    QTRY_COMPARE(rig.transfers.state().tasks.size(), 4);
    QTest::qWait(20);
    QVERIFY(rig.transfers.state().tasks.last().status == TransferStatus::waiting);
    rig.bloc->add(DisconnectServerEvent(QStringLiteral("srv-x")));
    QTRY_COMPARE(rig.state().errorMessage,
                 std::optional(QStringLiteral("Cannot disconnect: File transfers are still in progress for this server.")));
    rig.bloc->add(ReconnectServerEvent(QStringLiteral("srv-x")));
    QTRY_COMPARE(rig.state().errorMessage,
                 std::optional(QStringLiteral("Cannot reconnect: File transfers are still in progress for this server.")));
    QCOMPARE(rig.errors.size(), 1);
    rig.releaseTransfers = true;
    QTRY_VERIFY(rig.transfers.state().tasks.last().status == TransferStatus::success);
    // Now the unknown id gets as far as looking for its record.
    rig.bloc->add(ReconnectServerEvent(QStringLiteral("srv-x")));
    QTRY_COMPARE(rig.errors.size(), 2);

    // Closed: later events are ignored.
    rig.bloc->close();
    rig.bloc->add(NavigateToEvent(localId(), QStringLiteral("/etc")));
    QTest::qWait(20);
    QCOMPARE(rig.state().tabs.first().currentPath, QStringLiteral("/home/user"));
}

void TestExplorer::themeAtStart_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<int>("theme");
    QTest::newRow("light") << QByteArray(R"({"theme_mode": "light"})") << int(AppThemeMode::light);
    QTest::newRow("system") << QByteArray(R"({"sidebar_collapsed": true, "theme_mode": "system"})")
                            << int(AppThemeMode::system);
    QTest::newRow("unknown name") << QByteArray(R"({"theme_mode": "blue"})") << int(AppThemeMode::dark);
    QTest::newRow("not a text") << QByteArray(R"({"theme_mode": 1})") << int(AppThemeMode::dark);
    QTest::newRow("damaged file") << QByteArray("{\"theme_mode\": \"light\"") << int(AppThemeMode::dark);
}

void TestExplorer::themeAtStart()
{
    QFETCH(QByteArray, settings);
    QFETCH(int, theme);
    test::FakePlatform platform;
    setPlatformRegistry(&platform.registry);
    const QString support = platform.folders.applicationSupportDir();
    QVERIFY(writeFile(QDir(support).filePath(QStringLiteral("app_settings.json")), settings));
    const auto saved = serverRecord(QStringLiteral("s1"), QStringLiteral("h"), 22, QStringLiteral("u"));
    QVERIFY(writeFile(QDir(support).filePath(QStringLiteral("saved_connections.json")),
                      QByteArray::fromStdString(Json::array({toJson(saved)}).dump())));
    SshClientService ssh(QString{});
    SftpService sftp(&ssh);
    StorageService storage(&platform.folders, &platform.credentials);
    BackgroundTransferService notifier(&platform.notifications);
    TransferBloc transfers(&sftp, &notifier);
    ExplorerBloc bloc(&sftp, &ssh, &transfers, &storage);
    QTRY_COMPARE(bloc.state().savedConnections.size(), 1);
    QCOMPARE(int(bloc.state().themeMode), theme);
    QCOMPARE(bloc.state().status, ExplorerStatus::initial);
}

void TestExplorer::bookmarks()
{
    Rig rig;
    const QString file = rig.support("bookmarks.json");
    rig.bloc->add(AddBookmarkEvent(QStringLiteral("srv"), QStringLiteral("/var/log"), QStringLiteral("h1")));
    QTRY_COMPARE(rig.state().bookmarks.size(), 1);
    const Bookmark first = rig.state().bookmarks.first();
    QVERIFY(!QUuid::fromString(first.id).isNull());
    QCOMPARE(first.host, QStringLiteral("h1"));
    QVERIFY(QFile::exists(file));

    // A duplicate changes nothing and writes nothing.
    QVERIFY(QFile::remove(file));
    rig.bloc->add(AddBookmarkEvent(QStringLiteral("srv"), QStringLiteral("/var/log"), QStringLiteral("other")));
    QTest::qWait(50);
    QCOMPARE(rig.state().bookmarks.size(), 1);
    QVERIFY(!QFile::exists(file));

    // The same path on another server is another bookmark.
    rig.bloc->add(AddBookmarkEvent(localId(), QStringLiteral("/var/log"), QStringLiteral("")));
    QTRY_COMPARE(rig.state().bookmarks.size(), 2);
    QCOMPARE(rig.state().bookmarks.at(1).serverId, localId());

    rig.bloc->add(RemoveBookmarkEvent(QStringLiteral("unknown")));
    rig.bloc->add(RemoveBookmarkEvent(first.id));
    QTRY_COMPARE(rig.state().bookmarks.size(), 1);
    rig.bloc->add(RemoveBookmarkEvent(rig.state().bookmarks.first().id));
    QTRY_VERIFY(rig.state().bookmarks.isEmpty());
    QTRY_VERIFY(Json::parse(readAll(file).toStdString(), nullptr, false) == Json::array());
    QVERIFY(rig.errors.isEmpty());
}

void TestExplorer::bookmarksAddedQuicklyBothSurvive()
{
    Rig rig;
    for (int i = 0; i < 5; ++i)
        rig.bloc->add(AddBookmarkEvent(QStringLiteral("srv"), QStringLiteral("/p%1").arg(i), QStringLiteral("h")));
    QTRY_COMPARE(rig.state().bookmarks.size(), 5);
    QTest::qWait(30);
    // In the order of the events, in the state and in the file.
    const Json stored = Json::parse(readAll(rig.support("bookmarks.json")).toStdString(), nullptr, false);
    QCOMPARE(qsizetype(stored.size()), qsizetype(5));
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(rig.state().bookmarks.at(i).path, QStringLiteral("/p%1").arg(i));
        QCOMPARE(fromStd(stored.at(i).at("path").get<std::string>()), QStringLiteral("/p%1").arg(i));
    }

    // A controller destroyed while its bookmark handlers wait leaves them
    // to end without touching it.
    {
        TransferBloc transfers(&rig.sftp, &rig.notifier);
        auto doomed = std::make_unique<ExplorerBloc>(&rig.sftp, &rig.ssh, &transfers, &rig.storage);
        for (int i = 0; i < 3; ++i)
            doomed->add(AddBookmarkEvent(QStringLiteral("srv"), QStringLiteral("/q%1").arg(i), QStringLiteral("h")));
        doomed->add(ReloadAllDataEvent());
        QCoreApplication::processEvents();
        doomed.reset();
    }
    QTest::qWait(100);
}

void TestExplorer::reloadAfterImportAndThemeChange()
{
    Rig rig;
    QTRY_COMPARE(rig.delivered.size(), 1);

    // Another instance writes the files, as an import does.
    StorageService other;
    const auto imported = serverRecord(QStringLiteral("imp"), QStringLiteral("imported.example"), 2222,
                                       QStringLiteral("me"));
    run(other.saveConnections({imported}));
    run(other.saveBookmarks(
        {toJson(Bookmark{QStringLiteral("b9"), QStringLiteral("imp"), QStringLiteral("/srv"),
                         QStringLiteral("imported.example")})}));
    run(other.updateSetting(QStringLiteral("theme_mode"), Json("light")));
    rig.bloc->add(ReloadAllDataEvent());
    QTRY_COMPARE(rig.state().bookmarks.size(), 1);
    QCOMPARE(rig.state().savedConnections, QList<ServerConnection>{imported});
    QCOMPARE(rig.state().bookmarks.first().id, QStringLiteral("b9"));
    // The imported theme waits for the next start.
    QCOMPARE(rig.state().themeMode, AppThemeMode::dark);

    // Changing the theme stores it and keeps the other settings.
    run(other.updateSetting(QStringLiteral("sidebar_collapsed"), Json(true)));
    rig.bloc->add(ChangeThemeModeEvent(AppThemeMode::system));
    QTRY_COMPARE(rig.state().themeMode, AppThemeMode::system);
    const Json settings = run(other.loadSettings());
    QCOMPARE(settings.value("theme_mode", std::string()), std::string("system"));
    QCOMPARE(settings.value("sidebar_collapsed", false), true);

    // A damaged entry fails the reload and keeps the bookmarks as they were.
    QVERIFY(writeFile(rig.support("bookmarks.json"), R"([{"id": "x", "serverId": 1, "path": "/", "host": "h"}])"));
    rig.bloc->add(ReloadAllDataEvent());
    QTRY_COMPARE(rig.errors.size(), 1);
    QCOMPARE(rig.state().bookmarks.size(), 1);
}

// ---------------------------------------------------------------------------
// With a server

void TestExplorer::connectOpensTabsAndSaves()
{
    REQUIRE_SERVER();
    Rig rig(m_sshd.get());
    const QString dirA = QDir(m_work.path()).filePath(QStringLiteral("a"));
    const auto record = direct();
    QList<ExplorerStatus> statuses;
    rig.bloc->subscribe([&](const ExplorerState &s) { statuses << s.status; });
    const QString tab1 = connectTab(rig, record, dirA);
    QVERIFY(!tab1.isEmpty());
    QCOMPARE(rig.state().status, ExplorerStatus::loaded);
    QVERIFY(statuses.contains(ExplorerStatus::loading));
    QCOMPARE(rig.state().connections, QList<ServerConnection>{record});
    QCOMPARE(rig.state().savedConnections.size(), 1);
    QCOMPARE(rig.state().activeTabId, std::optional(tab1));
    QVERIFY(!rig.state().connectingServerId);
    const TabModel tab = rig.state().activeTab();
    QCOMPARE(tab.title, QStringLiteral("SRV-A"));
    QCOMPARE(tab.history, QStringList{dirA});
    QCOMPARE(tab.tabType, TabType::sftp);
    QStringList names;
    for (const auto &f : rig.state().filesForTab(tab))
        names << f.name;
    QCOMPARE(names, paths({"sub", "file.txt"}));
    QVERIFY(run(StorageService().loadConnections()).contains(record));

    // The same host and user under another id opens a second tab on the
    // connected record; the list of connections stays as it was.
    auto again = direct(QStringLiteral("srv-other"));
    again.displayName = QStringLiteral("Other name");
    const QString tab2 = connectTab(rig, again, std::nullopt);
    QVERIFY(!tab2.isEmpty());
    QCOMPARE(rig.state().connections.size(), 1);
    QCOMPARE(rig.state().tabs.size(), 3);
    QCOMPARE(rig.state().activeTab().serverId, QStringLiteral("srv-a"));
    QCOMPARE(rig.state().activeTab().title, QStringLiteral("SRV-A"));
    // Without a folder asked for, the tab opens in the user's home folder.
    QCOMPARE(rig.state().activeTab().currentPath,
             QDir(QFile::decodeName(::getpwuid(::getuid())->pw_dir)).canonicalPath());

    // A saved connection that is removed stays connected.
    rig.bloc->add(RemoveSavedConnectionEvent(QStringLiteral("srv-a")));
    QTRY_VERIFY(rig.state().savedConnections.isEmpty());
    QCOMPARE(rig.state().connections.size(), 1);
    QCOMPARE(rig.state().tabs.size(), 3);
    QVERIFY(rig.errors.isEmpty());
}

void TestExplorer::connectFailureKeepsSessionAndSave()
{
    REQUIRE_SERVER();
    Rig rig(m_sshd.get());
    const auto record = direct();
    rig.bloc->add(ConnectServerEvent(record, QStringLiteral("/no/such/folder")));
    QTRY_VERIFY_WITH_TIMEOUT(rig.state().errorMessage.has_value(), 10000);
    const QString message = *rig.state().errorMessage;
    QVERIFY2(message.startsWith(QStringLiteral("Connection failed: ")), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("No such file"), Qt::CaseInsensitive), qPrintable(message));
    QCOMPARE(rig.state().status, ExplorerStatus::error);
    QVERIFY(!rig.state().connectingServerId);
    QVERIFY(rig.state().connections.isEmpty());
    QCOMPARE(rig.state().tabs.size(), 1);
    QVERIFY(rig.ssh.hasSession(record.id));
    QVERIFY(run(StorageService().loadConnections()).contains(record));

    // A login that fails says so; the next attempt clears the message first.
    auto wrong = direct(QStringLiteral("srv-b"));
    wrong.username = QStringLiteral("nobody-here");
    QList<std::optional<QString>> messages;
    QTest::qWait(30);
    rig.bloc->subscribe([&](const ExplorerState &s) { messages << s.errorMessage; });
    rig.bloc->add(ConnectServerEvent(wrong));
    QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 2, 10000);
    QVERIFY(!messages.first());
    QVERIFY(messages.last()->startsWith(QStringLiteral("Connection failed: ")));
    QVERIFY(!rig.ssh.hasSession(wrong.id));
}

void TestExplorer::navigationUsesTheCache()
{
    REQUIRE_SERVER();
    Rig rig(m_sshd.get());
    const QDir root(m_work.path());
    const QString a = root.filePath(QStringLiteral("a")), b = root.filePath(QStringLiteral("b")),
                  c = root.filePath(QStringLiteral("missing")); // the server refuses to list it
    const int listedA = listings(a), listedB = listings(b);
    const QString tab = connectTab(rig, direct(), a);
    QVERIFY(!tab.isEmpty());
    QTRY_COMPARE(listings(a), listedA + 1);

    rig.bloc->add(NavigateToEvent(tab, b));
    QTRY_COMPARE(rig.state().activeTab().currentPath, b);
    rig.bloc->add(NavigateBackEvent(tab));
    QTRY_COMPARE(rig.state().activeTab().currentPath, a);
    rig.bloc->add(NavigateForwardEvent(tab));
    QTRY_COMPARE(rig.state().activeTab().currentPath, b);
    rig.bloc->add(NavigateToEvent(tab, a));
    QTRY_COMPARE(rig.state().activeTab().historyIndex, 2);
    // A second tab on a cached folder lists nothing either.
    rig.bloc->add(AddTabEvent(QStringLiteral("srv-a"), b));
    QTRY_COMPARE(rig.state().tabs.size(), 3);
    QTest::qWait(100);
    QCOMPARE(listings(a), listedA + 1);
    QCOMPARE(listings(b), listedB + 1);

    // Navigating to the current folder passes through loading and loaded
    // and leaves the history alone.
    QList<ExplorerStatus> statuses;
    QTest::qWait(30);
    rig.bloc->subscribe([&](const ExplorerState &s) { statuses << s.status; });
    rig.bloc->add(NavigateToEvent(tab, a));
    QTRY_COMPARE(statuses, (QList<ExplorerStatus>{ExplorerStatus::loading, ExplorerStatus::loaded}));
    QCOMPARE(rig.state().tabs.at(1).history, (QStringList{a, b, a}));

    // Refresh lists the folder again and shows a new entry; the other cached
    // folder keeps its listing.
    QVERIFY(writeFile(root.filePath(QStringLiteral("a/new.txt")), "x"));
    const int trigger = rig.state().refreshTrigger;
    rig.bloc->add(RefreshDirectoryEvent(tab));
    QTRY_COMPARE(rig.state().refreshTrigger, trigger + 1);
    QCOMPARE(listings(a), listedA + 2);
    QCOMPARE(rig.state().filesForTab(rig.state().tabs.at(1)).size(), 3);
    QCOMPARE(listings(b), listedB + 1);
    QVERIFY(QFile::remove(root.filePath(QStringLiteral("a/new.txt"))));

    // A folder the server refuses still becomes the tab's folder and shows
    // empty, but the user is told why, and the pane can say so.
    const QString cKey = ExplorerState::nodeKey(QStringLiteral("srv-a"), c);
    rig.bloc->add(NavigateToEvent(tab, c));
    QTRY_COMPARE(rig.state().tabs.at(1).currentPath, c);
    QCOMPARE(rig.state().status, ExplorerStatus::loaded);
    QVERIFY(rig.state().errorMessage);
    QVERIFY2(rig.state().errorMessage->startsWith(QStringLiteral("Cannot list %1: ").arg(c)),
             qPrintable(*rig.state().errorMessage));
    const auto why = rig.state().listingErrorFor(QStringLiteral("srv-a"), c);
    QVERIFY(why);
    QVERIFY2(why->contains(QStringLiteral("No such file")), qPrintable(*why));
    QCOMPARE(*rig.state().errorMessage, QStringLiteral("Cannot list %1: %2").arg(c, *why));
    QVERIFY(rig.state().filesForTab(rig.state().tabs.at(1)).isEmpty());
    QVERIFY(!rig.state().directoryCache.contains(cKey));

    // The same failure again is reported again, not swallowed as an equal state.
    QList<std::optional<QString>> messages;
    QTest::qWait(20); // the states so far are delivered
    rig.bloc->subscribe([&](const ExplorerState &s) { messages << s.errorMessage; });
    rig.bloc->add(RefreshDirectoryEvent(tab));
    QTRY_COMPARE(rig.state().refreshTrigger, trigger + 2);
    // Subscribers get the states a little later.
    QTRY_VERIFY(messages.contains(std::nullopt));
    QTRY_COMPARE(messages.last(), rig.state().errorMessage);
    QVERIFY(rig.state().listingErrors.contains(cKey));

    // Once the folder lists, its error is gone.
    QVERIFY(QDir().mkpath(c));
    rig.bloc->add(RefreshDirectoryEvent(tab));
    QTRY_COMPARE(rig.state().refreshTrigger, trigger + 3);
    QVERIFY(rig.state().directoryCache.contains(cKey));
    QVERIFY(!rig.state().listingErrors.contains(cKey));
    QVERIFY(QDir().rmdir(c));
    QVERIFY(rig.errors.isEmpty());
}

// A session that dies on its own is reported once, naming the server, also
// when a listing was under way; the server keeps its place and tabs and
// shows as lost. The next work on it reconnects first: when the server
// cannot be reached, every waiting piece of work shares one attempt, told
// once; once it can, the work goes on as asked.
void TestExplorer::lostConnectionIsReported_data()
{
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QString>("reason");
    QTest::newRow("cut link") << false << "Socket error";
    QTest::newRow("silent link, a listing under way") << true << "did not answer";
}

void TestExplorer::lostConnectionIsReported()
{
    QFETCH(bool, silent);
    QFETCH(QString, reason);
    REQUIRE_SERVER();
    Rig rig(m_sshd.get());
    rig.ssh.setKeepAliveInterval(std::chrono::milliseconds(100));
    const QDir root(m_work.path());
    const QString a = root.filePath(QStringLiteral("a")), b = root.filePath(QStringLiteral("b"));
    const QString id = QStringLiteral("srv-a");
    test::TcpRelay relay(quint16(m_sshd->port()));
    QVERIFY(relay.listen());
    QVERIFY(m_sshd->trustIn(rig.ssh.knownHostsPath(), relay.port()));
    auto viaRelay = direct();
    viaRelay.port = relay.port();
    const QString tab = connectTab(rig, viaRelay, a);
    QVERIFY(!tab.isEmpty());
    QVERIFY(!rig.state().isConnectionLost(id));
    QList<std::optional<QString>> messages;
    rig.bloc->subscribe([&](const ExplorerState &s) {
        if (s.errorMessage && (messages.isEmpty() || messages.last() != s.errorMessage)) messages << s.errorMessage;
    });

    if (silent) {
        relay.setFrozen(true);
        // Fails when the keep-alive gives up: the same news as the loss itself.
        rig.bloc->add(NavigateToEvent(tab, b));
    } else {
        relay.cut();
    }
    QTRY_VERIFY_WITH_TIMEOUT(rig.state().isConnectionLost(id), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 1, 10000);
    const QString message = *messages.first();
    QVERIFY2(message.startsWith(QStringLiteral("Connection to SRV-A lost: ")), qPrintable(message));
    QVERIFY2(message.contains(reason), qPrintable(message));
    QVERIFY2(rig.state().lostConnections.value(id).contains(reason), qPrintable(rig.state().lostConnections.value(id)));
    QTRY_VERIFY(rig.state().status != ExplorerStatus::loading);
    QTest::qWait(400);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(rig.state().connections.size(), 1);
    QCOMPARE(rig.state().tabs.size(), 2);
    QVERIFY(!rig.ssh.isSessionAlive(id));

    if (silent) {
        // Still unreachable: a refresh and a tree expansion both wait for one
        // new connection, which runs out of time in its handshake; that is
        // said once and the server stays lost.
        const int accepted = relay.acceptedCount();
        rig.ssh.setConnectLimits({.socket = std::chrono::seconds(3), .setUp = std::chrono::seconds(3)});
        rig.bloc->add(RefreshDirectoryEvent(tab));
        rig.bloc->add(ExpandTreeNodeEvent(id, a));
        QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 2, 30000);
        QVERIFY2(*messages.last()
                     == QStringLiteral("Reconnection failed: The server 127.0.0.1:%1 did not finish the SSH handshake "
                                       "within 3 s")
                            .arg(relay.port()),
                 qPrintable(*messages.last()));
        QTRY_COMPARE(rig.state().status, ExplorerStatus::error);
        QTest::qWait(400);
        QCOMPARE(messages.size(), 2);
        QCOMPARE(relay.acceptedCount(), accepted + 1);
        QVERIFY(rig.state().isConnectionLost(id));
        QVERIFY(!rig.state().isExpanded(id, a));
        rig.ssh.setConnectLimits({});
        relay.setFrozen(false);
        relay.cut();
    }

    // Refresh reconnects with the record the server was connected with, then
    // lists the tab's folder as asked.
    const QString shown = rig.state().tabs.at(1).currentPath;
    const QString key = ExplorerState::nodeKey(id, shown);
    const int listed = listings(shown);
    const int accepted = relay.acceptedCount();
    rig.bloc->add(RefreshDirectoryEvent(tab));
    // Generous: on a machine loaded by the other tests a connect once took 10.2 s.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.state().isConnectionLost(id) && listings(shown) > listed
                                 && rig.state().directoryCache.contains(key),
                             30000);
    QTRY_COMPARE(rig.state().status, ExplorerStatus::loaded);
    QVERIFY(rig.ssh.isSessionAlive(id));
    QCOMPARE(relay.acceptedCount(), accepted + 1);
    QVERIFY(!rig.state().listingErrorFor(id, shown));
    QCOMPARE(messages.size(), silent ? 2 : 1);
    QVERIFY(rig.errors.isEmpty());
}

void TestExplorer::lockedTabsAndClosing()
{
    REQUIRE_SERVER();
    Rig rig(m_sshd.get());
    const QDir root(m_work.path());
    const QString a = root.filePath(QStringLiteral("a")), b = root.filePath(QStringLiteral("b")),
                  c = root.filePath(QStringLiteral("c"));
    const QString t1 = connectTab(rig, direct(), a);
    QVERIFY(!t1.isEmpty());
    rig.bloc->add(NavigateToEvent(t1, b));
    QTRY_COMPARE(rig.state().tabs.at(1).currentPath, b);
    rig.bloc->add(NavigateBackEvent(t1));
    QTRY_COMPARE(rig.state().tabs.at(1).currentPath, a);
    rig.bloc->add(AddTabEvent(QStringLiteral("srv-a"), a));
    QTRY_COMPARE(rig.state().tabs.size(), 3);
    rig.bloc->add(AddTabEvent(QStringLiteral("srv-a"), b));
    QTRY_COMPARE(rig.state().tabs.size(), 4);
    const QString t2 = rig.state().tabs.at(2).tabId, t3 = rig.state().tabs.at(3).tabId;
    QCOMPARE(rig.state().activeTabId, std::optional(t3));

    // Dragging an entry of t1 into the local tab locks t1 while its
    // transfer is unfinished (the rig holds transfers until released).
    DragPayload drag;
    drag.type = QStringLiteral("sftp");
    drag.tabId = t1;
    drag.serverId = QStringLiteral("srv-a");
    for (const auto &f : rig.state().filesForTab(rig.state().tabs.at(1)))
        if (f.name == QLatin1String("file.txt")) drag.files << f;
    QCOMPARE(drag.files.size(), 1);
    rig.bloc->add(DropFilesEvent(drag, localId(), localId(), QDir::tempPath()));
    QTRY_VERIFY(rig.state().tabs.at(1).isLocked);

    // A locked tab ignores navigation and closing; refresh and selection work.
    const TabModel lockedTab = rig.state().tabs.at(1);
    const int listedA = listings(a);
    const int trigger = rig.state().refreshTrigger;
    rig.bloc->add(NavigateBackEvent(t1));
    rig.bloc->add(NavigateForwardEvent(t1));
    rig.bloc->add(NavigateToEvent(t1, c));
    rig.bloc->add(CloseTabEvent(t1));
    rig.bloc->add(RefreshDirectoryEvent(t1));
    QTRY_COMPARE(rig.state().refreshTrigger, trigger + 1);
    QTRY_COMPARE(listings(a), listedA + 1);
    QCOMPARE(rig.state().tabs.size(), 4);
    QCOMPARE(rig.state().tabs.at(1), lockedTab);
    QCOMPARE(rig.state().tabs.at(1).history, lockedTab.history);

    // The transfer's end unlocks it.
    rig.releaseTransfers = true;
    QTRY_VERIFY(!rig.state().tabs.at(1).isLocked);
    QVERIFY(rig.transfers.state().tasks.first().status == TransferStatus::success);
    rig.bloc->add(NavigateForwardEvent(t1));
    QTRY_COMPARE(rig.state().tabs.at(1).currentPath, b);

    // Closing an inactive tab keeps the active one; closing the active tab
    // activates the last tab in the bar, not its neighbour.
    rig.bloc->add(CloseTabEvent(t2));
    QTRY_COMPARE(rig.state().tabs.size(), 3);
    QCOMPARE(rig.state().activeTabId, std::optional(t3));
    rig.bloc->add(SelectTabEvent(t1));
    rig.bloc->add(CloseTabEvent(t1));
    QTRY_COMPARE(rig.state().tabs.size(), 2);
    QCOMPARE(rig.state().activeTabId, std::optional(t3));
    // The cache is kept.
    QVERIFY(rig.state().directoryCache.contains(ExplorerState::nodeKey(QStringLiteral("srv-a"), b)));
    QVERIFY(rig.errors.isEmpty());
}

void TestExplorer::treeExpandCollapse()
{
    REQUIRE_SERVER();
    Rig rig(m_sshd.get());
    const QDir root(m_work.path());
    const QString tree = root.filePath(QStringLiteral("tree")), one = root.filePath(QStringLiteral("tree/one"));
    QVERIFY(!connectTab(rig, direct(), QStringLiteral("/")).isEmpty());
    const int before = listings(tree) + listings(one);
    rig.bloc->add(ExpandTreeNodeEvent(QStringLiteral("srv-a"), tree));
    rig.bloc->add(ExpandTreeNodeEvent(QStringLiteral("srv-a"), one));
    QTRY_VERIFY(rig.state().isExpanded(QStringLiteral("srv-a"), one));
    QTRY_VERIFY(rig.state().isExpanded(QStringLiteral("srv-a"), tree));
    QCOMPARE(rig.state().childrenFor(QStringLiteral("srv-a"), tree).size(), 2);
    QCOMPARE(rig.state().childrenFor(QStringLiteral("srv-a"), one).first().name, QStringLiteral("deep"));

    rig.bloc->add(CollapseTreeNodeEvent(QStringLiteral("srv-a"), tree));
    QTRY_VERIFY(!rig.state().isExpanded(QStringLiteral("srv-a"), tree));
    // The node below keeps its expansion and the cache its listings.
    QVERIFY(rig.state().isExpanded(QStringLiteral("srv-a"), one));
    QCOMPARE(rig.state().childrenFor(QStringLiteral("srv-a"), tree).size(), 2);
    rig.bloc->add(ExpandTreeNodeEvent(QStringLiteral("srv-a"), tree));
    QTRY_VERIFY(rig.state().isExpanded(QStringLiteral("srv-a"), tree));
    QTest::qWait(50);
    QCOMPARE(listings(tree) + listings(one), before + 2);
}

void TestExplorer::disconnectAndReconnect()
{
    REQUIRE_SERVER();
    Rig rig(m_sshd.get());
    const QDir root(m_work.path());
    const QString r1 = root.filePath(QStringLiteral("r1")), r2 = root.filePath(QStringLiteral("r2")),
                  r3 = root.filePath(QStringLiteral("r3"));
    test::TcpRelay relay(quint16(m_sshd->port()));
    QVERIFY(relay.listen());
    QVERIFY(m_sshd->trustIn(rig.ssh.knownHostsPath(), relay.port()));
    auto viaRelay = direct();
    viaRelay.port = relay.port();

    const QString t1 = connectTab(rig, viaRelay, r1);
    QVERIFY(!t1.isEmpty());
    rig.bloc->add(AddTabEvent(QStringLiteral("srv-a"), r2));
    QTRY_COMPARE(rig.state().tabs.size(), 3);
    // A folder that is cached but open in no tab.
    rig.bloc->add(ExpandTreeNodeEvent(QStringLiteral("srv-a"), r3));
    QTRY_VERIFY(rig.state().isExpanded(QStringLiteral("srv-a"), r3));

    // Reconnect opens a fresh session and re-lists every tab of the server
    // and nothing else.
    const int l1 = listings(r1), l2 = listings(r2), l3 = listings(r3);
    const int trigger = rig.state().refreshTrigger;
    const int sessions = relay.acceptedCount();
    rig.bloc->add(ReconnectServerEvent(QStringLiteral("srv-a")));
    QTRY_COMPARE_WITH_TIMEOUT(rig.state().refreshTrigger, trigger + 2, 10000);
    QCOMPARE(rig.state().status, ExplorerStatus::loaded);
    QVERIFY(!rig.state().connectingServerId);
    QCOMPARE(relay.acceptedCount(), sessions + 1);
    QTRY_COMPARE(listings(r1), l1 + 1);
    QTRY_COMPARE(listings(r2), l2 + 1);
    QCOMPARE(listings(r3), l3);

    // Reconnecting an id that is neither connected nor saved is an error.
    rig.bloc->add(ReconnectServerEvent(QStringLiteral("nobody")));
    QTRY_COMPARE(rig.errors.size(), 1);
    QCOMPARE(rig.state().status, ExplorerStatus::loaded);

    // A waiting or running transfer of the server keeps it connected.
    AddTransferTaskEvent task;
    task.sourcePath = r1 + QStringLiteral("/x");
    task.destinationPath = QStringLiteral("/tmp/x");
    task.sourceServerId = QStringLiteral("srv-a");
    task.targetServerId = localId();
    task.sourceTabId = t1;
    task.targetTabId = localId();
    task.type = TransferType::sftpToLocal;
    rig.transfers.add(task);
    QTRY_COMPARE(rig.transfers.state().tasks.size(), 1);
    rig.bloc->add(DisconnectServerEvent(QStringLiteral("srv-a")));
    QTRY_VERIFY(rig.state().errorMessage.has_value());
    QVERIFY(rig.state().errorMessage->startsWith(QStringLiteral("Cannot disconnect: ")));
    QTest::qWait(50);
    QVERIFY(rig.ssh.hasSession(QStringLiteral("srv-a")));
    QCOMPARE(rig.state().tabs.size(), 3);
    rig.releaseTransfers = true;
    QTRY_VERIFY(rig.transfers.state().tasks.first().isFinished());

    // A reconnect that cannot reach the server keeps it with its tabs.
    relay.stopListening();
    relay.cut();
    rig.bloc->add(ReconnectServerEvent(QStringLiteral("srv-a")));
    QTRY_VERIFY_WITH_TIMEOUT(rig.state().errorMessage
                                 && rig.state().errorMessage->startsWith(QStringLiteral("Reconnection failed: ")),
                             10000);
    QCOMPARE(rig.state().status, ExplorerStatus::error);
    QCOMPARE(rig.state().connections.size(), 1);
    QCOMPARE(rig.state().tabs.size(), 3);
    QVERIFY(!rig.state().connectingServerId);

    // Disconnecting the active tab's server leaves the local tab, active;
    // cached listings stay.
    rig.bloc->add(SelectTabEvent(t1));
    rig.bloc->add(DisconnectServerEvent(QStringLiteral("srv-a")));
    QTRY_COMPARE(rig.state().tabs.size(), 1);
    QCOMPARE(rig.state().activeTabId, std::optional(localId()));
    QVERIFY(rig.state().connections.isEmpty());
    QVERIFY(!rig.ssh.hasSession(QStringLiteral("srv-a")));
    QVERIFY(rig.state().directoryCache.contains(ExplorerState::nodeKey(QStringLiteral("srv-a"), r1)));
    QVERIFY(rig.state().isExpanded(QStringLiteral("srv-a"), r3));
}

void TestExplorer::handlersInterleave()
{
    REQUIRE_SERVER();
    Rig rig(m_sshd.get());
    const QDir root(m_work.path());
    const QString a = root.filePath(QStringLiteral("a")), b = root.filePath(QStringLiteral("b")),
                  slow = root.filePath(QStringLiteral("slow")), quick = root.filePath(QStringLiteral("quick"));
    test::TcpRelay relay(quint16(m_sshd->port()));
    QVERIFY(relay.listen());
    QVERIFY(m_sshd->trustIn(rig.ssh.knownHostsPath(), relay.port()));
    auto viaRelay = direct();
    viaRelay.port = relay.port();
    const QString tab = connectTab(rig, viaRelay, quick);
    QVERIFY(!tab.isEmpty());
    rig.bloc->add(NavigateToEvent(tab, a));
    QTRY_COMPARE(rig.state().tabs.at(1).currentPath, a);

    // A listing that hangs does not hold up an event on another tab.
    relay.setFrozen(true);
    rig.bloc->add(NavigateToEvent(tab, slow));
    rig.bloc->add(NavigateToEvent(localId(), QStringLiteral("/tmp")));
    QTRY_COMPARE(rig.state().tabs.at(0).currentPath, QStringLiteral("/tmp"));
    QCOMPARE(rig.state().tabs.at(1).currentPath, a);

    // A second navigation of the same tab that finishes first applies first;
    // the slow one applies on top of it when its listing arrives.
    rig.bloc->add(NavigateToEvent(tab, quick));
    QTRY_COMPARE(rig.state().tabs.at(1).currentPath, quick);
    relay.setFrozen(false);
    QTRY_COMPARE_WITH_TIMEOUT(rig.state().tabs.at(1).currentPath, slow, 10000);
    QCOMPARE(rig.state().tabs.at(1).history, (QStringList{quick, a, quick, slow}));

    // A tab closed while its listing waits is not brought back.
    relay.setFrozen(true);
    rig.bloc->add(NavigateToEvent(tab, b));
    rig.bloc->add(CloseTabEvent(tab));
    QTRY_COMPARE(rig.state().tabs.size(), 1);
    relay.setFrozen(false);
    // Generous: on a machine loaded by the other tests it once took 10.2 s.
    QTRY_VERIFY_WITH_TIMEOUT(rig.state().directoryCache.contains(ExplorerState::nodeKey(QStringLiteral("srv-a"), b)),
                             30000);
    QTest::qWait(50);
    QCOMPARE(rig.state().tabs.size(), 1);
    QVERIFY(rig.errors.isEmpty());
}

// A server whose host key is not on record: the connect stops at the
// question and changes nothing else. Dismissed, the state is as before; a
// trust of another fingerprint trusts nothing; the asked one is recorded
// and the connect made again, with its folder.
void TestExplorer::unknownHostKeyIsAsked()
{
    REQUIRE_SERVER();
    Rig rig; // nothing on record
    QTRY_VERIFY(rig.bloc->isIdle());
    const ExplorerState before = rig.state();
    const QString knownHosts = rig.ssh.knownHostsPath();
    const QString folder = QDir(m_work.path()).filePath(QStringLiteral("a"));
    const auto record = direct();

    auto askAndCheck = [&] {
        rig.bloc->add(ConnectServerEvent(record, folder));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.state().hostKeyQuestions.isEmpty(), 20000);
        QTRY_VERIFY(rig.bloc->isIdle());
        QCOMPARE(rig.state().hostKeyQuestions.size(), 1);
        const HostKeyQuestion q = rig.state().hostKeyQuestions.first();
        QCOMPARE(q.serverId, record.id);
        QCOMPARE(q.key.host, m_sshd->host());
        QCOMPARE(q.key.port, m_sshd->port());
        QCOMPARE(q.key.keyType, QStringLiteral("ssh-ed25519"));
        QCOMPARE(q.key.fingerprint, m_sshd->hostKeyFingerprint());
        QCOMPARE(q.initialPath, std::optional<QString>(folder));
        QVERIFY(!q.reconnect);
        // Nothing connected, saved, recorded or shown beside the question.
        QVERIFY(rig.state().copyWith({.hostKeyQuestions = QList<HostKeyQuestion>{}}) == before);
        QVERIFY(!rig.ssh.hasSession(record.id));
        QVERIFY(!QFile::exists(knownHosts));
        QVERIFY(run(StorageService().loadConnections()).isEmpty());
    };

    askAndCheck();
    if (QTest::currentTestFailed()) return;
    rig.bloc->add(DismissHostKeyEvent(record.id));
    QTRY_VERIFY(rig.state().hostKeyQuestions.isEmpty());
    QVERIFY(rig.state() == before);
    QVERIFY(!QFile::exists(knownHosts));

    askAndCheck();
    if (QTest::currentTestFailed()) return;
    rig.bloc->add(TrustHostKeyEvent(record.id, QStringLiteral("SHA256:another-key")));
    QTRY_VERIFY(rig.bloc->isIdle());
    QCOMPARE(rig.state().hostKeyQuestions.size(), 1);
    QVERIFY(!QFile::exists(knownHosts));

    rig.bloc->add(TrustHostKeyEvent(record.id, m_sshd->hostKeyFingerprint()));
    QTRY_VERIFY_WITH_TIMEOUT(rig.state().tabs.size() == 2, 20000);
    QVERIFY(rig.state().hostKeyQuestions.isEmpty());
    QCOMPARE(rig.state().activeTab().currentPath, folder);
    QCOMPARE(rig.state().connections, QList<ServerConnection>{record});
    QVERIFY(run(StorageService().loadConnections()).contains(record));
    const QString entry = QStringLiteral("[%1]:%2").arg(m_sshd->host()).arg(m_sshd->port());
    int code = -1;
    const QString found = test::SshdFixture::run(QStringLiteral("ssh-keygen"),
                                                 {QStringLiteral("-F"), entry, QStringLiteral("-f"), knownHosts}, &code);
    QCOMPARE(code, 0);
    QVERIFY2(found.contains(entry + QStringLiteral(" ssh-ed25519 ")), qPrintable(found));
    QVERIFY(rig.errors.isEmpty());
}

// A reconnect that meets a host key not on record (the record was lost)
// asks too; the server keeps its place and tabs meanwhile, and a trust
// reconnects it.
void TestExplorer::unknownHostKeyOnReconnect()
{
    REQUIRE_SERVER();
    Rig rig(m_sshd.get());
    test::TcpRelay relay(quint16(m_sshd->port()));
    QVERIFY(relay.listen());
    QVERIFY(m_sshd->trustIn(rig.ssh.knownHostsPath(), relay.port()));
    auto viaRelay = direct();
    viaRelay.port = relay.port();
    const QString tab = connectTab(rig, viaRelay, QDir(m_work.path()).filePath(QStringLiteral("r1")));
    QVERIFY(!tab.isEmpty());

    // Only the server's own port stays on record.
    QVERIFY(QFile::remove(rig.ssh.knownHostsPath()));
    QVERIFY(m_sshd->trustIn(rig.ssh.knownHostsPath()));
    const QByteArray recorded = readAll(rig.ssh.knownHostsPath());
    const int trigger = rig.state().refreshTrigger;
    rig.bloc->add(ReconnectServerEvent(viaRelay.id));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.state().hostKeyQuestions.isEmpty(), 20000);
    const HostKeyQuestion q = rig.state().hostKeyQuestions.first();
    QVERIFY(q.reconnect);
    QCOMPARE(q.key.port, relay.port());
    QCOMPARE(rig.state().status, ExplorerStatus::loaded);
    QVERIFY(!rig.state().connectingServerId);
    QVERIFY(!rig.state().errorMessage);
    QCOMPARE(rig.state().connections.size(), 1);
    QCOMPARE(rig.state().tabs.size(), 2);
    QCOMPARE(readAll(rig.ssh.knownHostsPath()), recorded);

    rig.bloc->add(TrustHostKeyEvent(viaRelay.id, q.key.fingerprint));
    QTRY_COMPARE_WITH_TIMEOUT(rig.state().refreshTrigger, trigger + 1, 20000);
    QVERIFY(rig.state().hostKeyQuestions.isEmpty());
    QVERIFY(rig.ssh.hasSession(viaRelay.id));
    QVERIFY(readAll(rig.ssh.knownHostsPath()).contains(QStringLiteral("[%1]:%2 ").arg(m_sshd->host()).arg(relay.port()).toUtf8()));
    relay.cut();
}

// One address, two ports: two servers, connected and saved side by side.
// The same host, port and user under another id is the connected one.
void TestExplorer::sameHostOnAnotherPortIsAnotherServer()
{
    REQUIRE_SERVER();
    Rig rig(m_sshd.get());
    test::TcpRelay relay(quint16(m_sshd->port()));
    QVERIFY(relay.listen());
    QVERIFY(m_sshd->trustIn(rig.ssh.knownHostsPath(), relay.port()));
    auto viaRelay = direct(QStringLiteral("srv-r"));
    viaRelay.port = relay.port();
    QVERIFY(!connectTab(rig, direct(), std::nullopt).isEmpty());
    QVERIFY(!connectTab(rig, viaRelay, std::nullopt).isEmpty());
    QCOMPARE(rig.state().connections, (QList<ServerConnection>{direct(), viaRelay}));
    QCOMPARE(rig.state().savedConnections, (QList<ServerConnection>{direct(), viaRelay}));

    QVERIFY(!connectTab(rig, direct(QStringLiteral("srv-a-again")), std::nullopt).isEmpty());
    QCOMPARE(rig.state().activeTab().serverId, QStringLiteral("srv-a"));
    QCOMPARE(rig.state().connections.size(), 2);
    QCOMPARE(rig.state().savedConnections, (QList<ServerConnection>{direct(), viaRelay}));
    relay.cut();
}

QTEST_MAIN(TestExplorer)
#include "tst_explorer.moc"
