// The transfer queue, its executors against a real sshd, and the helpers
// that place downloads and print sizes.
#include "core/errors.h"
#include "core/models/server_connection.h"
#include "core/services/background_transfer_service.h"
#include "core/ssh/sftp_service.h"
#include "core/ssh/ssh_client_service.h"
#include "features/transfer/transfer_bloc.h"
#include "support/await.h"
#include "support/fake_platform.h"
#include "support/local_files.h"
#include "support/sshd_fixture.h"
#include "support/tcp_relay.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <coroutine>
#include <map>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

using namespace olv;

namespace QTest {
// Readable failures for QCOMPARE.
template <>
char *toString(const olv::TransferTask &t)
{
    // QtTest frees the returned text with delete[], so it has to be a fresh heap copy; qstrdup
    // makes one with new[].
    return qstrdup(qPrintable(QStringLiteral("%1 %2 %3 %4").arg(t.sourcePath, olv::toString(t.status)).arg(t.progress).arg(t.transferredBytes)));
}
} // namespace QTest

namespace {

// Holds an executor until the test lets it end, well or badly.
struct Gate {
    // Null until an executor suspends here. There is room for one handle, so a gate serves one
    // waiting coroutine at a time.
    std::coroutine_handle<> waiter;
    // Stays true after the first release, so a coroutine that reaches the gate later does not
    // suspend at all.
    bool open = false;
    QString error; // empty: success

    struct Awaiter {
        Gate *gate;
        bool await_ready() const noexcept { return gate->open; }
        void await_suspend(std::coroutine_handle<> h) { gate->waiter = h; }
        void await_resume() const noexcept {}
    };
    Awaiter wait() { return Awaiter{this}; }
    // Sets the result before the wake-up, so the coroutine finds it when it resumes. The exchange
    // empties the waiter, which keeps a second release from resuming the same handle twice.
    // Resuming through a zero timer runs the executor from the event loop, not inside the caller's
    // stack. With no waiter yet, just the open flag counts.
    void release(const QString &failure = {})
    {
        open = true;
        error = failure;
        if (auto h = std::exchange(waiter, {})) QTimer::singleShot(0, [h]() { h.resume(); });
    }
};

// A controller whose executors wait on gates keyed by source path.
struct GatedQueue {
    // The SFTP service is null here, so the gated executor set below has to be in place before any
    // task is added.
    GatedQueue() : notifier(&platform.notifications), bloc(nullptr, &notifier)
    {
        // The task is taken by value so the coroutine frame owns a copy that lasts across the
        // suspension. The path goes into started before the wait, so that list tells which
        // executors were entered, not which have ended.
        bloc.setExecutor([this](TransferTask t) -> QCoro::Task<void> {
            started << t.sourcePath;
            Gate &g = gate(t.sourcePath);
            co_await g.wait();
            // The failure is thrown only after the gate opens, so it reaches the controller as an
            // ordinary executor error. A release with "disk full" ends up as the task message
            // "Exception: disk full".
            if (!g.error.isEmpty()) throw GeneralException(g.error);
        });
        bloc.subscribe([this](const TransferState &) { noteCount(); });
    }
    ~GatedQueue()
    {
        // No executor may outlive the controller.
        for (auto &[path, g] : gates) g->release();
        // release() only queues the resumption. The event loop has to turn here, in the destructor
        // body, while the members the coroutines touch still exist.
        QTest::qWait(20);
    }
    // Made on first use by whichever side comes first, test or executor, so a test may release a
    // gate before its task has started. The executor keeps a reference across its suspension; that
    // holds because entries are not erased and each Gate has its own heap address.
    Gate &gate(const QString &path)
    {
        auto &g = gates[path];
        if (!g) g = std::make_unique<Gate>();
        return *g;
    }
    // Without a destination the task gets one of its own: "/a" goes to "/dst/a". Tasks with
    // different sources then do not wait on each other's destination, and a test has to pass a
    // path on purpose to make them collide.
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
        // Recorded as "source@tab", for example "/f@tabF" for an unlock of the source tab and
        // "/a@target" for a refresh of the target tab. The text shows both which task made the
        // call and which tab it named.
        e.onUnlock = [this, source](const QString &tab) { unlocked << source + QLatin1Char('@') + tab; };
        e.onComplete = [this, source](const QString &tab) { refreshed << source + QLatin1Char('@') + tab; };
        bloc.add(std::move(e));
    }
    // Gives the first task with this source path, or an empty id if there is none, so sources
    // within one test should differ.
    QString idOf(const QString &source) const
    {
        for (const auto &t : bloc.state().tasks)
            if (t.sourcePath == source) return t.id;
        return {};
    }
    // The lookup is dereferenced unchecked: the task has to be in the published list already, and
    // not yet cleared. Tests first wait for something that proves it was queued.
    TransferTask task(const QString &source) const { return *bloc.state().taskById(idOf(source)); }
    // The status as text ("TransferStatus.running"), to compare readably.
    QString status(const QString &source) const { return olv::toString(task(source).status); }
    // Runs on published states and keeps the extremes. A slot freed twice would push the minimum
    // below its start of 0, and one start too many would push the maximum past 3.
    void noteCount()
    {
        minRunning = std::min(minRunning, bloc.runningCount());
        maxRunning = std::max(maxRunning, bloc.runningCount());
    }

    // The declaration order matters. The notifier points into platform and the controller points
    // at the notifier, so they are built in this order and destroyed in reverse.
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

// QtTest runs the private slots in the order declared here, with initTestCase first and
// cleanupTestCase last. A slot ending in _data fills the table for the slot of the same name, and
// init and cleanup run around each row of that table. The queue tests build their own GatedQueue;
// the others share the sshd session and get a new controller per row.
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
    void taskListSharesWhatDidNotChange();
    void resolveSafeLocalPath_data();
    void resolveSafeLocalPath();
    void formatBytes_data();
    void formatBytes();

    void init();
    void cleanup();
    void cleanupTestCase();
    void downloads_data();
    void downloads();
    void uploads_data();
    void uploads();
    void serverToServer_data();
    void serverToServer();
    void failedOverwriteKeepsOriginal_data();
    void failedOverwriteKeepsOriginal();
    void retryOfFailedFolderCopiesAgain();
    void twoTasksToOneDestinationGiveOneWholeFile();
    void cancelStopsARunningCopy_data();
    void cancelStopsARunningCopy();
    void treesWithLinksAndRawNames_data();
    void longNamesReplaced_data();
    void longNamesReplaced();
    void treesWithLinksAndRawNames();

private:
    ServerConnection connection(const QString &id, int port) const;
    // Queues one task on the controller and waits until it has ended.
    TransferTask run(TransferType type, const QString &source, const QString &destination, bool isDirectory,
                     const QString &server = QStringLiteral("srv"));
    QString remote(const QString &relative) const { return m_remote.filePath(relative); }
    QString local(const QString &relative) const { return m_local.filePath(relative); }

    // Serves as HOME for the whole run, so downloads land in here and not in the real home folder.
    QTemporaryDir m_home;
    QTemporaryDir m_state;
    QTemporaryDir m_remote; // the server's side (the same machine and user)
    QTemporaryDir m_local;  // the local side of uploads
    test::SshdFixture m_sshd;
    test::FakePlatform m_platform;
    // These four are declared after what they point to: the SFTP service uses the SSH client, the
    // notifier uses m_platform, and the controller uses both services. Destruction in reverse
    // takes the controller down first.
    std::unique_ptr<SshClientService> m_ssh;
    std::unique_ptr<SftpService> m_sftp;
    std::unique_ptr<BackgroundTransferService> m_notifier;
    std::unique_ptr<TransferBloc> m_bloc;
    // Empty when the session came up. Otherwise init() fails the tests that need the server with
    // this text, while the others still run.
    QString m_connectError;
};

