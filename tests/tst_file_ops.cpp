// The explorer's file operations through its events: paste and drop into
// transfer tasks (with tab locks and the callbacks the transfer controller
// calls), move, rename, delete, new folder, zip and unzip, on real files and
// against the real sshd fixture.
#include "core/errors.h"
#include "core/platform_access.h"
#include "core/services/background_transfer_service.h"
#include "core/services/storage_service.h"
#include "core/ssh/sftp_service.h"
#include "core/ssh/ssh_client_service.h"
#include "features/explorer/bloc/explorer_bloc.h"
#include "features/transfer/transfer_bloc.h"
#include "support/await.h"
#include "support/fake_platform.h"
#include "support/local_files.h"
#include "support/sshd_fixture.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>

#include <coroutine>
#include <functional>
#include <map>

using namespace olv;
using olv::test::readFile;
using olv::test::tree;
using olv::test::writeFile;

namespace {

// The id of the tab and of the server that stand for the local disk. The same string is passed in
// both roles, so an event with kLocal as source and target server is a purely local operation.
const QString kLocal = QStringLiteral("__local__");

// Puts tabs into the state the way connecting servers would.
struct SeedTabsEvent : ExplorerEvent {
    explicit SeedTabsEvent(QList<TabModel> t) : tabs(std::move(t)) {}
    QList<TabModel> tabs;
};

// The production bloc with one more handler. It lets a test have server tabs without a session, so
// cases that need no server can run on state alone.
class SeedableExplorerBloc : public ExplorerBloc {
public:
    SeedableExplorerBloc(SftpService *sftp, SshClientService *ssh, TransferBloc *transfers, StorageService *storage)
        : ExplorerBloc(sftp, ssh, transfers, storage)
    {
        // The lambda captures nothing, so its coroutine depends on no closure that might be gone
        // when it resumes. The std::function wrapper spells out the handler type that on() is
        // given.
        on<SeedTabsEvent>(std::function<QCoro::Task<void>(const SeedTabsEvent &, Emitter &)>(
            [](const SeedTabsEvent &e, Emitter &out) -> QCoro::Task<void> {
                // The local tab is put in front of the seeded ones, so it has index 0 and the
                // first seeded tab index 1. showIn relies on this order. The other fields of the
                // state are carried over.
                out(out.state().copyWith({.tabs = QList<TabModel>{TabModel::localTab()} + e.tabs}));
                co_return;
            }));
    }
};

// Holds one transfer until the test ends it.
struct Gate {
    // The suspended transfer, or null when none waits. There is room for one handle, so two
    // transfers with the same source path must not wait at the same time: the second would
    // overwrite the first, which then never resumes.
    std::coroutine_handle<> waiter;
    // Stays true once set. A transfer that reaches the gate after its release passes through
    // await_ready without suspending, so a test may release a gate before its task has started.
    bool open = false;
    // Read by the executor after it resumes, not at the time of release. It therefore has to keep
    // its value until the event loop has run the waiter.
    bool fail = false;
    struct Awaiter {
        Gate *gate;
        bool await_ready() const noexcept { return gate->open; }
        void await_suspend(std::coroutine_handle<> h) { gate->waiter = h; }
        void await_resume() const noexcept {}
    };
    // Opens the gate and resumes the waiter from the event loop instead of inside this call, so
    // the caller's own statements finish before the transfer goes on. The exchange empties the
    // handle first: a second release, such as the one in ~Rig, cannot resume a coroutine that has
    // already run on.
    void release(bool failIt = false)
    {
        open = true;
        fail = failIt;
        if (auto h = std::exchange(waiter, {})) QTimer::singleShot(0, [h] { h.resume(); });
    }
};

// Builds a listing entry from its path alone. The name is what follows the last slash: "/a/f1"
// gives "f1". Without a slash lastIndexOf returns -1, the start becomes 0 and the whole path is
// the name; a path that ends in a slash gives an empty name.
SftpFileModel entry(const QString &path, bool isDirectory = false)
{
    SftpFileModel f;
    f.path = path;
    f.name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    f.isDirectory = isDirectory;
    return f;
}

// One explorer with its transfer controller; transfers wait on gates.
struct Rig {
    Rig() : notifier(&platform.notifications), transfers(&sftp, &notifier)
    {
        setPlatformRegistry(&platform.registry);
        // Replaces the real copying. The task is taken by value, so it lives in the coroutine
        // frame while the gate is closed. The gate is found by source path, which is how a test
        // picks the task to end.
        transfers.setExecutor([this](TransferTask t) -> QCoro::Task<void> {
            Gate &g = gate(t.sourcePath);
            co_await Gate::Awaiter{&g};
            // The exception is how a transfer reports failure to its controller; a normal return
            // counts as success.
            if (g.fail) throw GeneralException(QStringLiteral("copy failed"));
        });
        bloc = std::make_unique<SeedableExplorerBloc>(&sftp, &ssh, &transfers, &storage);
        // Subscribed before the tabs are seeded, so the later states land in delivered. Tests look
        // there for states that have already passed, and settle counts its entries.
        bloc->subscribe([this](const ExplorerState &s) { delivered << s; });
        // Two tabs share srvA so that same-server transfers and moves between tabs can be tried;
        // tabB is the other server. With the local tab that makes the 4 tabs waited for below. The
        // folders "/a", "/a2" and "/b" are just state here and need not exist.
        bloc->add(SeedTabsEvent({TabModel::serverTab(QStringLiteral("tabA"), QStringLiteral("srvA"), QStringLiteral("A"), QStringLiteral("/a")),
                                 TabModel::serverTab(QStringLiteral("tabA2"), QStringLiteral("srvA"), QStringLiteral("A"), QStringLiteral("/a2")),
                                 TabModel::serverTab(QStringLiteral("tabB"), QStringLiteral("srvB"), QStringLiteral("B"), QStringLiteral("/b"))}));
        (void)QTest::qWaitFor([this] { return state().tabs.size() == 4; });
    }
    ~Rig()
    {
        // Transfers still suspended hold pointers into gates, which is destroyed before transfers.
        // All gates are opened here and the event loop then gets 20 ms to run the queued resumes,
        // so the coroutines end while everything they use is alive.
        for (auto &[path, g] : gates) g->release();
        QTest::qWait(20);
        // The pointer is null when a test has already destroyed the bloc itself, as
        // closedDuringThePause does.
        if (bloc) bloc->close();
        transfers.close();
        try {
            // An exception that leaves a destructor ends the process, so a failed disconnect is
            // swallowed here and does not hide the test's own result.
            test::await(ssh.disconnectAll());
        } catch (...) {
        }
    }
    // Creates the gate at the first request, whether that comes from the test or from the
    // transfer. Both sides thus meet at the same object in either order.
    Gate &gate(const QString &path)
    {
        auto &g = gates[path];
        if (!g) g = std::make_unique<Gate>();
        return *g;
    }
    const ExplorerState &state() const { return bloc->state(); }
    // Moves the server A tabs to a folder that exists, so that the refreshes
    // after an operation list it instead of failing.
    void showIn(const QString &path)
    {
        for (const char *id : {"tabA", "tabA2"}) bloc->add(NavigateToEvent(QString::fromLatin1(id), path));
        (void)QTest::qWaitFor([&] {
            // Indexes 1 and 2 are tabA and tabA2, given the seeding order.
            return state().tabs.at(1).currentPath == path && state().tabs.at(2).currentPath == path;
        });
        settle();
    }
    bool locked(const QString &tabId) const
    {
        // An id that is not among the tabs gives a negative index and counts as unlocked.
        const qsizetype i = state().indexOfTab(tabId);
        return i >= 0 && state().tabs.at(i).isLocked;
    }
    // Waits until no state has been delivered for a while: the refreshes an
    // operation asks for have run too.
    void settle()
    {
        // The loop ends after one full 80 ms window with no new state, so a call takes at least
        // that long. It has no upper limit, and work that stays silent for longer than a window is
        // not waited for.
        qsizetype seen;
        do {
            seen = delivered.size();
            QTest::qWait(80);
        } while (seen != delivered.size());
    }
    // Adds the event, waits until it changed the trigger or the error and
    // everything settled; returns how much the trigger rose.
    template <typename E>
    int runEvent(E event)
    {
        // Copies are taken before the event is added, because state() returns a reference whose
        // content changes underneath. The rise is 0 when the operation only reported an error.
        const int trigger = state().refreshTrigger;
        const auto error = state().errorMessage;
        // The wait that follows needs a change to see. A failure with exactly the same message as
        // the previous one, and no refresh, would use up the full 10 seconds, so tests that reuse
        // a Rig provoke failures with differing texts.
        bloc->add(std::move(event));
        (void)QTest::qWaitFor([&] { return state().refreshTrigger != trigger || state().errorMessage != error; }, 10000);
        // The wait above ends at the first of the two signals. An operation that both fails and
        // refreshes, like a partial local delete, delivers the other one during this call.
        settle();
        return state().refreshTrigger - trigger;
    }
    // The same for a zip or unzip: the overlay comes and goes. Returns the
    // trigger's rise, or -1 when the overlay never came or never went.
    template <typename E>
    int runProcessing(E event)
    {
        const int trigger = state().refreshTrigger;
        bloc->add(std::move(event));
        // The flag is still false right after the event is added, so waiting for false alone would
        // succeed before the handler had begun. The overlay has to be seen up first, then down.
        if (!QTest::qWaitFor([&] { return state().isProcessing; }, 5000)) return -1;
        if (!QTest::qWaitFor([&] { return !state().isProcessing; }, 20000)) return -1;
        settle();
        // A failed zip or unzip also ends here, normally with a rise of 0. Callers that compare
        // with 0 <= therefore check only that the overlay came and went, and read errorMessage for
        // the outcome.
        return state().refreshTrigger - trigger;
    }

