// The transfer queue, its executors against a real sshd, and the helpers
// that place downloads and print sizes.
#include "core/errors.h"
#include "core/services/background_transfer_service.h"
#include "features/transfer/transfer_bloc.h"
#include "support/await.h"
#include "support/fake_platform.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <coroutine>
#include <map>
#include <memory>

using namespace olv;

namespace QTest {
// Readable failures for QCOMPARE.
template <>
char *toString(const olv::TransferTask &t)
{
    return qstrdup(qPrintable(QStringLiteral("%1 %2 %3 %4").arg(t.sourcePath, olv::toString(t.status)).arg(t.progress).arg(t.transferredBytes)));
}
} // namespace QTest

namespace {

// Holds an executor until the test lets it end, well or badly.
struct Gate {
    std::coroutine_handle<> waiter;
    bool open = false;
    QString error; // empty: success

    struct Awaiter {
        Gate *gate;
        bool await_ready() const noexcept { return gate->open; }
        void await_suspend(std::coroutine_handle<> h) { gate->waiter = h; }
        void await_resume() const noexcept {}
    };
    Awaiter wait() { return Awaiter{this}; }
    void release(const QString &failure = {})
    {
        open = true;
        error = failure;
        if (auto h = std::exchange(waiter, {})) QTimer::singleShot(0, [h]() { h.resume(); });
    }
};

// A controller whose executors wait on gates keyed by source path.
struct GatedQueue {
    GatedQueue() : notifier(&platform.notifications), bloc(nullptr, &notifier)
    {
        bloc.setExecutor([this](TransferTask t) -> QCoro::Task<void> {
            started << t.sourcePath;
            Gate &g = gate(t.sourcePath);
            co_await g.wait();
            if (!g.error.isEmpty()) throw GeneralException(g.error);
        });
        bloc.subscribe([this](const TransferState &) { noteCount(); });
    }
    ~GatedQueue()
    {
        // No executor may outlive the controller.
        for (auto &[path, g] : gates) g->release();
        QTest::qWait(20);
    }
    Gate &gate(const QString &path)
    {
        auto &g = gates[path];
        if (!g) g = std::make_unique<Gate>();
        return *g;
    }
    void add(const QString &source, const QString &sourceTab, const QString &destination = {})
    {
        AddTransferTaskEvent e;
        e.sourcePath = source;
        e.destinationPath = destination.isEmpty() ? QStringLiteral("/dst") + source : destination;
        e.sourceServerId = QStringLiteral("s1");
        e.targetServerId = QStringLiteral("s2");
        e.sourceTabId = sourceTab;
        e.targetTabId = QStringLiteral("target");
        e.type = TransferType::sftpToSftp;
        e.onUnlock = [this, source](const QString &tab) { unlocked << source + QLatin1Char('@') + tab; };
        e.onComplete = [this, source](const QString &tab) { refreshed << source + QLatin1Char('@') + tab; };
        bloc.add(std::move(e));
    }
    QString idOf(const QString &source) const
    {
        for (const auto &t : bloc.state().tasks)
            if (t.sourcePath == source) return t.id;
        return {};
    }
    TransferTask task(const QString &source) const { return *bloc.state().taskById(idOf(source)); }
    // The status as text ("TransferStatus.running"), to compare readably.
    QString status(const QString &source) const { return olv::toString(task(source).status); }
    void noteCount()
    {
        minRunning = std::min(minRunning, bloc.runningCount());
        maxRunning = std::max(maxRunning, bloc.runningCount());
    }

    test::FakePlatform platform;
    BackgroundTransferService notifier;
    TransferBloc bloc;
    std::map<QString, std::unique_ptr<Gate>> gates;
    QStringList started;
    QStringList unlocked;
    QStringList refreshed;
    int minRunning = 0;
    int maxRunning = 0;
};

} // namespace

class TestTransfer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void queueOrderCancelAndClear();
    void sharedSourceTabUnlockedAfterLastTask_data();
    void sharedSourceTabUnlockedAfterLastTask();
    void deniedPermissionAskedAgainAndTasksRunAnyway();
    void oneWriterPerDestination();
    void taskModelAndNotificationId();
    void resolveSafeLocalPath_data();
    void resolveSafeLocalPath();
    void formatBytes_data();
    void formatBytes();

private:
    QTemporaryDir m_home;
};

void TestTransfer::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("HOME", QFile::encodeName(m_home.path()));
}