namespace {

using test::randomBytes;

// Creates the parent folders and truncates an existing file. It returns false if the file cannot
// be opened or the write comes up short.
bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// A file that cannot be opened gives a marker text, not empty bytes; otherwise a missing file
// would compare equal to an expected empty one.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every file below root as "relative path=size:checksum", and every folder as
// "relative path/", sorted: two trees with equal content list equally.
QStringList treeOf(const QString &root)
{
    QStringList out;
    // Hidden entries are included so that a stray dot file makes two trees differ. The iterator
    // does not descend through links to folders, so a looping link cannot trap it.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString rel = QDir(root).relativeFilePath(it.filePath());
        // isDir() follows links, so a link to a folder is listed like a folder and a link to a
        // file like the file itself. Tests that care about the difference have to check for links
        // separately.
        if (it.fileInfo().isDir())
            out << rel + QLatin1Char('/');
        else
            out << QStringLiteral("%1=%2:%3").arg(rel).arg(it.fileInfo().size()).arg(qHash(readFile(it.filePath())));
    }
    // The iterator promises no order, so two equal trees could otherwise give different lists.
    out.sort();
    return out;
}

// A tree with nested folders, an empty folder, an empty file and a file
// larger than one chunk.
void makeTree(const QString &root)
{
    // The files hold 10, 0, 3145745 and 4 bytes, 3145759 in all. downloads() and
    // retryOfFailedFolderCopiesAgain() expect exactly this sum as the transferred bytes, so a
    // change of size here has to be made there too.
    writeFile(root + QStringLiteral("/top.txt"), "top level\n");
    writeFile(root + QStringLiteral("/empty.bin"), {});
    writeFile(root + QStringLiteral("/sub/big.bin"), randomBytes(3 * 1024 * 1024 + 17, 7));
    writeFile(root + QStringLiteral("/sub/deeper/leaf.txt"), "leaf");
    // The folder has no file in it, so a copy that creates folders only on the way to a file would
    // lose it. treeOf() lists it as "sub/hollow/".
    QDir().mkpath(root + QStringLiteral("/sub/hollow"));
}

QStringList leftovers(const QString &folder)
{
    // Looks for temporary files directly in the folder, not below it. The Hidden flag lets names
    // that begin with a dot match as well.
    return QDir(folder).entryList({QStringLiteral("*.olv-*")}, QDir::Files | QDir::Hidden);
}

} // namespace

void TestTransfer::initTestCase()
{
    QVERIFY(m_home.isValid());
    // Set before a controller exists, since download destinations are resolved against HOME.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.error()));
    m_ssh = std::make_unique<SshClientService>(m_state.filePath(QStringLiteral("known_hosts")));
    QVERIFY(m_sshd.trustIn(m_ssh->knownHostsPath()));
    m_sftp = std::make_unique<SftpService>(m_ssh.get());
    // A failed connect is stored instead of failing here. A failure in initTestCase would make
    // QtTest skip the whole class, including the queue and formatting tests that need no session.
    try {
        test::await(m_ssh->connect(connection(QStringLiteral("srv"), m_sshd.port())));
    } catch (const std::exception &e) {
        m_connectError = errorText(e);
    }
}

void TestTransfer::cleanupTestCase()
{
    // The controller goes before the sessions it copies over. The client is still null if
    // initTestCase stopped at the sshd start, hence the check.
    m_bloc.reset();
    if (m_ssh) test::await(m_ssh->disconnectAll());
}

ServerConnection TestTransfer::connection(const QString &id, int port) const
{
    return m_sshd.record(id, {}, port);
}

void TestTransfer::init()
{
    const QByteArray name = QTest::currentTestFunction();
    // The tests that use m_bloc and the shared session. A new one has to be named here: otherwise
    // it gets no controller, and run() would go through a null pointer. currentTestFunction()
    // gives the name without the data row, so one entry covers all rows.
    static const QSet<QByteArray> online = {"downloads", "uploads", "serverToServer", "failedOverwriteKeepsOriginal",
                                            "retryOfFailedFolderCopiesAgain",
                                            "twoTasksToOneDestinationGiveOneWholeFile", "cancelStopsARunningCopy",
                                            "treesWithLinksAndRawNames", "longNamesReplaced"};
    if (!online.contains(name)) return;
    // A failure inside init() makes QtTest skip the test body, so the body can rely on a live
    // session and a controller.
    if (!m_connectError.isEmpty()) QFAIL(qPrintable(QStringLiteral("no session: ") + m_connectError));
    // The fake platform outlives the rows. Notices left from an earlier task would break the
    // checks that compare each notice with one task's id.
    m_platform.notifications.shown.clear();
    m_notifier = std::make_unique<BackgroundTransferService>(&m_platform.notifications);
    m_bloc = std::make_unique<TransferBloc>(m_sftp.get(), m_notifier.get());
    // The folder is removed and made again under the same path, so HOME stays valid and no file of
    // an earlier row is left.
    QDir(m_home.path()).removeRecursively();
    QDir().mkpath(m_home.path());
    for (auto *dir : {&m_remote, &m_local}) {
        QDir d(dir->path());
        for (const auto &e : d.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
            QFileInfo fi(d.filePath(e));
            // isDir() is also true for a link to a folder. Links are removed as links, so that the
            // clean-up does not reach through one and empty its target.
            if (fi.isDir() && !fi.isSymLink())
                QDir(fi.filePath()).removeRecursively();
            else
                QFile::remove(fi.filePath());
        }
    }
}

void TestTransfer::cleanup()
{
    // No controller was made for the tests that run without the server, or when init() failed, so
    // there is nothing to wait for.
    if (!m_bloc) return;
    // No executor may outlive its controller.
    QTRY_COMPARE_WITH_TIMEOUT(m_bloc->runningCount(), 0, 30000);
    // A running count of 0 is not enough: cancelling frees the slot at once while the copy may
    // still be unwinding. The destination is given back when that copy has ended, so this is the
    // check that lets the controller go.
    QTRY_VERIFY(m_bloc->busyDestinations().isEmpty());
    m_bloc.reset();
}

TransferTask TestTransfer::run(TransferType type, const QString &source, const QString &destination,
                               bool isDirectory, const QString &server)
{
    // The new task may reach the list only after the event loop has turned. A list that has grown
    // past this size proves it is there, and it is then the last entry, provided nothing else is
    // queued in the meantime.
    const qsizetype before = m_bloc->state().tasks.size();
    AddTransferTaskEvent e;
    e.sourcePath = source;
    e.destinationPath = destination;
    // The local side carries the id "__local__" in place of a server. An upload has it as source,
    // a download as target, and a copy between servers has the same server on both sides.
    e.sourceServerId = type == TransferType::localToSftp ? QStringLiteral("__local__") : server;
    e.targetServerId = type == TransferType::sftpToLocal ? QStringLiteral("__local__") : server;
    e.sourceTabId = QStringLiteral("from");
    e.targetTabId = QStringLiteral("to");
    e.type = type;
    e.isDirectory = isDirectory;
    m_bloc->add(std::move(e));
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000) {
        if (m_bloc->state().tasks.size() > before) {
            const TransferTask task = m_bloc->state().tasks.last();
            if (task.isFinished()) {
                QTest::qWait(10); // let the notices and callbacks run
                // Read again by id, because the states published during the short wait may have
                // replaced the copy taken above.
                return *m_bloc->state().taskById(task.id);
            }
        }
        // qWait runs the event loop, on which the copy itself makes progress. A plain sleep would
        // stall the transfer being waited for.
        QTest::qWait(2);
    }
    // Reached after 60 seconds. The empty task has the default status, waiting, so the status
    // comparison in the caller fails instead of passing by chance.
    return {};
}