    // The order of these members matters: each service takes pointers to ones declared above it.
    // Construction runs downwards and destruction upwards, so the bloc goes before the transfers,
    // and both go before the SFTP and SSH services and the platform.
    test::FakePlatform platform;
    BackgroundTransferService notifier;
    // The host key file lies in the fake platform's own support folder, so the keys of the test
    // server are not mixed with the user's. TestFileOps::connect writes to it.
    SshClientService ssh{QDir(platform.folders.applicationSupportDir()).filePath(QStringLiteral("known_hosts"))};
    SftpService sftp{&ssh};
    StorageService storage{&platform.folders, &platform.credentials};
    TransferBloc transfers;
    std::unique_ptr<SeedableExplorerBloc> bloc;
    std::map<QString, std::unique_ptr<Gate>> gates;
    // Each state the bloc has delivered, oldest first. It is filled by the subscription in the
    // constructor and is not cleared between operations.
    QList<ExplorerState> delivered;
};

} // namespace

// All tests share one server and one temporary folder; each makes its own Rig and works in a
// subfolder of its own. The server runs on this machine, so files that are changed through it can
// be prepared and checked directly on disk under the same paths.
class TestFileOps : public QObject {
    Q_OBJECT

private:
    test::SshdFixture m_sshd;
    QTemporaryDir m_tmp;