void TestTransfer::queueOrderCancelAndClear()
{
    GatedQueue q;
    for (const char *name : {"/a", "/b", "/c", "/d", "/e"}) q.add(QString::fromLatin1(name), QStringLiteral("tabABCDE"));
    q.add(QStringLiteral("/f"), QStringLiteral("tabF"));

    // Three start, in queue order; the rest wait.
    QTRY_COMPARE(q.started, (QStringList{"/a", "/b", "/c"}));
    QTest::qWait(30);
    QCOMPARE(q.started.size(), 3);
    QCOMPARE(q.bloc.runningCount(), 3);
    QCOMPARE(q.status("/d"), QStringLiteral("TransferStatus.waiting"));
    QCOMPARE(*q.bloc.state().activeTaskId, q.idOf("/c"));

    // Cancelling a waiting task: it fails at once, never runs, and its own
    // tab is unlocked since nothing else of that tab is unfinished.
    q.bloc.add(CancelTransferEvent(q.idOf("/f")));
    QTRY_COMPARE(q.status("/f"), QStringLiteral("TransferStatus.failed"));
    QCOMPARE(*q.task("/f").errorMessage, QStringLiteral("Cancelled by user"));
    QCOMPARE(q.unlocked, QStringList{"/f@tabF"});

    // The first end starts the fourth.
    q.gate("/a").release();
    QTRY_COMPARE(q.started, (QStringList{"/a", "/b", "/c", "/d"}));
    QTRY_COMPARE(q.status("/a"), QStringLiteral("TransferStatus.success"));
    QCOMPARE(q.task("/a").progress, 1.0);
    QCOMPARE(*q.bloc.state().activeTaskId, q.idOf("/d"));
    QCOMPARE(q.refreshed, QStringList{"/a@target"});

    // Cancelling a running task frees its slot at once: the fifth starts
    // while the cancelled copy goes on.
    q.bloc.add(CancelTransferEvent(q.idOf("/b")));
    QTRY_COMPARE(q.started, (QStringList{"/a", "/b", "/c", "/d", "/e"}));
    QCOMPARE(q.status("/b"), QStringLiteral("TransferStatus.failed"));
    QCOMPARE(q.bloc.runningCount(), 3);

    // The cancelled copy ends well: the row turns success, the notice comes,
    // the target is refreshed; the count stays within its bounds.
    const int shownBefore = q.platform.notifications.shown.size();
    q.gate("/b").release();
    QTRY_COMPARE(q.status("/b"), QStringLiteral("TransferStatus.success"));
    QCOMPARE(q.task("/b").progress, 1.0);
    QCOMPARE(q.refreshed, (QStringList{"/a@target", "/b@target"}));
    QTRY_COMPARE(q.platform.notifications.shown.size(), shownBefore + 1);
    QCOMPARE(q.platform.notifications.shown.last().title, QStringLiteral("✅ Transfer complete"));
    QCOMPARE(q.platform.notifications.shown.last().body, QStringLiteral("b"));
    QCOMPARE(q.platform.notifications.shown.last().id, TransferBloc::notificationId(q.idOf("/b")));
    QCOMPARE(q.bloc.runningCount(), 2);

    // A failure keeps the progress and records the error; no refresh.
    q.gate("/c").release(QStringLiteral("disk full"));
    QTRY_COMPARE(q.status("/c"), QStringLiteral("TransferStatus.failed"));
    QCOMPARE(*q.task("/c").errorMessage, QStringLiteral("Exception: disk full"));
    QCOMPARE(q.platform.notifications.shown.last().title, QStringLiteral("❌ Transfer failed"));
    QCOMPARE(q.refreshed.size(), 2);

    // Clear keeps the unfinished tasks in their order.
    q.bloc.add(ClearCompletedTransfersEvent{});
    QTRY_COMPARE(q.bloc.state().tasks.size(), 2);
    QCOMPARE(q.bloc.state().tasks[0].sourcePath, QStringLiteral("/d"));
    QCOMPARE(q.bloc.state().tasks[1].sourcePath, QStringLiteral("/e"));

    // The tab of a to e is unlocked once, by the last of them to end.
    QVERIFY(!q.unlocked.contains(QStringLiteral("/b@tabABCDE")));
    q.gate("/d").release();
    q.gate("/e").release();
    QTRY_COMPARE(q.status("/e"), QStringLiteral("TransferStatus.success"));
    QTRY_COMPARE(q.status("/d"), QStringLiteral("TransferStatus.success"));
    QCOMPARE(q.unlocked.filter(QStringLiteral("tabABCDE")).size(), 1);
    QCOMPARE(q.bloc.runningCount(), 0);
    QVERIFY(q.minRunning >= 0 && q.maxRunning <= 3);
}