// ---- executors against the real server ------------------------------------

void TestTransfer::downloads_data()
{
    QTest::addColumn<QString>("kind"); // file, empty, tree, overwrite
    QTest::addColumn<QString>("destination"); // "~" is HOME
    QTest::addColumn<QString>("landsAt");
    QTest::newRow("file into Documents") << "file" << "~/Documents/in/a.bin" << "~/Documents/in/a.bin";
    // The path lies outside Documents and Downloads of the home folder, so just its file name is
    // kept and joined to Downloads.
    QTest::newRow("file aimed elsewhere lands in Downloads") << "file" << "/tmp/elsewhere/a.bin" << "~/Downloads/a.bin";
    QTest::newRow("empty file") << "empty" << "~/Downloads/e.bin" << "~/Downloads/e.bin";
    QTest::newRow("folder tree") << "tree" << "~/Downloads/tree" << "~/Downloads/tree";
    QTest::newRow("existing file replaced, mode kept") << "overwrite" << "~/Downloads/a.bin" << "~/Downloads/a.bin";
}

void TestTransfer::downloads()
{
    QFETCH(QString, kind);
    QFETCH(QString, destination);
    QFETCH(QString, landsAt);
    destination.replace(QLatin1Char('~'), m_home.path());
    landsAt.replace(QLatin1Char('~'), m_home.path());
    // Five bytes more than 2 MiB, 2097157 in all, so the copy does not end on a round boundary and
    // a lost tail would show.
    const QByteArray content = kind == QLatin1String("empty") ? QByteArray() : randomBytes(2 * 1024 * 1024 + 5, 1);
    QString source = remote(QStringLiteral("a.bin"));
    if (kind == QLatin1String("tree")) {
        source = remote(QStringLiteral("tree"));
        makeTree(source);
    } else {
        QVERIFY(writeFile(source, content));
    }
    if (kind == QLatin1String("overwrite")) {
        QVERIFY(writeFile(landsAt, "old content that is shorter"));
        // Owner read and write plus group read, mode 0640, differs from the usual default for new
        // files. If the replacement came with a default mode, the check further down would notice.
        QFile::setPermissions(landsAt, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    }

    const TransferTask task = run(TransferType::sftpToLocal, source, destination, kind == QLatin1String("tree"));
    QCOMPARE(olv::toString(task.status), QStringLiteral("TransferStatus.success"));
    QCOMPARE(task.progress, 1.0);
    if (kind == QLatin1String("tree")) {
        QCOMPARE(treeOf(landsAt), treeOf(source));
        QCOMPARE(task.transferredBytes, qint64(3 * 1024 * 1024 + 17 + 10 + 4));
    } else {
        QCOMPARE(readFile(landsAt), content);
        QCOMPARE(task.transferredBytes, qint64(content.size()));
    }
    if (kind == QLatin1String("overwrite")) {
        // Qt keeps the permissions as hex digits. The mask drops the owner digit at 0x6000 and
        // leaves the digit for the current user, 0x0600, plus the group's 0x0040. The user running
        // the test owns the file, so this reads like the octal mode 0640.
        QCOMPARE(int(QFile::permissions(landsAt) & 0x0FFF), 0x0640);
        QVERIFY(leftovers(QFileInfo(landsAt).path()).isEmpty());
    }

    // Every notice of the task shares one id; the last is the completion.
    const auto &shown = m_platform.notifications.shown;
    QVERIFY(!shown.isEmpty());
    for (const auto &n : shown) QCOMPARE(n.id, TransferBloc::notificationId(task.id));
    QCOMPARE(shown.last().title, QStringLiteral("✅ Transfer complete"));
    if (kind == QLatin1String("empty")) {
        QCOMPARE(shown.size(), 1); // total 0: no progress notice
    } else {
        // Counted from the end: the last notice is the completion, and the one before it is the
        // progress notice that reached 100 %.
        QCOMPARE(shown[shown.size() - 2].progressPercent, std::optional<int>(100));
        QVERIFY(shown[shown.size() - 2].title.startsWith(QStringLiteral("Transferring ")));
    }
}

void TestTransfer::uploads_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expectedError"); // empty: success
    QTest::newRow("file") << "file" << "";
    QTest::newRow("empty file") << "empty" << "";
    QTest::newRow("folder tree") << "tree" << "";
    QTest::newRow("existing file replaced, mode kept") << "overwrite" << "";
    // The expected text is only a part of the task's message and is matched without regard to
    // case. An empty text in this column means that the upload has to succeed.
    QTest::newRow("folder onto an existing folder") << "existing folder" << "Failure";
    QTest::newRow("folder whose file vanished") << "vanished" << "No such file or directory";
    QTest::newRow("missing file with a long path") << "long missing" << "No such file or directory";
}