    // Connects srvA on the rig's session service; false (and why) when the
    // server cannot be reached: the test then fails, it does not skip.
    bool connect(Rig &rig, bool needSftp, QString *why)
    {
        // The key must be recorded before connecting, since the session service checks the server
        // against this file.
        if (!m_sshd.trustIn(rig.ssh.knownHostsPath())) {
            *why = QStringLiteral("cannot record the test server's host key");
            return false;
        }
        try {
            test::await(rig.ssh.connect(m_sshd.record(QStringLiteral("srvA"))));
            // A directory listing shows that the SFTP channel works too, so a broken one is
            // reported here and not as a puzzling failure in the middle of a test.
            if (needSftp) test::await(rig.sftp.listDirectory(QStringLiteral("srvA"), m_tmp.path()));
            return true;
        } catch (const std::exception &e) {
            *why = QStringLiteral("the test server cannot be reached: ") + errorText(e);
            return false;
        }
    }
    // Returns a folder below the temporary one and creates it if needed. A second call with the
    // same name returns the existing folder with its content, so tests that compare whole trees
    // need a name of their own.
    QString dir(const QString &name) const
    {
        const QString path = m_tmp.filePath(name);
        QDir().mkpath(path);
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // When this slot fails, Qt Test runs none of the test functions, so the tests may rely on
        // a running server and a usable temporary folder.
        QVERIFY2(m_sshd.start(), qPrintable(m_sshd.error()));
        QVERIFY(m_tmp.isValid());
    }

    // ------------------------------------------------------------ paste, drop