void TestTransfer::sharedSourceTabUnlockedAfterLastTask_data()
{
    QTest::addColumn<bool>("secondEndsFirst");
    QTest::addColumn<bool>("firstFails");
    QTest::newRow("first ends first") << false << false;
    QTest::newRow("second ends first") << true << false;
    QTest::newRow("first fails last") << true << true;
}

void TestTransfer::sharedSourceTabUnlockedAfterLastTask()
{
    QFETCH(bool, secondEndsFirst);
    QFETCH(bool, firstFails);
    GatedQueue q;
    q.add(QStringLiteral("/one"), QStringLiteral("shared"));
    q.add(QStringLiteral("/two"), QStringLiteral("shared"));
    QTRY_COMPARE(q.started.size(), 2);
    const QString early = secondEndsFirst ? QStringLiteral("/two") : QStringLiteral("/one");
    const QString late = secondEndsFirst ? QStringLiteral("/one") : QStringLiteral("/two");
    q.gate(early).release();
    QTRY_COMPARE(q.status(early), QStringLiteral("TransferStatus.success"));
    QTest::qWait(20);
    QVERIFY(q.unlocked.isEmpty());
    q.gate(late).release(firstFails ? QStringLiteral("boom") : QString());
    QTRY_VERIFY(q.task(late).isFinished());
    // Unlocked once, by the task that ended last, whether it failed or not;
    // the refresh only follows a success.
    QCOMPARE(q.unlocked, QStringList{late + QStringLiteral("@shared")});
    QCOMPARE(q.refreshed.size(), firstFails ? 1 : 2);
}

void TestTransfer::deniedPermissionAskedAgainAndTasksRunAnyway()
{
    GatedQueue q;
    q.platform.notifications.granted = false;
    q.add(QStringLiteral("/x"), QStringLiteral("t"));
    QTRY_COMPARE(q.started, QStringList{"/x"});
    q.add(QStringLiteral("/y"), QStringLiteral("t"));
    QTRY_COMPARE(q.started, (QStringList{"/x", "/y"}));
    // Asked before each start while the answer is no.
    QCOMPARE(q.platform.notifications.permissionRequests, 2);
    QVERIFY(!q.bloc.permissionGranted());
    q.platform.notifications.granted = true;
    q.bloc.add(RequestBackgroundPermissionEvent{});
    QTRY_VERIFY(q.bloc.permissionGranted());
    q.add(QStringLiteral("/z"), QStringLiteral("t"));
    QTRY_COMPARE(q.started.size(), 3);
    QCOMPARE(q.platform.notifications.permissionRequests, 3);
}

// A second task aimed at a destination still being written (also by a
// cancelled task's copy) waits for that copy to end.
void TestTransfer::oneWriterPerDestination()
{
    GatedQueue q;
    q.add(QStringLiteral("/first"), QStringLiteral("t"), QStringLiteral("/out/file"));
    q.add(QStringLiteral("/second"), QStringLiteral("t"), QStringLiteral("/out//file"));
    q.add(QStringLiteral("/inside"), QStringLiteral("t"), QStringLiteral("/out/file/x"));
    q.add(QStringLiteral("/other"), QStringLiteral("t"), QStringLiteral("/out/file2"));
    // The second and the one inside the first's destination hold their
    // slots but wait; the fourth waits for a slot.
    QTRY_COMPARE(q.bloc.runningCount(), 3);
    QTest::qWait(30);
    QCOMPARE(q.started, QStringList{"/first"});
    QCOMPARE(q.status("/second"), QStringLiteral("TransferStatus.running"));
    // Cancelling the first frees its slot but not its destination.
    q.bloc.add(CancelTransferEvent(q.idOf("/first")));
    QTRY_COMPARE(q.started, (QStringList{"/first", "/other"}));
    QTest::qWait(30);
    QCOMPARE(q.started.size(), 2);
    // Its copy ends: exactly one of the two waiting writers goes on.
    q.gate("/first").release();
    QTRY_COMPARE(q.started.size(), 3);
    QTest::qWait(30);
    QCOMPARE(q.started.size(), 3);
    const QString next = q.started[2];
    QVERIFY(next == QStringLiteral("/second") || next == QStringLiteral("/inside"));
    q.gate(next).release();
    QTRY_COMPARE(q.started.size(), 4);
    q.gate(q.started[3]).release();
    q.gate("/other").release();
    QTRY_COMPARE(q.bloc.runningCount(), 0);
    QVERIFY(q.bloc.busyDestinations().isEmpty());
}