void TestTransfer::uploads()
{
    QFETCH(QString, kind);
    QFETCH(QString, expectedError);
    const bool tree = kind == QLatin1String("tree") || kind == QLatin1String("existing folder")
                      || kind == QLatin1String("vanished");
    const QString source = local(tree ? QStringLiteral("tree") : QStringLiteral("a.bin"));
    const QString destination = remote(tree ? QStringLiteral("up") : QStringLiteral("up.bin"));
    // The size is 9437187 bytes, three more than 9 MiB, so here too the end of the file falls off
    // a round boundary.
    const QByteArray content = kind == QLatin1String("empty") ? QByteArray() : randomBytes(9 * 1024 * 1024 + 3, 2);
    if (tree) {
        makeTree(source);
    } else {
        QVERIFY(writeFile(source, content));
    }
    if (kind == QLatin1String("overwrite")) {
        QVERIFY(writeFile(destination, "old"));
        QFile::setPermissions(destination, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    }
    // The folder inside is a marker. After the refused upload the destination has to list exactly
    // "keep/": nothing merged in and nothing removed.
    if (kind == QLatin1String("existing folder")) QVERIFY(QDir().mkpath(destination + QStringLiteral("/keep")));
    // A link whose target does not exist shows up in the folder but cannot be read, just like a
    // file deleted after the listing. The upload has to fail as a whole, and the destination
    // folder must not exist afterwards.
    if (kind == QLatin1String("vanished"))
        QVERIFY(QFile::link(local(QStringLiteral("tree/gone.txt")), local(QStringLiteral("tree/sub/link.txt"))));
    QString uploaded = source;
    // Two folder names of 200 characters each stay under the 255-byte limit for one name, so the
    // error is a missing file and not a name that is too long. Together they pass 400 characters,
    // more than the 360 the whole message may have.
    if (kind == QLatin1String("long missing"))
        uploaded = local(QString(200, QLatin1Char('d')) + QLatin1Char('/') + QString(200, QLatin1Char('e')) + "/gone.bin");

    const TransferTask task = run(TransferType::localToSftp, uploaded, destination, tree);
    if (!expectedError.isEmpty()) {
        QCOMPARE(olv::toString(task.status), QStringLiteral("TransferStatus.failed"));
        QVERIFY2(task.errorMessage->contains(expectedError, Qt::CaseInsensitive), qPrintable(*task.errorMessage));
        if (kind == QLatin1String("vanished")) QVERIFY(!QFileInfo::exists(destination));
        // A long local path loses its middle in the message, not its ends.
        if (kind == QLatin1String("long missing")) {
            QVERIFY2(task.errorMessage->size() < 360, qPrintable(*task.errorMessage));
            // U+2026 is the ellipsis put in place of the removed middle. The next two checks show
            // that both ends of the path survive: the temporary folder at the front, and the file
            // name followed by the reason.
            QVERIFY(task.errorMessage->contains(QChar(0x2026)));
            QVERIFY(task.errorMessage->contains(QStringLiteral("/gone.bin: ")));
            QVERIFY(task.errorMessage->contains(m_local.path()));
        }
        if (kind == QLatin1String("existing folder"))
            QCOMPARE(treeOf(destination), QStringList{QStringLiteral("keep/")});
        QCOMPARE(m_platform.notifications.shown.last().title, QStringLiteral("❌ Transfer failed"));
        return;
    }
    QCOMPARE(olv::toString(task.status), QStringLiteral("TransferStatus.success"));
    QCOMPARE(task.progress, 1.0);
    if (tree) {
        QCOMPARE(treeOf(destination), treeOf(source));
    } else {
        QCOMPARE(readFile(destination), content);
        QCOMPARE(task.transferredBytes, qint64(content.size()));
    }
    if (kind == QLatin1String("overwrite")) {
        // The mask keeps the nine bits for owner, group and others, and drops the extra bits Qt
        // reports for the current user. What has to remain is mode 0604, as set before the upload.
        QCOMPARE(QFileInfo(destination).permissions() & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        QVERIFY(leftovers(m_remote.path()).isEmpty());
    }
    for (const auto &n : m_platform.notifications.shown) QCOMPARE(n.id, TransferBloc::notificationId(task.id));
}

void TestTransfer::serverToServer_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expectedError");
    QTest::newRow("file") << "file" << "";
    QTest::newRow("file onto an existing file") << "overwrite" << "";
    QTest::newRow("folder tree") << "tree" << "";
    // The three rows from here on overlap with their own source. They have to be refused before
    // anything is written, since opening the destination for writing could destroy the data about
    // to be read.
    QTest::newRow("file onto itself") << "self" << "Source and destination are the same file";
    QTest::newRow("folder onto itself") << "self tree" << "Failure";
    QTest::newRow("folder into itself") << "into itself" << "Cannot copy a folder into itself";
}

void TestTransfer::serverToServer()
{
    QFETCH(QString, kind);
    QFETCH(QString, expectedError);
    const bool tree = kind.contains(QLatin1String("tree")) || kind == QLatin1String("into itself");
    const QString source = remote(tree ? QStringLiteral("src") : QStringLiteral("src.bin"));
    QString destination = remote(tree ? QStringLiteral("copy") : QStringLiteral("copy.bin"));
    // Covers both "self" and "self tree"; the "tree" test above has already picked the folder for
    // the second one.
    if (kind.startsWith(QLatin1String("self"))) destination = source;
    if (kind == QLatin1String("into itself")) destination = source + QStringLiteral("/sub/again");
    const QByteArray content = randomBytes(5 * 1024 * 1024 + 1, 3);
    if (tree)
        makeTree(source);
    else
        QVERIFY(writeFile(source, content));
    if (kind == QLatin1String("overwrite")) QVERIFY(writeFile(destination, "old"));
    // Taken over the whole server folder once the setup is complete. A partial copy or a temporary
    // file left anywhere in it would show up in the comparison after a refused copy.
    const QStringList sourceBefore = treeOf(m_remote.path());

    const TransferTask task = run(TransferType::sftpToSftp, source, destination, tree);
    if (!expectedError.isEmpty()) {
        QCOMPARE(olv::toString(task.status), QStringLiteral("TransferStatus.failed"));
        QVERIFY2(task.errorMessage->contains(expectedError, Qt::CaseInsensitive), qPrintable(*task.errorMessage));
        // The source is untouched and nothing was added.
        QCOMPARE(treeOf(m_remote.path()), sourceBefore);
        return;
    }
    QCOMPARE(olv::toString(task.status), QStringLiteral("TransferStatus.success"));
    if (tree)
        QCOMPARE(treeOf(destination), treeOf(source));
    else
        QCOMPARE(readFile(destination), content);
    // A copy must not behave like a move. For a folder, one deep file stands for the rest of the
    // source.
    QCOMPARE(readFile(tree ? source + QStringLiteral("/sub/deeper/leaf.txt") : source),
             tree ? QByteArray("leaf") : content);
    QVERIFY(leftovers(m_remote.path()).isEmpty());
}

// The connection is cut half-way through a copy onto an existing file: the
// original stays byte for byte.
void TestTransfer::failedOverwriteKeepsOriginal_data()
{
    QTest::addColumn<bool>("upload");
    QTest::newRow("upload") << true;
    QTest::newRow("download") << false;
}

void TestTransfer::failedOverwriteKeepsOriginal()
{
    QFETCH(bool, upload);
    // A second session runs through this relay, so cutting it leaves the shared "srv" session of
    // the other tests alive.
    test::TcpRelay relay(quint16(m_sshd.port()));
    QVERIFY(relay.listen());
    // The client connects to the relay's port and not to that of the sshd, so the host key has to
    // be known for this port too.
    QVERIFY(m_sshd.trustIn(m_ssh->knownHostsPath(), relay.port()));
    const QString id = QStringLiteral("cut");
    test::await(m_ssh->connect(connection(id, relay.port())));

    const QByteArray original = randomBytes(1024 * 1024, 4);
    // At 48 MiB the copy is still far from its end when the first progress is published, so the
    // cut falls in the middle.
    const QByteArray replacement = randomBytes(48 * 1024 * 1024, 5);
    const QString source = upload ? local(QStringLiteral("new.bin")) : remote(QStringLiteral("new.bin"));
    const QString destination = upload ? remote(QStringLiteral("keep.bin"))
                                       : m_home.path() + QStringLiteral("/Downloads/keep.bin");
    QVERIFY(writeFile(source, replacement));
    QVERIFY(writeFile(destination, original));

    // Cut the link as soon as the first bytes have gone through.
    m_bloc->subscribe([&](const TransferState &s) {
        // Later states carry transferred bytes as well; the check for open connections keeps the
        // relay from being cut again.
        if (!s.tasks.isEmpty() && s.tasks.last().transferredBytes > 0 && relay.openCount() > 0) relay.cut();
    });
    const TransferTask task =
        run(upload ? TransferType::localToSftp : TransferType::sftpToLocal, source, destination, false, id);
    QCOMPARE(olv::toString(task.status), QStringLiteral("TransferStatus.failed"));
    // Both bounds are needed. Zero bytes would mean the copy failed before it began, and the full
    // size would mean the cut came too late; in either case the comparison below would prove
    // nothing.
    QVERIFY(task.transferredBytes > 0 && task.transferredBytes < replacement.size());
    QCOMPARE(readFile(destination), original);
    // Locally the partial file is gone; on the server it cannot be removed
    // over the dead link.
    if (!upload) QVERIFY(leftovers(QFileInfo(destination).path()).isEmpty());
    // The next row connects again under the same id, so the dead session is taken out first.
    test::await(m_ssh->disconnect(id));
}

void TestTransfer::retryOfFailedFolderCopiesAgain()
{
    const QString source = local(QStringLiteral("tree"));
    const QString destination = remote(QStringLiteral("up"));
    makeTree(source);
    // The destination folder exists already, which makes the first upload fail. Removing it
    // further down takes the cause away, so that the retry can succeed.
    QVERIFY(QDir().mkpath(destination));
    TransferTask task = run(TransferType::localToSftp, source, destination, true);
    QCOMPARE(olv::toString(task.status), QStringLiteral("TransferStatus.failed"));

    QVERIFY(QDir(destination).removeRecursively());
    QList<TransferTask> seen;
    // Subscribed after the first run has ended, so the first state collected belongs to the retry.
    m_bloc->subscribe([&](const TransferState &s) { seen << *s.taskById(task.id); });
    m_bloc->add(RetryFailedTransferEvent(task.id));
    // The failed task still counts as finished until the retry event is handled. Waiting for a new
    // state first keeps the next line from passing on the old result.
    QTRY_VERIFY(!seen.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(m_bloc->state().taskById(task.id)->isFinished(), 30000);
    task = *m_bloc->state().taskById(task.id);
    QVERIFY2(task.status == TransferStatus::success, qPrintable(task.errorMessage.value_or(QString())));
    // The retry has to carry the folder flag over from the first attempt, or the tree would be
    // copied as if it were one file.
    QVERIFY(task.isDirectory);
    QCOMPARE(treeOf(destination), treeOf(source));
    // It started again from nothing.
    QCOMPARE(olv::toString(seen.first().status), QStringLiteral("TransferStatus.waiting"));
    QCOMPARE(seen.first().progress, 0.0);
    QCOMPARE(seen.first().transferredBytes, qint64(0));
    QCOMPARE(task.transferredBytes, qint64(3 * 1024 * 1024 + 17 + 10 + 4));
}

// Two uploads aimed at one file, queued together: the second waits for the
// first, so the result is the whole of the second, not a mix.
void TestTransfer::twoTasksToOneDestinationGiveOneWholeFile()
{
    // The larger file goes first on purpose. If both ran side by side, the small one would end
    // first and the big one would finish over it, which the last comparison would catch.
    const QByteArray big = randomBytes(24 * 1024 * 1024, 8);
    const QByteArray small = randomBytes(3 * 1024 * 1024, 9);
    QVERIFY(writeFile(local(QStringLiteral("big.bin")), big));
    QVERIFY(writeFile(local(QStringLiteral("small.bin")), small));
    const QString destination = remote(QStringLiteral("one.bin"));
    // run() is no use here: it returns only when its task has ended, and both tasks have to be in
    // the queue at the same time.
    auto add = [&](const QString &source) {
        AddTransferTaskEvent e;
        e.sourcePath = source;
        e.destinationPath = destination;
        e.sourceServerId = QStringLiteral("__local__");
        e.targetServerId = QStringLiteral("srv");
        e.type = TransferType::localToSftp;
        m_bloc->add(std::move(e));
    };
    add(local(QStringLiteral("big.bin")));
    add(local(QStringLiteral("small.bin")));
    // Both tasks have to be listed before the next line indexes them.
    QTRY_COMPARE(m_bloc->state().tasks.size(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(m_bloc->state().tasks[0].isFinished() && m_bloc->state().tasks[1].isFinished(), 30000);
    for (const auto &t : m_bloc->state().tasks)
        QVERIFY2(t.status == TransferStatus::success, qPrintable(t.errorMessage.value_or(QString())));
    QCOMPARE(readFile(destination), small);
    QVERIFY(leftovers(m_remote.path()).isEmpty());
}

void TestTransfer::cancelStopsARunningCopy_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("upload over an existing file") << int(TransferType::localToSftp);
    QTest::newRow("download over an existing file") << int(TransferType::sftpToLocal);
    QTest::newRow("server to server over an existing file") << int(TransferType::sftpToSftp);
}

// A copy stalled on a silent server stops at once when cancelled: the task
// stays cancelled, the original is intact, the temporary file goes, slot and
// destination are free, and Retry copies again from zero.
void TestTransfer::cancelStopsARunningCopy()
{
    QFETCH(int, type);
    const auto kind = TransferType(type);
    test::TcpRelay relay(quint16(m_sshd.port()));
    QVERIFY(relay.listen());
    QVERIFY(m_sshd.trustIn(m_ssh->knownHostsPath(), relay.port()));
    const QString slow = QStringLiteral("slow");
    test::await(m_ssh->connect(connection(slow, relay.port())));
    // Runs on an early return from a failed check too. It is declared after the relay, so the
    // session is closed before the relay goes away.
    const auto disconnect = qScopeGuard([&] { test::await(m_ssh->disconnect(slow)); });

    const QByteArray content = randomBytes(48 * 1024 * 1024, 11);
    const QByteArray original = "the user's own file";
    QString source, destination;
    if (kind == TransferType::localToSftp) {
        source = local(QStringLiteral("big.bin"));
        destination = remote(QStringLiteral("kept.bin"));
    } else if (kind == TransferType::sftpToLocal) {
        source = remote(QStringLiteral("big.bin"));
        destination = m_home.path() + QStringLiteral("/Downloads/kept.bin");
    } else {
        source = remote(QStringLiteral("big.bin"));
        destination = remote(QStringLiteral("kept.bin"));
    }
    QVERIFY(writeFile(source, content));
    QVERIFY(writeFile(destination, original));

    // The link goes silent as soon as the copy has moved.
    QList<TransferTask> seen;
    // Lets just the first progress silence the link. Without it the retry would freeze the relay
    // again and could not finish.
    bool freeze = true;
    m_bloc->subscribe([&](const TransferState &s) {
        if (s.tasks.isEmpty()) return;
        seen << s.tasks.last();
        if (freeze && s.tasks.last().transferredBytes > 0) {
            freeze = false;
            relay.setFrozen(true);
        }
    });
    AddTransferTaskEvent e;
    e.sourcePath = source;
    e.destinationPath = destination;
    e.sourceServerId = kind == TransferType::localToSftp ? QStringLiteral("__local__") : slow;
    e.targetServerId = kind == TransferType::sftpToLocal ? QStringLiteral("__local__") : slow;
    e.type = kind;
    m_bloc->add(std::move(e));
    QTRY_VERIFY_WITH_TIMEOUT(!seen.isEmpty() && seen.last().transferredBytes > 0, 30000);
    const QString id = seen.last().id;
    // Gives data already on its way time to arrive, so the copy is really waiting for the server
    // when the cancel comes.
    QTest::qWait(100);
    // The connection is silent but still open. The stop therefore has to come from the cancel
    // itself and not from a connection error.
    QVERIFY(relay.openCount() > 0);
    m_bloc->add(CancelTransferEvent(id));

    // Stopped at once, on a server that answers nothing.
    QTRY_VERIFY_WITH_TIMEOUT(m_bloc->busyDestinations().isEmpty(), 5000);
    QCOMPARE(m_bloc->runningCount(), 0);
    // Leaves time for a late result of the stopped copy to arrive and, if the controller let it,
    // to overwrite the cancelled state.
    QTest::qWait(200);
    const TransferTask cancelled = *m_bloc->state().taskById(id);
    QCOMPARE(olv::toString(cancelled.status), QStringLiteral("TransferStatus.failed"));
    // Cancelling ends a task with the status failed; this fixed message is what tells it apart
    // from a real error.
    QCOMPARE(*cancelled.errorMessage, QStringLiteral("Cancelled by user"));
    QCOMPARE(readFile(destination), original);

    // Once the server hears again, the temporary file is gone too.
    relay.setFrozen(false);
    QTRY_VERIFY_WITH_TIMEOUT(leftovers(QFileInfo(destination).path()).isEmpty(), 10000);
    QCOMPARE(readFile(destination), original);

    // Retry copies it all again, from zero.
    seen.clear();
    // Dropped so that the percentages collected below come from the retry alone.
    m_platform.notifications.shown.clear();
    QElapsedTimer retryTime;
    retryTime.start();
    m_bloc->add(RetryFailedTransferEvent(id));
    // The cancelled task counts as finished, so the test waits for a state of the retry before it
    // asks for the end.
    QTRY_VERIFY(!seen.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(m_bloc->state().taskById(id)->isFinished(), 60000);
    const TransferTask retried = *m_bloc->state().taskById(id);
    QVERIFY2(retried.status == TransferStatus::success, qPrintable(retried.errorMessage.value_or(QString())));
    QCOMPARE(seen.first().transferredBytes, qint64(0));
    QCOMPARE(retried.transferredBytes, qint64(content.size()));
    QVERIFY(readFile(destination) == content);
    QVERIFY(leftovers(QFileInfo(destination).path()).isEmpty());

    // Progress notices follow the task, 5 % or more apart, up to 100 %.
    QList<int> percents;
    for (const auto &n : std::as_const(m_platform.notifications.shown))
        if (n.progressPercent) percents << *n.progressPercent;
    QVERIFY(!percents.isEmpty());
    QCOMPARE(percents.last(), 100);
    // The loop stops before the last pair, because the closing step to 100 may be shorter. With 5,
    // 10, 98, 100 it checks 5 to 10 and 10 to 98, but not 98 to 100.
    for (int i = 1; i + 1 < percents.size(); ++i)
        QVERIFY2(percents[i] - percents[i - 1] >= 5, qPrintable(QString::number(percents[i])));
    // Progress reaches the controller about ten times a second, not per chunk.
    QSet<qint64> steps;
    // States also change for other reasons than progress, such as the status. A set of the byte
    // counts leaves one entry for each distinct step.
    for (const auto &t : std::as_const(seen)) steps.insert(t.transferredBytes);
    // One step per 100 ms, plus four to spare for the start, the end and timing. A retry that took
    // 750 ms may show 7 + 4 = 11 different byte counts.
    QVERIFY2(steps.size() <= retryTime.elapsed() / 100 + 4, qPrintable(QString::number(steps.size())));
}

void TestTransfer::treesWithLinksAndRawNames_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("download") << int(TransferType::sftpToLocal);
    QTest::newRow("server to server") << int(TransferType::sftpToSftp);
}

// A tree holding links to a file, to a folder (here its own parent, a loop)
// and to nothing, and a file whose name is not UTF-8: the file link is copied
// as the file, the other links are skipped, the odd name keeps its bytes on
// a server and gets a valid name on the local disk.
void TestTransfer::treesWithLinksAndRawNames()
{
    QFETCH(int, type);
    const bool download = TransferType(type) == TransferType::sftpToLocal;
    const QString source = remote(QStringLiteral("linked"));
    QVERIFY(writeFile(source + QStringLiteral("/file.txt"), "file"));
    QVERIFY(writeFile(source + QStringLiteral("/sub/inner.txt"), "inner"));
    QVERIFY(QFile::link(source + QStringLiteral("/file.txt"), source + QStringLiteral("/to-file")));
    // The link points back at the top of the tree, so a copy that followed it would go round
    // without end.
    QVERIFY(QFile::link(source, source + QStringLiteral("/sub/to-parent")));
    QVERIFY(QFile::link(source + QStringLiteral("/gone"), source + QStringLiteral("/dangling")));
    // The byte 0xE9 followed by a dot is not valid UTF-8, so a QString cannot carry this name
    // unchanged. That is why the file is created below with the plain system calls on raw bytes.
    const QByteArray rawName("caf\xe9.txt");
    const QByteArray rawPath = QFile::encodeName(source) + '/' + rawName;
    const int fd = ::open(rawPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "raw", 3), ssize_t(3));
    ::close(fd);

    const QString destination = download ? m_home.filePath(QStringLiteral("Downloads/linked")) : remote(QStringLiteral("copy"));
    const TransferTask task = run(TransferType(type), source, destination, true);
    QVERIFY2(task.status == TransferStatus::success, qPrintable(task.errorMessage.value_or(QString())));
    // In the sorted order of treeOf(). The file link appears with the 4 bytes of its target, while
    // "dangling" and "sub/to-parent" are absent because they have to be skipped.
    QStringList expected{QStringLiteral("file.txt=4:%1").arg(qHash(QByteArray("file"))),
                         QStringLiteral("sub/"),
                         QStringLiteral("sub/inner.txt=5:%1").arg(qHash(QByteArray("inner"))),
                         QStringLiteral("to-file=4:%1").arg(qHash(QByteArray("file")))};
    const QStringList tree = treeOf(destination);
    // treeOf() looks through links, so a copied link would list the same size and checksum as a
    // real file. Only this check tells them apart.
    QVERIFY(!QFileInfo(destination + QStringLiteral("/to-file")).isSymLink());
    // The odd name: the same bytes on a server, valid text locally.
    const QByteArray copiedRaw = QFile::encodeName(destination) + '/'
                                 + (download ? QStringLiteral("caf\uFFFD.txt").toUtf8() : rawName);
    // Checked by its bytes, since the listing may show a decoded form of the name. Locally the bad
    // byte has become U+FFFD, the replacement character; on the server the name still has its
    // original bytes.
    QVERIFY2(::access(copiedRaw.constData(), F_OK) == 0, qPrintable(tree.join(QLatin1Char(' '))));
    QStringList withoutRaw;
    // The odd name was checked above and differs between the two rows, so it is left out and both
    // rows share one expected list.
    for (const QString &entry : tree)
        if (!entry.startsWith(QStringLiteral("caf"))) withoutRaw << entry;
    QCOMPARE(withoutRaw, expected);
}

void TestTransfer::longNamesReplaced_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("download") << int(TransferType::sftpToLocal);
    QTest::newRow("upload") << int(TransferType::localToSftp);
    QTest::newRow("server to server") << int(TransferType::sftpToSftp);
}

// A name near the file system's limit of 255 bytes: the file is replaced,
// since the temporary name beside it does not grow with the name.
void TestTransfer::longNamesReplaced()
{
    QFETCH(int, type);
    // The name takes 250 bytes. Adding just ".olv-" to it would reach 255, and one more character
    // would pass the limit, so a temporary name built by extending this one could not be created.
    const QString name = QString(250, QLatin1Char('n'));
    const QByteArray content = randomBytes(300000, 9);
    QString source;
    QString destination;
    switch (TransferType(type)) {
    case TransferType::sftpToLocal:
        source = remote(name);
        destination = m_home.filePath(QStringLiteral("Downloads/") + name);
        break;
    case TransferType::localToSftp:
        source = local(name);
        destination = remote(name);
        break;
    case TransferType::sftpToSftp:
        // Source and destination share one folder tree and one name here, so the source sits in a
        // subfolder to keep them two different files.
        source = remote(QStringLiteral("src/") + name);
        destination = remote(name);
        break;
    }
    QVERIFY(writeFile(source, content));
    // The destination has to exist already, so that the copy replaces a file instead of creating
    // one.
    QVERIFY(writeFile(destination, "the old content"));
    const TransferTask task = run(TransferType(type), source, destination, false);
    QVERIFY2(task.status == TransferStatus::success, qPrintable(task.errorMessage.value_or(QString())));
    QCOMPARE(readFile(destination), content);
    QVERIFY(leftovers(QFileInfo(destination).path()).isEmpty());
}

void TestTransfer::queueOrderCancelAndClear()
{
    GatedQueue q;
    // Tasks a to e share one source tab while f has its own. That separates the unlock of f, which
    // comes at once, from that of the shared tab, which has to wait for the last of the five.
    for (const char *name : {"/a", "/b", "/c", "/d", "/e"}) q.add(QString::fromLatin1(name), QStringLiteral("tabABCDE"));
    q.add(QStringLiteral("/f"), QStringLiteral("tabF"));

    // Three start, in queue order; the rest wait.
    QTRY_COMPARE(q.started, (QStringList{"/a", "/b", "/c"}));
    // The check above passes the moment three have started. This pause gives a wrongly started
    // fourth the chance to appear.
    QTest::qWait(30);
    QCOMPARE(q.started.size(), 3);
    QCOMPARE(q.bloc.runningCount(), 3);
    QCOMPARE(q.status("/d"), QStringLiteral("TransferStatus.waiting"));
    // The active task is the one started last: /c here, and /d once it has taken the slot that /a
    // gives back.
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

    // Cancelling a running task frees its slot at once: the fifth starts.
    q.bloc.add(CancelTransferEvent(q.idOf("/b")));
    QTRY_COMPARE(q.started, (QStringList{"/a", "/b", "/c", "/d", "/e"}));
    QCOMPARE(q.status("/b"), QStringLiteral("TransferStatus.failed"));
    // The slot of /b went straight to /e, so /c, /d and /e are running now.
    QCOMPARE(q.bloc.runningCount(), 3);

    // Whatever its copy does after the cancel does not count: the task stays
    // cancelled, no notice, no refresh, the count is not touched again.
    const int shownBefore = q.platform.notifications.shown.size();
    // The gate opens without an error, so the executor of the cancelled task ends as a success.
    // That result has to be dropped, and the slot, already given away, must not be freed a second
    // time.
    q.gate("/b").release();
    QTest::qWait(50);
    QCOMPARE(q.status("/b"), QStringLiteral("TransferStatus.failed"));
    QCOMPARE(*q.task("/b").errorMessage, QStringLiteral("Cancelled by user"));
    QCOMPARE(q.refreshed, QStringList{"/a@target"});
    QCOMPARE(q.platform.notifications.shown.size(), shownBefore);
    QCOMPARE(q.bloc.runningCount(), 3);
    q.gate("/e").release();
    QTRY_COMPARE(q.status("/e"), QStringLiteral("TransferStatus.success"));
    QCOMPARE(q.platform.notifications.shown.last().title, QStringLiteral("✅ Transfer complete"));
    // The body is the file name of the source: "/e" gives "e".
    QCOMPARE(q.platform.notifications.shown.last().body, QStringLiteral("e"));
    QCOMPARE(q.platform.notifications.shown.last().id, TransferBloc::notificationId(q.idOf("/e")));
    QCOMPARE(q.bloc.runningCount(), 2);

    // A failure keeps the progress and records the error; no refresh.
    q.gate("/c").release(QStringLiteral("disk full"));
    QTRY_COMPARE(q.status("/c"), QStringLiteral("TransferStatus.failed"));
    QCOMPARE(*q.task("/c").errorMessage, QStringLiteral("Exception: disk full"));
    QCOMPARE(q.platform.notifications.shown.last().title, QStringLiteral("❌ Transfer failed"));
    // The two refreshes are those of /a and /e, the tasks that succeeded so far.
    QCOMPARE(q.refreshed.size(), 2);

    // Clear keeps the unfinished tasks in their order.
    q.bloc.add(ClearCompletedTransfersEvent{});
    // Successful, failed and cancelled tasks all go: /a, /b, /c, /e and /f. The running /d is what
    // stays.
    QTRY_COMPARE(q.bloc.state().tasks.size(), 1);
    QCOMPARE(q.bloc.state().tasks[0].sourcePath, QStringLiteral("/d"));

    // The tab of a to e is unlocked once, by the last of them to end.
    QVERIFY(!q.unlocked.contains(QStringLiteral("/b@tabABCDE")));
    q.gate("/d").release();
    QTRY_COMPARE(q.status("/d"), QStringLiteral("TransferStatus.success"));
    QCOMPARE(q.unlocked.filter(QStringLiteral("tabABCDE")).size(), 1);
    QCOMPARE(q.bloc.runningCount(), 0);
    // Covers the whole test and not just its checkpoints: the extremes were collected by the
    // subscription as the states were published.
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
    // Gives an unlock that comes too early time to show up before the list is checked.
    QTest::qWait(20);
    QVERIFY(q.unlocked.isEmpty());
    // The error goes to whichever task ends last. In the row that uses it this is /one, since /two
    // was released first.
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
    // Set before the first task is added, as the question is asked when a task starts.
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
    // Two questions came from the starts of /x and /y and one from the explicit event. Once the
    // answer was yes, /z started without asking again.
    QCOMPARE(q.platform.notifications.permissionRequests, 3);
}

// A second task aimed at a destination still being written (also by a
// cancelled task's copy) waits for that copy to end.
void TestTransfer::oneWriterPerDestination()
{
    GatedQueue q;
    q.add(QStringLiteral("/first"), QStringLiteral("t"), QStringLiteral("/out/file"));
    // The doubled slash names the same file as the first task, so paths have to be compared in
    // their cleaned form. "/out/file/x" conflicts because it lies inside "/out/file". "/out/file2"
    // shares only leading text with it and must not be held back.
    q.add(QStringLiteral("/second"), QStringLiteral("t"), QStringLiteral("/out//file"));
    q.add(QStringLiteral("/inside"), QStringLiteral("t"), QStringLiteral("/out/file/x"));
    q.add(QStringLiteral("/other"), QStringLiteral("t"), QStringLiteral("/out/file2"));
    // The second and the one inside the first's destination hold their
    // slots but wait; the fourth waits for a slot.
    QTRY_COMPARE(q.bloc.runningCount(), 3);
    QTest::qWait(30);
    QCOMPARE(q.started, QStringList{"/first"});
    // Running means here that the task holds a slot; its executor has not been entered, which is
    // why started lists just the first.
    QCOMPARE(q.status("/second"), QStringLiteral("TransferStatus.running"));
    // Cancelling the first frees its slot but not its destination.
    q.bloc.add(CancelTransferEvent(q.idOf("/first")));
    QTRY_COMPARE(q.started, (QStringList{"/first", "/other"}));
    QTest::qWait(30);
    // The cancelled copy is still suspended at its gate and so still holds its destination, which
    // keeps /second and /inside waiting.
    QCOMPARE(q.started.size(), 2);
    // Its copy ends: exactly one of the two waiting writers goes on.
    q.gate("/first").release();
    QTRY_COMPARE(q.started.size(), 3);
    QTest::qWait(30);
    QCOMPARE(q.started.size(), 3);
    // Which of the two goes first is left open. They also exclude each other, since one
    // destination lies inside the other, so the loser starts only after this one ends.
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
    // Both kinds of slash separate names. A path ending in a slash has an empty file name, and one
    // without any slash is its own name.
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
    // The second argument is another string object with the same text: the id has to follow from
    // the content, so that later notices replace earlier ones of the same task.
    QCOMPARE(TransferBloc::notificationId(id), TransferBloc::notificationId(QString(id)));
    for (int i = 0; i < 200; ++i) QVERIFY(TransferBloc::notificationId(QUuid::createUuid().toString()) >= 0);
}

void TestTransfer::taskListSharesWhatDidNotChange()
{
    auto make = [](int i) {
        TransferTask t;
        t.id = QStringLiteral("t%1").arg(i);
        t.sourcePath = QStringLiteral("/src/%1").arg(i);
        return t;
    };
    auto ids = [](const TransferTaskList &list) {
        QStringList out;
        for (const auto &t : list) out << t.id;
        return out;
    };
    QStringList expected;
    // Covers the empty and the single-entry list, then 63, 64 and 65 to step across 64 one by one,
    // and 130 to go past twice that.
    for (int n : {0, 1, 63, 64, 65, 130}) {
        TransferTaskList list;
        expected.clear();
        for (int i = 0; i < n; ++i) {
            // A copy taken before each append keeps its own length and tasks.
            const TransferTaskList before = list;
            // The append has to leave the copy taken just before untouched, even though the two
            // may share storage up to this point.
            list << make(i);
            expected << make(i).id;
            QCOMPARE(before.size(), i);
            if (i > 0) QCOMPARE(before.last().id, make(i - 1).id);
        }
        QCOMPARE(ids(list), expected);
        QCOMPARE(list.toList().size(), n);
        QCOMPARE(TransferTaskList(list.toList()), list);
        if (n) QCOMPARE(list.indexOf(make(n - 1).id), qsizetype(n - 1));
        QCOMPARE(list.indexOf(QStringLiteral("none")), qsizetype(-1));
    }

    // One changed task: a new list beside the old one; every other task is
    // the very same object in both.
    TransferTaskList list;
    for (int i = 0; i < 130; ++i) list << make(i);
    TransferTaskList changed = list;
    QVERIFY(changed.isSharedWith(list));
    // Changing one entry detaches this list from the old one. The old list keeps its task with the
    // default status, waiting.
    changed.replace(70, list.at(70).copyWith(TransferStatus::running, 0.5, 10));
    QVERIFY(!changed.isSharedWith(list));
    QVERIFY(list.at(70).status == TransferStatus::waiting);
    QCOMPARE(changed.at(70).progress, 0.5);
    QVERIFY(changed != list);
    // Compares addresses, not values: an equal but copied task would fail here.
    for (int i = 0; i < 130; ++i)
        if (i != 70) QVERIFY2(&changed.at(i) == &list.at(i), qPrintable(QString::number(i)));
    // With the old task put back the lists are equal again, though no longer known to share
    // storage, so equality has to go by content.
    changed.replace(70, list.at(70));
    QCOMPARE(changed, list);

    // Filtering and removing keep the order and share what stays.
    const TransferTaskList odd = list.filtered([](const TransferTask &t) { return t.id.mid(1).toInt() % 2; });
    // Of the ids t0 to t129, 65 are odd. Entry i of the result is t(2i+1): entry 64 is t129, and
    // entry 3 is the same object as entry 7 of the full list.
    QCOMPARE(odd.size(), 65);
    QCOMPARE(odd.at(64).id, QStringLiteral("t129"));
    QVERIFY(&odd.at(3) == &list.at(7));
    TransferTaskList cut = list;
    // Takes out t60 to t69, so t59 stays in its place, t70 moves up to index 60, and 130 - 10 =
    // 120 tasks remain.
    cut.remove(60, 10);
    QCOMPARE(cut.size(), 120);
    QCOMPARE(cut.at(59).id, QStringLiteral("t59"));
    QCOMPARE(cut.at(60).id, QStringLiteral("t70"));
    QCOMPARE(list.size(), 130);

    // Through the controller: a progress report of one task among many
    // publishes a list that shares every other task with the last one.
    GatedQueue q;
    for (int i = 0; i < 200; ++i) q.add(QStringLiteral("/p%1").arg(i), QStringLiteral("tab"));
    QTRY_COMPARE(q.started.size(), 3);
    QTRY_COMPARE(q.bloc.state().tasks.size(), 200);
    // Held by value so the old tasks stay alive. Otherwise a freed address could be used again and
    // make two different tasks look shared.
    const TransferTaskList published = q.bloc.state().tasks;
    // /p1 is among the three tasks that have started. The report is sent as an event by hand,
    // since the gated executors make no progress of their own.
    q.bloc.add(UpdateTransferProgressEvent(q.idOf(QStringLiteral("/p1")), 0.25, 100));
    QTRY_COMPARE(q.task(QStringLiteral("/p1")).transferredBytes, qint64(100));
    const TransferTaskList &now = q.bloc.state().tasks;
    int sharedTasks = 0;
    // Each comparison adds 1 when both lists hold the very same object. Just /p1 was replaced, so
    // 199 of the 200 remain shared.
    for (int i = 0; i < 200; ++i) sharedTasks += &now.at(i) == &published.at(i);
    QCOMPARE(sharedTasks, 199);
}

void TestTransfer::resolveSafeLocalPath_data()
{
    QTest::addColumn<QString>("requested");
    QTest::addColumn<QString>("expected");
    QTest::newRow("outside goes to Downloads") << "/tmp/elsewhere/report.pdf" << "~/Downloads/report.pdf";
    QTest::newRow("Documents subfolder kept") << "~/Documents/sub/a.txt" << "~/Documents/sub/a.txt";
    QTest::newRow("Downloads itself kept") << "~/Downloads" << "~/Downloads";
    // Cleaned, this is "~/Desktop/x", which lies outside Downloads, so only the name x is kept.
    // Checking the raw text for its beginning would have let it through.
    QTest::newRow("dot-dot out of Downloads") << "~/Downloads/../Desktop/x" << "~/Downloads/x";
    QTest::newRow("doubled slashes cleaned") << "~//Downloads///y" << "~/Downloads/y";
    // The name merely begins with "Downloads", so the folder check has to end at a separator.
    QTest::newRow("look-alike folder") << "~/DownloadsX/z" << "~/Downloads/z";
    QTest::newRow("home itself") << "~/notes" << "~/Downloads/notes";
    // No file name at the end: refused (an empty expectation).
    QTest::newRow("ends in dot-dot") << "/tmp/a/.." << "";
    QTest::newRow("ends in dot") << "/tmp/a/." << "";
    QTest::newRow("ends in slash") << "/tmp/a/" << "";
    QTest::newRow("just dot-dot") << ".." << "";
}

void TestTransfer::resolveSafeLocalPath()
{
    QFETCH(QString, requested);
    QFETCH(QString, expected);
    // init() does not empty the home folder for this test, so it is done here. Otherwise a
    // Downloads folder left by an earlier row would hide that none was created.
    QDir(m_home.path()).removeRecursively();
    QDir().mkpath(m_home.path());
    requested.replace(QLatin1Char('~'), m_home.path());
    expected.replace(QLatin1Char('~'), m_home.path());
    if (expected.isEmpty()) {
        try {
            const QString got = TransferBloc::_resolveSafeLocalPath(requested);
            QFAIL(qPrintable(QStringLiteral("accepted as ") + got));
        } catch (const AppError &e) {
            // The refusal has to name the path as it was asked for, not a cleaned form of it.
            QVERIFY2(e.message().contains(requested), qPrintable(e.message()));
        }
        return;
    }
    QCOMPARE(TransferBloc::_resolveSafeLocalPath(requested), expected);
    // The Downloads folder is made when a download is redirected into it.
    if (QDir::cleanPath(requested) != expected)
        QVERIFY(QDir(m_home.path() + QStringLiteral("/Downloads")).exists());

    // Without HOME the path is used as asked.
    const QByteArray home = qgetenv("HOME");
    // With no home folder there is no Documents or Downloads to keep to, so even
    // "/tmp/elsewhere/report.pdf" comes back unchanged.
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
    // The unit is chosen before rounding. 1048575 is below 1 MB, so it stays in KB, and 1023.999
    // rounds up to 1024.0 with one decimal.
    QTest::newRow("1048575") << qint64(1048575) << "1024.0 KB";
    QTest::newRow("1048576") << qint64(1048576) << "1.0 MB";
    QTest::newRow("1073741823") << qint64(1073741823) << "1024.0 MB";
    // GB is printed with two decimals, the smaller units with one, and plain bytes with none.
    QTest::newRow("1073741824") << qint64(1073741824) << "1.00 GB";
    // This is 5.5 × 1024 = 5632 GB. There is no larger unit, so the number just keeps growing.
    QTest::newRow("5.5 TB") << qint64(5) * 1099511627776LL + 549755813888LL << "5632.00 GB";
}

void TestTransfer::formatBytes()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(TransferBloc::_formatBytes(bytes), text);
}

// Provides main() with an application object, whose event loop the waits in these tests turn. The
// moc file is included after it because the Q_OBJECT class is defined in a source file and not in
// a header.
QTEST_MAIN(TestTransfer)
#include "tst_transfer.moc"