    void pasteAndDrop_data()
    {
        QTest::addColumn<QString>("action");     // "paste" or "drop"
        QTest::addColumn<bool>("fromLocal");     // copied local paths, else entries of tabA on srvA
        QTest::addColumn<QString>("targetTab");
        QTest::addColumn<QString>("targetFolder");
        QTest::addColumn<QString>("type");       // expected task type ("" for no task)
        QTest::addColumn<QString>("firstDestination");
        // Whether tabA is expected to be locked while the tasks are pending. It is false for local
        // sources, where tabA takes no part, and where no task is made.
        QTest::addColumn<bool>("sourceLocked");

        QTest::newRow("paste server -> local") << "paste" << false << kLocal << "/dl" << "TransferType.sftpToLocal" << "/dl/f1" << true;
        // The destination is the folder, a slash and the name, with no cleaning up: "/" and "f1"
        // give "//f1". POSIX systems such as Linux treat that as "/f1".
        QTest::newRow("paste server -> other server") << "paste" << false << "tabB" << "/" << "TransferType.sftpToSftp" << "//f1" << true;
        // Two tabs of one server still make an sftpToSftp transfer. What rules out a drop is the
        // same tab, as the last row shows.
        QTest::newRow("paste server -> same server") << "paste" << false << "tabA2" << "/a2" << "TransferType.sftpToSftp" << "/a2/f1" << true;
        QTest::newRow("paste local -> server") << "paste" << true << "tabB" << "/b" << "TransferType.localToSftp" << "/b/l1" << false;
        // Local to local gives no task, yet the paste still empties the clipboard: the test waits
        // for that in this row too.
        QTest::newRow("paste local -> local") << "paste" << true << kLocal << "/x" << "" << "" << false;
        QTest::newRow("drop server -> local") << "drop" << false << kLocal << "/dl" << "TransferType.sftpToLocal" << "/dl/f1" << true;
        QTest::newRow("drop server -> same server tab") << "drop" << false << "tabA2" << "/a2" << "TransferType.sftpToSftp" << "/a2/f1" << true;
        QTest::newRow("drop local -> server") << "drop" << true << "tabB" << "/" << "TransferType.localToSftp" << "//l1" << false;
        QTest::newRow("drop onto its own tab") << "drop" << false << "tabA" << "/a" << "" << "" << false;
    }
    void pasteAndDrop()
    {
        QFETCH(QString, action);
        QFETCH(bool, fromLocal);
        QFETCH(QString, targetTab);
        QFETCH(QString, targetFolder);
        QFETCH(QString, type);
        QFETCH(QString, firstDestination);
        QFETCH(bool, sourceLocked);

        Rig rig;
        const QString local = dir(QStringLiteral("paste-src"));
        writeFile(local + QStringLiteral("/l1"));
        // Local sources are plain paths without a file or folder flag, so l2 has to be a real
        // folder for the isDirectory check on the second task.
        QDir().mkpath(local + QStringLiteral("/l2"));
        const QStringList localPaths{local + QStringLiteral("/l1"), local + QStringLiteral("/l2")};
        SftpFileModel slashed = entry(QStringLiteral("/a/bad"));
        // Joined to a target folder such as "/dl" this name would climb out of it:
        // "/dl/x/../../bad" is "/bad". It stands between two good entries, so the test also shows
        // that skipping it does not stop the rest.
        slashed.name = QStringLiteral("x/../../bad"); // a name that is not one component
        const QList<SftpFileModel> files{entry(QStringLiteral("/a/f1")), slashed, entry(QStringLiteral("/a/d2"), true)};
        // Follows the seeded tabs: tabB belongs to srvB, and both tabA and tabA2 to srvA.
        const QString targetServer = targetTab == kLocal ? kLocal : targetTab == QStringLiteral("tabB") ? QStringLiteral("srvB") : QStringLiteral("srvA");

        if (action == QStringLiteral("paste")) {
            if (fromLocal) rig.bloc->add(CopyLocalFilesEvent(localPaths, kLocal));
            else rig.bloc->add(CopyFilesEvent(files, QStringLiteral("srvA"), QStringLiteral("tabA")));
            // The copy has to be in the clipboard before the paste is added; the empty clipboard
            // afterwards tells that the paste was handled.
            QVERIFY(QTest::qWaitFor([&] { return rig.state().clipboard != nullptr; }));
            rig.bloc->add(PasteFilesEvent(targetTab, targetServer, targetFolder));
            QVERIFY(QTest::qWaitFor([&] { return rig.state().clipboard == nullptr; }));
        } else {
            DragPayload drag;
            drag.type = fromLocal ? QStringLiteral("local") : QStringLiteral("sftp");
            drag.tabId = fromLocal ? kLocal : QStringLiteral("tabA");
            drag.serverId = fromLocal ? kLocal : QStringLiteral("srvA");
            drag.files = fromLocal ? QList<SftpFileModel>{} : files;
            drag.paths = fromLocal ? localPaths : QStringList{};
            rig.bloc->add(DropFilesEvent(drag, targetTab, targetServer, targetFolder));
        }
        // A drop leaves no clipboard change to wait for, and some rows expect nothing to happen at
        // all, so a fixed pause is used. The gates stay closed, which keeps the tasks pending and
        // the lock visible.
        QTest::qWait(50);
        const TransferTaskList tasks = rig.transfers.state().tasks;
        QCOMPARE(rig.locked(QStringLiteral("tabA")), sourceLocked);
        if (type.isEmpty()) {
            QCOMPARE(tasks.size(), 0);
            return;
        }
        // The entry whose name holds "/" gave no task; the order is kept.
        QCOMPARE(tasks.size(), 2);
        QCOMPARE(olv::toString(tasks[0].type), type);
        QCOMPARE(tasks[0].destinationPath, firstDestination);
        QCOMPARE(tasks[0].sourcePath, fromLocal ? localPaths[0] : QStringLiteral("/a/f1"));
        QCOMPARE(tasks[0].sourceServerId, fromLocal ? kLocal : QStringLiteral("srvA"));
        QCOMPARE(tasks[0].sourceTabId, fromLocal ? kLocal : QStringLiteral("tabA"));
        QCOMPARE(tasks[0].targetServerId, targetServer);
        QCOMPARE(tasks[0].targetTabId, targetTab);
        QCOMPARE(tasks[0].isDirectory, false);
        QCOMPARE(tasks[1].isDirectory, true);
        QCOMPARE(tasks[1].sourcePath, fromLocal ? localPaths[1] : QStringLiteral("/a/d2"));

        // A second paste finds no clipboard and queues nothing.
        if (action == QStringLiteral("paste")) {
            rig.bloc->add(PasteFilesEvent(targetTab, targetServer, targetFolder));
            QTest::qWait(30);
            QCOMPARE(rig.transfers.state().tasks.size(), 2);
        }
    }

    // The source tab stays locked until its last task ends, failed or not;
    // the local target is refreshed after each success only.
    void sourceTabUnlockedAfterLastTask()
    {
        Rig rig;
        rig.bloc->add(CopyFilesEvent({entry(QStringLiteral("/a/f1")), entry(QStringLiteral("/a/f2"))}, QStringLiteral("srvA"),
                                     QStringLiteral("tabA")));
        // Added right behind the copy without a wait in between, so this also depends on the bloc
        // having filled the clipboard by the time the paste is handled.
        rig.bloc->add(PasteFilesEvent(kLocal, kLocal, QStringLiteral("/dl")));
        QVERIFY(QTest::qWaitFor([&] { return rig.transfers.state().tasks.size() == 2; }));
        QVERIFY(rig.locked(QStringLiteral("tabA")));
        const int trigger = rig.state().refreshTrigger;

        // The second task ends first and fails. With f1 still held, the lock must stay, and the
        // failure must leave the trigger alone. Both are checks that nothing changes, hence the
        // fixed wait after it.
        rig.gate(QStringLiteral("/a/f2")).release(/*fail*/ true);
        QTest::qWait(100);
        QVERIFY(rig.locked(QStringLiteral("tabA")));
        QCOMPARE(rig.state().refreshTrigger, trigger);

        // The last task ends with success: the lock goes and the trigger rises by exactly one, for
        // the one file that arrived.
        rig.gate(QStringLiteral("/a/f1")).release();
        QVERIFY(QTest::qWaitFor([&] { return !rig.locked(QStringLiteral("tabA")); }));
        QVERIFY(QTest::qWaitFor([&] { return rig.state().refreshTrigger == trigger + 1; }));
    }

    // ------------------------------------------------------------ move, rename