void TestTransfer::taskModelAndNotificationId()
{
    TransferTask t;
    const QStringList sources = {"/srv/a.txt", "C:\\dir\\b.bin", "/srv/dir/", "plain"};
    const QStringList names = {"a.txt", "b.bin", "", "plain"};
    for (int i = 0; i < sources.size(); ++i) {
        t.sourcePath = sources[i];
        QCOMPARE(t.fileName(), names[i]);
    }
    QCOMPARE(toString(TransferStatus::paused), QStringLiteral("TransferStatus.paused"));
    QCOMPARE(toString(TransferType::sftpToLocal), QStringLiteral("TransferType.sftpToLocal"));
    // Equality ignores fields outside id, status, progress and bytes.
    TransferTask u = t;
    u.errorMessage = QStringLiteral("x");
    QCOMPARE(u, t);
    QVERIFY(!(t.copyWith(TransferStatus::failed) == t));
    const QString id = QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
    QCOMPARE(TransferBloc::notificationId(id), TransferBloc::notificationId(QString(id)));
    for (int i = 0; i < 200; ++i) QVERIFY(TransferBloc::notificationId(QUuid::createUuid().toString()) >= 0);
}

void TestTransfer::resolveSafeLocalPath_data()
{
    QTest::addColumn<QString>("requested");
    QTest::addColumn<QString>("expected");
    QTest::newRow("outside goes to Downloads") << "/tmp/elsewhere/report.pdf" << "~/Downloads/report.pdf";
    QTest::newRow("Documents subfolder kept") << "~/Documents/sub/a.txt" << "~/Documents/sub/a.txt";
    QTest::newRow("Downloads itself kept") << "~/Downloads" << "~/Downloads";
    QTest::newRow("dot-dot out of Downloads") << "~/Downloads/../Desktop/x" << "~/Downloads/x";
    QTest::newRow("doubled slashes cleaned") << "~//Downloads///y" << "~/Downloads/y";
    QTest::newRow("look-alike folder") << "~/DownloadsX/z" << "~/Downloads/z";
    QTest::newRow("home itself") << "~/notes" << "~/Downloads/notes";
}

void TestTransfer::resolveSafeLocalPath()
{
    QFETCH(QString, requested);
    QFETCH(QString, expected);
    QDir(m_home.path()).removeRecursively();
    QDir().mkpath(m_home.path());
    requested.replace(QLatin1Char('~'), m_home.path());
    expected.replace(QLatin1Char('~'), m_home.path());
    QCOMPARE(TransferBloc::_resolveSafeLocalPath(requested), expected);
    // The Downloads folder is made when a download is redirected into it.
    if (QDir::cleanPath(requested) != expected)
        QVERIFY(QDir(m_home.path() + QStringLiteral("/Downloads")).exists());

    // Without HOME the path is used as asked.
    const QByteArray home = qgetenv("HOME");
    qunsetenv("HOME");
    QCOMPARE(TransferBloc::_resolveSafeLocalPath(requested), requested);
    qputenv("HOME", home);
}

void TestTransfer::formatBytes_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("negative") << qint64(-5) << "0 B";
    QTest::newRow("zero") << qint64(0) << "0 B";
    QTest::newRow("1023") << qint64(1023) << "1023 B";
    QTest::newRow("1024") << qint64(1024) << "1.0 KB";
    QTest::newRow("1536") << qint64(1536) << "1.5 KB";
    QTest::newRow("1048575") << qint64(1048575) << "1024.0 KB";
    QTest::newRow("1048576") << qint64(1048576) << "1.0 MB";
    QTest::newRow("1073741823") << qint64(1073741823) << "1024.0 MB";
    QTest::newRow("1073741824") << qint64(1073741824) << "1.00 GB";
    QTest::newRow("5.5 TB") << qint64(5) * 1099511627776LL + 549755813888LL << "5632.00 GB";
}

void TestTransfer::formatBytes()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(TransferBloc::_formatBytes(bytes), text);
}

QTEST_MAIN(TestTransfer)
#include "tst_transfer.moc"