    void moveGuardAndCrossServer_data()
    {
        QTest::addColumn<QString>("sourceServer");
        QTest::addColumn<QString>("targetServer");
        QTest::addColumn<QString>("item");        // below the test folder
        QTest::addColumn<QString>("destination"); // below the test folder
        QTest::addColumn<QString>("error");       // empty: the move happens

        const QString self = QStringLiteral("Cannot move a folder into itself or its subdirectories.");
        const QString cross = QStringLiteral("Cross-server moves are not supported directly yet. Please copy and delete instead.");
        // The first three rows name a target equal to or below the moved folder. The trailing
        // slash row shows that "a/b/" is treated as "a/b".
        QTest::newRow("into itself") << kLocal << kLocal << "a/b" << "a/b" << self;
        QTest::newRow("into itself, trailing slash") << kLocal << kLocal << "a/b/" << "a/b" << self;
        QTest::newRow("below itself") << kLocal << kLocal << "a/b" << "a/b/c" << self;
        // "a/bc" starts with the text "a/b" but is a sibling. A guard that compares prefixes
        // without the separator would refuse this legal move.
        QTest::newRow("sibling with the same prefix") << kLocal << kLocal << "a/b" << "a/bc" << "";
        // In the cross-server rows only the server ids differ from the local ones; the tab ids
        // stay local. The test connects to nothing, so the expected message has to come from the
        // guard and not from a session.
        QTest::newRow("server to local") << "srvA" << kLocal << "a/b" << "a/bc" << cross;
        QTest::newRow("local to server") << kLocal << "srvA" << "a/b" << "a/bc" << cross;
        QTest::newRow("two servers") << "srvA" << "srvB" << "a/b" << "a/bc" << cross;
    }
    void moveGuardAndCrossServer()
    {
        QFETCH(QString, sourceServer);
        QFETCH(QString, targetServer);
        QFETCH(QString, item);
        QFETCH(QString, destination);
        QFETCH(QString, error);
        Rig rig;
        // Rows share the temporary folder, so each gets its own root from its tag: "into itself,
        // trailing slash" becomes "move-into_itself_trailing_slash".
        const QString root = dir(QStringLiteral("move-") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')).remove(QLatin1Char(',')));
        writeFile(root + QStringLiteral("/a/b/c/inner"));
        QDir().mkpath(root + QStringLiteral("/a/bc"));
        // A refused move must leave the tree exactly as it was, so the listing is taken before the
        // event and compared afterwards.
        const QStringList before = tree(root);

        const int rise = rig.runEvent(MoveFilesEvent(kLocal, kLocal, sourceServer, targetServer,
                                                     {root + QLatin1Char('/') + item}, root + QLatin1Char('/') + destination));
        if (!error.isEmpty()) {
            QCOMPARE(rig.state().errorMessage.value_or(QString()), error);
            QCOMPARE(tree(root), before);
            QCOMPARE(rise, 0);
        } else {
            QVERIFY(!rig.state().errorMessage);
            // The folder b is placed inside the destination under its own name, with everything
            // below it: a/b/c/inner becomes a/bc/b/c/inner.
            QCOMPARE(readFile(root + QStringLiteral("/a/bc/b/c/inner")), QByteArray("data"));
            QVERIFY(!QFileInfo::exists(root + QStringLiteral("/a/b")));
            QVERIFY(rise > 0);
        }
    }

    // A local move or rename never replaces: it fails and both entries stay.
    void localMoveAndRenameNeverReplace()
    {
        Rig rig;
        const QString root = dir(QStringLiteral("noreplace"));
        // The quote and the space in this name would break a shell command that did not quote it
        // properly.
        writeFile(root + QStringLiteral("/src/it's a.txt"), "new");
        writeFile(root + QStringLiteral("/src/other"), "other");
        writeFile(root + QStringLiteral("/dst/it's a.txt"), "old");

        // "other" comes first and can be moved, the second item collides. The rise is 0 although
        // one file has moved: a move that fails part of the way asks for no refresh and undoes
        // nothing.
        QCOMPARE(rig.runEvent(MoveFilesEvent(kLocal, kLocal, kLocal, kLocal,
                                             {root + QStringLiteral("/src/other"), root + QStringLiteral("/src/it's a.txt")},
                                             root + QStringLiteral("/dst"))),
                 0);
        const QString moveError = rig.state().errorMessage.value_or(QString());
        QVERIFY2(moveError.startsWith(QStringLiteral("Failed to move: ")) && moveError.endsWith(QStringLiteral("File exists")),
                 qPrintable(moveError));
        QCOMPARE(readFile(root + QStringLiteral("/dst/it's a.txt")), QByteArray("old"));
        QCOMPARE(readFile(root + QStringLiteral("/src/it's a.txt")), QByteArray("new"));
        QCOMPARE(readFile(root + QStringLiteral("/dst/other")), QByteArray("other")); // the first one stays moved

        // The rename target is taken by the file that blocked the move. The new "Failed to rename"
        // text replaces the move error, which is the change runEvent waits for.
        QCOMPARE(rig.runEvent(RenameFileEvent(kLocal, kLocal, root + QStringLiteral("/dst/other"), QStringLiteral("it's a.txt"), true)), 0);
        QVERIFY(rig.state().errorMessage->startsWith(QStringLiteral("Failed to rename: ")));
        QCOMPARE(readFile(root + QStringLiteral("/dst/other")), QByteArray("other"));
        QCOMPARE(readFile(root + QStringLiteral("/dst/it's a.txt")), QByteArray("old"));

        // A leading dash would be read as an option by a command line tool; here it has to be part
        // of the name.
        QVERIFY(rig.runEvent(RenameFileEvent(kLocal, kLocal, root + QStringLiteral("/dst/other"), QStringLiteral("-renamed"), true)) > 0);
        QCOMPARE(readFile(root + QStringLiteral("/dst/-renamed")), QByteArray("other"));

        // New folders: with their parents, and an existing one is fine.
        QVERIFY(rig.runEvent(CreateDirectoryEvent(kLocal, kLocal, root + QStringLiteral("/made/"), QStringLiteral("x/y"))) > 0);
        QVERIFY(QFileInfo(root + QStringLiteral("/made/x/y")).isDir());
        QVERIFY(rig.runEvent(CreateDirectoryEvent(kLocal, kLocal, root + QStringLiteral("/made"), QStringLiteral("x"))) > 0);
        // This is still the message of the refused rename above. Later successes do not clear it,
        // and its presence shows that neither folder creation reported an error of its own.
        QVERIFY(rig.state().errorMessage->startsWith(QStringLiteral("Failed to rename: ")));
    }

    // ------------------------------------------------------------ delete

    // The second path cannot be deleted: the others are, the message names
    // it, and the pane is refreshed. A link to a folder goes, its target stays.
    void deleteLocal()
    {
        Rig rig;
        const QString root = dir(QStringLiteral("del"));
        writeFile(root + QStringLiteral("/one/deep/file"));
        writeFile(root + QStringLiteral("/three"));
        writeFile(root + QStringLiteral("/kept/inside"), "kept");
        QVERIFY(QFile::link(root + QStringLiteral("/kept"), root + QStringLiteral("/link")));
        const QString protectedPath = QStringLiteral("/proc/version"); // the system refuses, even to root

        // The refused path stands second, so the removal of the folder, the file and the link
        // after the refusal shows that the loop goes on. A rise above 0 together with an error
        // sets this apart from a failed move.
        QVERIFY(rig.runEvent(DeleteFilesEvent(kLocal, kLocal, {},
                                              {root + QStringLiteral("/one"), protectedPath, root + QStringLiteral("/three"),
                                               root + QStringLiteral("/link"), root + QStringLiteral("/never-existed")}))
                > 0);
        const QString error = rig.state().errorMessage.value_or(QString());
        QVERIFY2(error.startsWith(QStringLiteral("Failed to delete /proc/version: ")), qPrintable(error));
        // Comparing the whole tree covers both sides at once: everything listed for deletion is
        // gone, and the content behind the link is still there.
        QCOMPARE(tree(root), (QStringList{QStringLiteral("kept/"), QStringLiteral("kept/inside")}));
        QVERIFY(QFileInfo::exists(protectedPath));

        // No paths: nothing happens, not even a refresh.
        rig.bloc->add(DeleteFilesEvent(kLocal, kLocal, {}, {}));
        const int trigger = rig.state().refreshTrigger;
        rig.settle();
        QCOMPARE(rig.state().refreshTrigger, trigger);
    }

    // ------------------------------------------------------------ on a server

    // Moves, renames, deletes and new folders through SFTP.
    void remoteMoveRenameDeleteCreate()
    {
        Rig rig;
        QString why;
        QVERIFY2(connect(rig, true, &why), qPrintable(why));
        const QString srv = QStringLiteral("srvA");
        const QString root = dir(QStringLiteral("remote-ops"));
        // The seeded folder "/a" need not exist on the server; a refresh that failed there could
        // set an error and spoil the checks for no error below.
        rig.showIn(root);
        writeFile(root + QStringLiteral("/x"), "x");
        writeFile(root + QStringLiteral("/d/inner"), "i");
        QDir().mkpath(root + QStringLiteral("/to"));

        // The tabs differ but the server is the same, so this is an ordinary move and not a
        // refused cross-server one. It takes a file and a filled folder in one event.
        rig.runEvent(MoveFilesEvent(QStringLiteral("tabA"), QStringLiteral("tabA2"), srv, srv,
                                    {root + QStringLiteral("/x"), root + QStringLiteral("/d")}, root + QStringLiteral("/to")));
        QVERIFY2(!rig.state().errorMessage, qPrintable(rig.state().errorMessage.value_or(QString())));
        QCOMPARE(tree(root), (QStringList{QStringLiteral("to/"), QStringLiteral("to/d/"), QStringLiteral("to/d/inner"), QStringLiteral("to/x")}));

        rig.runEvent(RenameFileEvent(QStringLiteral("tabA"), srv, root + QStringLiteral("/to/x"), QStringLiteral("y"), false));
        QCOMPARE(readFile(root + QStringLiteral("/to/y")), QByteArray("x"));
        // The plain SFTP rename refuses an existing name.
        rig.runEvent(RenameFileEvent(QStringLiteral("tabA"), srv, root + QStringLiteral("/to/y"), QStringLiteral("d"), false));
        QVERIFY(rig.state().errorMessage->startsWith(QStringLiteral("Failed to rename: ")));
        QCOMPARE(readFile(root + QStringLiteral("/to/y")), QByteArray("x"));

        rig.runEvent(CreateDirectoryEvent(QStringLiteral("tabA"), srv, root + QStringLiteral("/to"), QStringLiteral("new")));
        QVERIFY(QFileInfo(root + QStringLiteral("/to/new")).isDir());
        // On a server an existing folder is an error, while the local disk accepts it. The message
        // changes from the rename failure to this one, so runEvent sees it.
        rig.runEvent(CreateDirectoryEvent(QStringLiteral("tabA"), srv, root + QStringLiteral("/to"), QStringLiteral("new")));
        QVERIFY(rig.state().errorMessage->startsWith(QStringLiteral("Failed to create directory: ")));

        // A link to a folder lists as a file and goes as one: the folder stays.
        writeFile(root + QStringLiteral("/keep/file"), "k");
        QVERIFY(QFile::link(root + QStringLiteral("/keep"), root + QStringLiteral("/to/ln")));
        // The entry is taken from a real listing and not built with entry(), because the directory
        // flag the server's listing yields for a link decides how it is deleted.
        const auto listed = test::await(rig.sftp.listDirectory(srv, root + QStringLiteral("/to")));
        const auto link = std::find_if(listed.cbegin(), listed.cend(), [](const SftpFileModel &f) { return f.name == QStringLiteral("ln"); });
        QVERIFY(link != listed.cend());
        QVERIFY(rig.runEvent(DeleteFilesEvent(QStringLiteral("tabA"), srv, {*link}, {})) > 0);
        // isSymLink looks at the link itself, whereas an existence check follows it and would say
        // nothing certain about the link.
        QVERIFY(!QFileInfo(root + QStringLiteral("/to/ln")).isSymLink());
        QCOMPARE(readFile(root + QStringLiteral("/keep/file")), QByteArray("k"));

        // Deletion stops at the first refusal.
        rig.runEvent(DeleteFilesEvent(QStringLiteral("tabA"), srv,
                                      {entry(root + QStringLiteral("/to/d"), true), entry(root + QStringLiteral("/to/missing")),
                                       entry(root + QStringLiteral("/to/y"))},
                                      {}));
        QVERIFY(rig.state().errorMessage->startsWith(QStringLiteral("Failed to delete: ")));
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/to/d")));
        QCOMPARE(readFile(root + QStringLiteral("/to/y")), QByteArray("x"));
    }

    // ------------------------------------------------------------ zip, unzip

    // On the server: one folder, several entries (named by the millisecond
    // stamp), names with a quote, a space and a leading "-" through zip and
    // unzip with their exact names; an extraction into a taken name goes to
    // name + "_" + stamp; ".rar" fails before any command runs.
    void remoteZipAndUnzip()
    {
        Rig rig;
        QString why;
        QVERIFY2(connect(rig, false, &why), qPrintable(why));
        const QString srv = QStringLiteral("srvA");
        const QString root = dir(QStringLiteral("rz"));
        rig.showIn(root);
        writeFile(root + QStringLiteral("/-docs/it's a.txt"), "q");
        writeFile(root + QStringLiteral("/-docs/sub/-b c"), "b");
        writeFile(root + QStringLiteral("/-top"), "t");

        // A single source names the archive after itself, here in spite of the trailing slash:
        // "-docs/" gives "-docs.zip" beside the folder.
        QVERIFY(0 <= rig.runProcessing(CompressToZipEvent(QStringLiteral("tabA"), srv, {root + QStringLiteral("/-docs/")}, false)));
        QVERIFY2(!rig.state().errorMessage, qPrintable(rig.state().errorMessage.value_or(QString())));
        QVERIFY(QFile::exists(root + QStringLiteral("/-docs.zip")));
        // By now the overlay is gone from the current state, so its text is looked up among the
        // states delivered along the way.
        const bool overlayShown = std::any_of(rig.delivered.cbegin(), rig.delivered.cend(), [](const ExplorerState &s) {
            return s.isProcessing && s.processingMessage == QStringLiteral("Compressing files...");
        });
        QVERIFY(overlayShown);
        QVERIFY(!rig.state().processingMessage);

        // The clock is read on both sides of the operation, so the stamp in the archive's name can
        // be checked without knowing it.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(0 <= rig.runProcessing(CompressToZipEvent(QStringLiteral("tabA"), srv, {root + QStringLiteral("/-top"), root + QStringLiteral("/-docs")}, false)));
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        const QStringList zips = QDir(root).entryList({QStringLiteral("archive_*.zip")});
        QCOMPARE(zips.size(), 1);
        // Cuts off "archive_" (8 characters) and ".zip" (4): "archive_1234.zip" leaves "1234". If
        // the rest is no number the result is 0, which falls outside the range checked next.
        const qint64 stamp = zips.first().mid(8).chopped(4).toLongLong();
        QVERIFY(stamp >= before && stamp <= after);

        const QString dest = dir(QStringLiteral("rz-out"));
        const QString archivePath = root + QLatin1Char('/') + zips.first();
        const QString base = zips.first().chopped(4);
        // The content goes into a new folder below dest that is named like the archive without
        // ".zip", not into dest itself.
        QVERIFY(0 <= rig.runProcessing(ExtractArchiveEvent(QStringLiteral("tabA"), srv, archivePath, dest, false)));
        QVERIFY2(!rig.state().errorMessage, qPrintable(rig.state().errorMessage.value_or(QString())));
        const QStringList expected{QStringLiteral("-docs/"), QStringLiteral("-docs/it's a.txt"), QStringLiteral("-docs/sub/"),
                                   QStringLiteral("-docs/sub/-b c"), QStringLiteral("-top")};
        QCOMPARE(tree(dest + QLatin1Char('/') + base), expected);
        QCOMPARE(readFile(dest + QLatin1Char('/') + base + QStringLiteral("/-docs/it's a.txt")), QByteArray("q"));

        // The same extraction again: dest/base is now taken, so the files must go to a second
        // folder. The pattern with "_" after the base does not match the first one.
        QVERIFY(0 <= rig.runProcessing(ExtractArchiveEvent(QStringLiteral("tabA"), srv, archivePath, dest, false)));
        const QStringList stamped = QDir(dest).entryList({base + QStringLiteral("_*")}, QDir::Dirs);
        QCOMPARE(stamped.size(), 1);
        // The base consists of letters, digits and an underscore, so it can stand in the
        // expression unescaped. The suffix is eight digits, an underscore and six digits.
        QVERIFY2(QRegularExpression(QStringLiteral("^%1_\\d{8}_\\d{6}$").arg(base)).match(stamped.first()).hasMatch(),
                 qPrintable(stamped.first()));
        QCOMPARE(tree(dest + QLatin1Char('/') + stamped.first()), expected);

        // No session at all for this server: a command would fail differently.
        writeFile(root + QStringLiteral("/a.rar"));
        QVERIFY(0 <= rig.runProcessing(ExtractArchiveEvent(QStringLiteral("tabB"), QStringLiteral("srvB"), root + QStringLiteral("/a.rar"), dest, false)));
        QCOMPARE(rig.state().errorMessage.value_or(QString()),
                 QStringLiteral("Extraction failed: Unsupported archive format: .rar"));
        QVERIFY(!rig.state().isProcessing);

        // A failing command is the handler's failure.
        QVERIFY(0 <= rig.runProcessing(CompressToZipEvent(QStringLiteral("tabA"), srv, {root + QStringLiteral("/missing")}, false)));
        // The previous error began with "Extraction failed", so this prefix can only come from the
        // zip just tried.
        QVERIFY(rig.state().errorMessage->startsWith(QStringLiteral("Compression failed: ")));
    }

    // A controller closed and gone during the pause before a zip: the handler
    // wakes up and touches nothing of it (the sanitizer would tell).
    void closedDuringThePause()
    {
        Rig rig;
        const QString root = dir(QStringLiteral("closing"));
        writeFile(root + QStringLiteral("/f"));
        // Two handlers are started, one local and one for a server, so that both kinds are under
        // way when the bloc goes.
        rig.bloc->add(CompressToZipEvent(kLocal, kLocal, {root + QStringLiteral("/f")}, true));
        rig.bloc->add(ExtractArchiveEvent(QStringLiteral("tabA"), QStringLiteral("srvA"), root + QStringLiteral("/x.zip"), root, false));
        QVERIFY(QTest::qWaitFor([&] { return rig.state().isProcessing; }));
        rig.bloc->close();
        // Destroys the bloc while its handlers are suspended. From here on rig.state() must not be
        // called, as it reads through this pointer.
        rig.bloc.reset();
        // Gives the pauses time to run out, so the handlers wake up after the bloc is gone. The
        // missing archive then shows that the local zip did not go on.
        QTest::qWait(500);
        QVERIFY(!QFile::exists(root + QStringLiteral("/f.zip")));
    }

    // On the local disk: zip of a folder and of several entries, extraction of
    // the result next to it.
    void localZipAndUnzip()
    {
        Rig rig;
        const QString root = dir(QStringLiteral("lz"));
        writeFile(root + QStringLiteral("/-docs/it's a.txt"), "q");
        writeFile(root + QStringLiteral("/-top"), "t");

        QVERIFY(0 <= rig.runProcessing(CompressToZipEvent(kLocal, kLocal, {root + QStringLiteral("/-docs/")}, true)));
        QVERIFY2(!rig.state().errorMessage, qPrintable(rig.state().errorMessage.value_or(QString())));
        QVERIFY(QFile::exists(root + QStringLiteral("/-docs.zip")));

        QVERIFY(0 <= rig.runProcessing(ExtractArchiveEvent(kLocal, kLocal, root + QStringLiteral("/-docs.zip"), root + QStringLiteral("/out"), true)));
        QVERIFY2(!rig.state().errorMessage, qPrintable(rig.state().errorMessage.value_or(QString())));
        // "-docs" appears twice on purpose: the outer folder is named after the archive, the inner
        // one is the folder stored in it.
        QCOMPARE(tree(root + QStringLiteral("/out/-docs")), (QStringList{QStringLiteral("-docs/"), QStringLiteral("-docs/it's a.txt")}));

        writeFile(root + QStringLiteral("/bad.zip"), "not a zip");
        // Broken content under a valid extension gets past the format check and fails in the
        // extraction itself. No refresh is asked for, so the rise is 0.
        QCOMPARE(rig.runProcessing(ExtractArchiveEvent(kLocal, kLocal, root + QStringLiteral("/bad.zip"), root + QStringLiteral("/out"), true)), 0);
        QVERIFY(rig.state().errorMessage->startsWith(QStringLiteral("Extraction failed: ")));
    }
};

// The guiless main provides a QCoreApplication, so the timers and waits have an event loop and no
// display is needed.
QTEST_GUILESS_MAIN(TestFileOps)
#include "tst_file_ops.moc"
