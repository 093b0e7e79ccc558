// Copies that can be trusted on a bad day, against a real sshd: no half file
// under a destination's name, private temporary files, names with their exact
// bytes, links kept, unfinished copies on record; the question about an
// existing file and the setting that answers it; resume after a cut link and
// after a quit; reconnecting by itself; speed and time left from a link held
// to a known rate.
#include "app_scope.h"
#include "core/errors.h"
#include "core/models/server_connection.h"
#include "core/models/tab_model.h"
#include "core/services/background_transfer_service.h"
#include "core/services/leftover_ledger.h"
#include "core/services/storage_service.h"
#include "core/ssh/sftp_service.h"
#include "core/ssh/ssh_client_service.h"
#include "core/util/raw_names.h"
#include "features/explorer/models/local_file_list_model.h"
#include "features/transfer/models/transfer_list_model.h"
#include "features/transfer/transfer_bloc.h"
#include "features/transfer/transfer_worker.h"
#include "features/transfer/widgets/conflict_dialog.h"
#include "features/transfer/widgets/transfer_manager_widget.h"
#include "support/await.h"
#include "support/fake_platform.h"
#include "support/local_files.h"
#include "support/sshd_fixture.h"
#include "support/tcp_relay.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace olv;
using test::randomBytes;

// Drives the transfer controller through real copies and judges them by the files left on disk.
// One SSH session, "srv", lasts for the whole run, while init() empties the folders and builds a
// fresh controller for each test or data row. A test writes its files, queues a task with start(),
// waits with finished() and then compares bytes, modes, times and leftover hidden files. Where a
// copy has to be slowed, frozen or cut, it goes through a relay under a second session id.
// Questions are answered by a state subscription that answerWith() installs on the current
// controller.
Q_DECLARE_METATYPE(olv::TransferType)
Q_DECLARE_METATYPE(olv::ConflictChoice)
Q_DECLARE_METATYPE(olv::ConflictPolicy)
using test::readFile;

namespace {

// Creates the parent folders first, so a test can name a file deep in a tree that does not exist
// yet. An existing file is emptied before writing. False means that the file could not be opened
// or that not all bytes were taken.
bool writeBytes(const QString &path, const QByteArray &data)
{
    // The result is not looked at: if the folder could not be made, the open below fails and
    // reports it.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// A file under a name given as raw bytes.
bool writeRaw(const QByteArray &path, const QByteArray &data)
{
    // The bytes go to the system call as they are. A path held in a QString would pass through
    // Qt's name encoding first, which is the very step these tests have to keep out of their own
    // set-up.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    // A short write counts as a failure, so a test does not go on with a file that is only partly
    // there.
    const bool ok = ::write(fd, data.constData(), size_t(data.size())) == data.size();
    ::close(fd);
    return ok;
}

// Counterpart of writeRaw(): reads a file by the exact bytes of its name.
QByteArray readRaw(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY);
    // A marker instead of an empty result, so a comparison tells a file that is absent from one
    // that is empty.
    if (fd < 0) return "<missing>";
    QByteArray out;
    char buffer[65536];
    // read() gives 0 at the end of the file and -1 on an error; both end the loop and what was
    // read so far is returned.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    ::close(fd);
    return out;
}

// The names in a folder as the file system holds them.
QList<QByteArray> rawNames(const QString &folder)
{
    // QDir's names are lossy for odd bytes: the folder is read as bytes.
    QList<QByteArray> out;
    // A folder that cannot be opened gives an empty list, which then fails the comparison with the
    // expected names.
    if (DIR *d = ::opendir(QFile::encodeName(folder).constData())) {
        while (dirent *e = ::readdir(d))
            if (qstrcmp(e->d_name, ".") && qstrcmp(e->d_name, "..")) out << QByteArray(e->d_name);
        ::closedir(d);
    }
    // readdir() promises no order, and callers compare whole lists, so they must sort their
    // expected names the same way, by bytes.
    std::sort(out.begin(), out.end());
    return out;
}

// The hidden temporary files of copies in a folder.
QStringList temporaries(const QString &folder)
{
    // QDir::Hidden is needed because the names begin with a dot; without it the list would be
    // empty and each "nothing left over" check would pass for nothing. Only this one folder is
    // read; temporariesUnder() covers a whole tree.
    return QDir(folder).entryList({QStringLiteral(".olv-*")}, QDir::Files | QDir::Hidden);
}

// Permission bits of the path itself, as lstat() does not follow a link; -1 if there is nothing
// there.
int modeOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    // The mask drops the file type, so a regular file of mode 0640 gives 0640 and not 0100640.
    return int(st.st_mode & 07777);
}

// Sets the time back by secondsAgo, so 3600 makes a file an hour old. Call it after the content is
// written, since a later write would bring the time up to date again. A QVERIFY that fails in here
// records the failure and leaves only this helper, not the test that called it.
void setMtime(const QString &path, qint64 secondsAgo)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-secondsAgo), QFileDevice::FileModificationTime));
}

} // namespace

// The members are in order of dependence: the controller is declared after the services it holds
// pointers to, so it is destroyed before them. QtTest runs the private slots in the order
// declared, calls init() and cleanup() around each data row, and pairs a slot with its "_data"
// slot by name.
class TestTransferSafety : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    // Faults mended.
    void noFileUnderItsNameUntilComplete_data();
    void noFileUnderItsNameUntilComplete();
    void temporaryFilesArePrivate_data();
    void temporaryFilesArePrivate();
    void namesKeepTheirBytes_data();
    void namesKeepTheirBytes();
    void linkAtTheDestinationStays_data();
    void linkAtTheDestinationStays();
    void cutReplacingUploadIsResumedLater();
    void leftoversOfNoUseAreRemoved_data();
    void leftoversOfNoUseAreRemoved();
    void modificationTimesAreKept_data();
    void modificationTimesAreKept();
    void keepTimesSettingIsStored();

    // When the destination exists.
    void eachChoiceForAFile_data();
    void eachChoiceForAFile();
    void applyToAllOverAFolder_data();
    void applyToAllOverAFolder();
    void settingAnswersWithoutAsking_data();
    void settingAnswersWithoutAsking();
    void settingIsKeptInTheSettingsFile();
    void downloadsRedirectAsks();
    void questionWaitsWhileOtherCopiesGoOn();

    // Folders of many files.
    void manyFilesInFlight_data();
    void manyFilesInFlight();

    // Resume, reconnect, speed.
    void resumeAfterACut_data();
    void resumeAfterACut();
    void resumeAfterAQuit();
    void reconnectsTwiceDuringOneDownload();
    void refusedLoginIsNotRetried();
    void speedAndTimeLeftFollowTheLink();

private:
    // The server runs on this machine under the same user, so a server path is also a plain local
    // path. Tests use it both as an end of a transfer and to look at the file directly.
    QString remote(const QString &relative) const { return m_remote.filePath(relative); }
    QString local(const QString &relative) const { return m_local.filePath(relative); }
    // Built on m_home, which initTestCase() makes the HOME of the process. A download is expected
    // under this folder even when it was aimed elsewhere, as downloadsRedirectAsks() shows.
    QString downloads(const QString &relative) const { return m_home.filePath(QStringLiteral("Downloads/") + relative); }
    QString support() const { return m_platform.folders.applicationSupportDir(); }
    ServerConnection record(const QString &id, int port = 0) const { return m_sshd.record(id, {}, port); }
    // A new controller over the same services and support folder.
    void makeBloc();
    // Queues a task; its id once it is in the list.
    QString start(TransferType type, const QString &source, const QString &destination, bool isDirectory = false,
                  const QString &server = QStringLiteral("srv"), const QString &batch = {});
    // Waits until the task has ended and returns it.
    TransferTask finished(const QString &id, int timeoutMs = 90000);
    // For tests that need nothing from the copy while it is under way. If a question may come up,
    // answerWith() has to be called before this, because the call does not return until the copy
    // ends or the wait times out.
    TransferTask run(TransferType type, const QString &source, const QString &destination, bool isDirectory = false,
                     const QString &server = QStringLiteral("srv"))
    {
        return finished(start(type, source, destination, isDirectory, server));
    }
    // Answers every question with what decide returns (and Apply to all when
    // it says so), and keeps the questions.
    void answerWith(std::function<std::pair<ConflictChoice, bool>(const TransferConflict &)> decide);
    // A second session to the server through a relay (id "relayed").
    std::unique_ptr<test::TcpRelay> relayedServer(const QString &id = QStringLiteral("relayed"));

    QTemporaryDir m_home;
    // Holds the known_hosts file. init() leaves this folder alone, so the server keys trusted
    // earlier stay valid for the whole run.
    QTemporaryDir m_state;
    QTemporaryDir m_remote; // the server's side (the same machine and user)
    QTemporaryDir m_local;  // the local side of uploads
    test::SshdFixture m_sshd;
    test::FakePlatform m_platform;
    std::unique_ptr<SshClientService> m_ssh;
    std::unique_ptr<SftpService> m_sftp;
    std::unique_ptr<BackgroundTransferService> m_notifier;
    std::unique_ptr<TransferBloc> m_bloc;
    // The questions in the order they were asked, filled by answerWith() and emptied by
    // makeBloc(). Tests use its size to prove how often the user would have been asked.
    QList<TransferConflict> m_asked;
    // Ids of questions already answered. A question can be seen in several states in a row before
    // its answer has been handled.
    QSet<QString> m_answered;
    // Sessions opened by a single test; cleanup() disconnects them, so the next test can use the
    // same ids for new connections.
    QStringList m_extraSessions;
};

// The order matters: HOME is changed before any service exists, the server runs before its key is
// trusted, and the key is trusted before the first connection. If a check fails here, QtTest skips
// the tests but still calls cleanupTestCase().
void TestTransferSafety::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("HOME", QFile::encodeName(m_home.path()));
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.error()));
    m_ssh = std::make_unique<SshClientService>(m_state.filePath(QStringLiteral("known_hosts")));
    QVERIFY(m_sshd.trustIn(m_ssh->knownHostsPath()));
    m_sftp = std::make_unique<SftpService>(m_ssh.get());
    m_notifier = std::make_unique<BackgroundTransferService>(&m_platform.notifications);
    test::await(m_ssh->connect(record(QStringLiteral("srv"))));
}

void TestTransferSafety::cleanupTestCase()
{
    // The controller goes first, since it works through m_sftp, which in turn uses the sessions
    // closed on the next line.
    m_bloc.reset();
    // Null when initTestCase() stopped before the service was made.
    if (m_ssh) test::await(m_ssh->disconnectAll());
}

// Stands for a new run of the program: services, sessions and support folder stay, but tasks,
// questions and subscriptions are gone. After a second call in one test, answerWith() has to be
// called again, because its subscription belonged to the old controller.
void TestTransferSafety::makeBloc()
{
    // Without this the new controller would be constructed while the old one still lives, and for
    // a moment two of them would share one support folder. The assignment below destroys the old
    // object only after the new one is built.
    m_bloc.reset();
    m_bloc = std::make_unique<TransferBloc>(m_sftp.get(), m_notifier.get());
    m_bloc->setSupportFolder(support());
    m_asked.clear();
    m_answered.clear();
}

// Empties the folders but keeps them, since HOME and the path helpers refer to them for the whole
// run.
void TestTransferSafety::init()
{
    for (QTemporaryDir *dir : {&m_home, &m_remote, &m_local}) {
        QDir d(dir->path());
        // Hidden brings in the copies' temporary files, and System brings in links whose target is
        // gone, which Qt leaves out otherwise.
        for (const QString &e : d.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
            const QFileInfo fi(d.filePath(e));
            // isDir() follows links, so a link to a folder would count as a folder. The extra test
            // has the link itself removed and not the contents of the place it leads to.
            if (fi.isDir() && !fi.isSymLink()) QDir(fi.filePath()).removeRecursively();
            else QFile::remove(fi.filePath());
        }
    }
    QDir(m_home.path()).mkpath(QStringLiteral("Downloads"));
    // Settings and the record of unfinished copies live here. They are cleared before makeBloc(),
    // because a new controller cleans up local leftovers on record and would otherwise act on
    // those of the previous test.
    QDir(support()).removeRecursively();
    QDir().mkpath(support());
    makeBloc();
}

// Runs after each data row, also after one that failed half-way with a copy still going. The steps
// are in order: stop the copies, wait until they let go of their destinations, destroy the
// controller, and only then close the sessions the copies were using.
void TestTransferSafety::cleanup()
{
    // Null after a test that destroyed the controller itself because its storage object was a
    // local variable.
    if (m_bloc) {
        // No copy may outlive its controller.
        for (const auto &t : m_bloc->state().tasks)
            if (!t.isFinished()) m_bloc->add(CancelTransferEvent(t.id));
        QTRY_VERIFY_WITH_TIMEOUT(m_bloc->busyDestinations().isEmpty(), 30000);
        m_bloc.reset();
    }
    // std::exchange hands over the list and leaves the member empty, so an id is not disconnected
    // a second time by a later cleanup().
    for (const QString &id : std::exchange(m_extraSessions, {})) test::await(m_ssh->disconnect(id));
}

// Relies on new tasks being added at the end of the list, so call it for one task at a time. An
// empty id means that the task did not appear within 10 seconds.
QString TestTransferSafety::start(TransferType type, const QString &source, const QString &destination,
                                  bool isDirectory, const QString &server, const QString &batch)
{
    // Taken before the event is added; the new task is recognised by the list growing past this
    // size.
    const qsizetype before = m_bloc->state().tasks.size();
    AddTransferTaskEvent e;
    e.sourcePath = source;
    e.destinationPath = destination;
    // The side that is local gets localId() and the other gets the server. An upload with
    // "relayed" gives localId() and "relayed"; a server-to-server copy gives "relayed" twice, so
    // both ends are on the same server.
    e.sourceServerId = type == TransferType::localToSftp ? localId() : server;
    e.targetServerId = type == TransferType::sftpToLocal ? localId() : server;
    e.sourceTabId = QStringLiteral("from");
    e.targetTabId = QStringLiteral("to");
    e.type = type;
    e.isDirectory = isDirectory;
    e.batchId = batch;
    m_bloc->add(std::move(e));
    if (!QTest::qWaitFor([&] { return m_bloc->state().tasks.size() > before; }, 10000)) return {};
    return m_bloc->state().tasks.last().id;
}

// The result of the wait is not checked. After a timeout the caller gets the task as it stands,
// perhaps still running, or a default task if the id is unknown, so each caller has to check the
// status itself.
TransferTask TestTransferSafety::finished(const QString &id, int timeoutMs)
{
    // Ended, and its copy let go of its destination (other copies may hold theirs).
    QTest::qWaitFor([&] {
        // The task is looked up afresh on each poll, since the controller's state changes while
        // the event loop runs.
        const auto t = m_bloc->state().taskById(id);
        if (!t || !t->isFinished()) return false;
        // A download's destination may be redirected into Downloads. The copy holds the path it
        // really writes, so the requested one has to be resolved in the same way before the two
        // can be compared.
        const QString path = t->type == TransferType::sftpToLocal ? TransferBloc::_resolveSafeLocalPath(t->destinationPath)
                                                                  : t->destinationPath;
        // Entries have the form "server:path" with the path cleaned, for example
        // "srv:/tmp/x/big.bin". A doubled slash left in the path would miss the entry and end the
        // wait too early.
        return !m_bloc->busyDestinations().contains(t->targetServerId + QLatin1Char(':') + QDir::cleanPath(path));
    }, timeoutMs);
    const auto t = m_bloc->state().taskById(id);
    return t ? *t : TransferTask{};
}

// Must be called before the copy starts. The subscription has no context object to end it, so it
// stays for the life of the current controller, and decide must not refer to variables that go
// before then.
void TestTransferSafety::answerWith(std::function<std::pair<ConflictChoice, bool>(const TransferConflict &)> decide)
{
    m_bloc->subscribe([this, decide](const TransferState &s) {
        for (const TransferConflict &c : s.conflicts) {
            if (m_answered.contains(c.id)) continue;
            // Noted before the answer is sent, so that a state published while the event is
            // handled does not lead to a second answer or a second entry in m_asked.
            m_answered.insert(c.id);
            m_asked << c;
            const auto [choice, all] = decide(c);
            m_bloc->add(ResolveConflictEvent(c.id, choice, all));
        }
    });
}

// Null if the relay cannot listen or its port cannot be trusted; callers check this with QVERIFY.
// The caller owns the relay and has to keep it for as long as the copy needs its link.
std::unique_ptr<test::TcpRelay> TestTransferSafety::relayedServer(const QString &id)
{
    auto relay = std::make_unique<test::TcpRelay>(quint16(m_sshd.port()));
    // Known hosts are kept by host and port, so the relay's port needs its own entry although the
    // same server answers behind it.
    if (!relay->listen() || !m_sshd.trustIn(m_ssh->knownHostsPath(), relay->port())) return nullptr;
    test::await(m_ssh->connect(record(id, relay->port())));
    m_extraSessions << id;
    return relay;
}

// ---------------------------------------------------------------- faults

namespace {

// Seconds since the epoch of path itself (a link is not followed).
qint64 mtimeOf(const QString &path)
{
    // Whole seconds are enough, since the times set by setTimeAt() have no fraction. A missing
    // path gives -1.
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return qint64(st.st_mtim.tv_sec);
}

// Unlike setMtime() it takes an absolute time and does not open the file, so it works for folders
// too. Access and modification time get the same value, and a link would be changed itself instead
// of its target.
bool setTimeAt(const QString &path, qint64 seconds)
{
    struct timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace

void TestTransferSafety::noFileUnderItsNameUntilComplete_data()
{
    QTest::addColumn<TransferType>("type");
    QTest::addColumn<bool>("cut");
    // Three directions, each cancelled and cut off: six rows.
    for (const auto &[name, type] : {std::pair{"download", TransferType::sftpToLocal},
                                     std::pair{"upload", TransferType::localToSftp},
                                     std::pair{"server to server", TransferType::sftpToSftp}}) {
        QTest::addRow("%s cancelled", name) << type << false;
        QTest::addRow("%s cut off", name) << type << true;
    }
}

// A copy to a new name writes a hidden file beside it: while it runs, and
// after it was cancelled or cut off, nothing is under the name itself.
void TestTransferSafety::noFileUnderItsNameUntilComplete()
{
    QFETCH(TransferType, type);
    QFETCH(bool, cut);
    auto relay = relayedServer();
    QVERIFY(relay);
    // The rate is in bytes per second. 48 MiB at 16 MB/s take about 3 seconds, which leaves plenty
    // of time to stop the copy after its first 4 MiB.
    relay->setRate(16 * 1000 * 1000);
    // No delays means no tries to reconnect, so the cut ends the task as failed instead of being
    // mended behind the test's back.
    m_bloc->setReconnectDelays({});
    const QByteArray content = randomBytes(48 * 1024 * 1024, 21);
    const QString source = type == TransferType::localToSftp ? local(QStringLiteral("new.bin")) : remote(QStringLiteral("new.bin"));
    const QString destination = type == TransferType::sftpToLocal ? downloads(QStringLiteral("new.bin"))
                                                                  : remote(QStringLiteral("out/new.bin"));
    QDir().mkpath(QFileInfo(destination).path());
    QVERIFY(writeBytes(source, content));

    bool seenWhileRunning = false;
    bool visibleEarly = false;
    // Ends with the test (the controller lives on until cleanup).
    QObject watch;
    // The lambda refers to local variables. watch is declared after them and so is destroyed
    // first, which ends the subscription before they go; cleanup() still changes the controller's
    // state after this function has returned.
    m_bloc->subscribe([&](const TransferState &s) {
        // Only states between the first byte and the end count. Once a task has finished it is no
        // longer a question of the name showing too early.
        if (s.tasks.isEmpty() || s.tasks.last().transferredBytes == 0 || s.tasks.last().isFinished()) return;
        seenWhileRunning = true;
        if (QFileInfo::exists(destination)) visibleEarly = true;
    }, &watch);
    const QString id = start(type, source, destination, false, QStringLiteral("relayed"));
    // Stops the copy only when it is well under way; otherwise the checks could pass because
    // nothing had been written yet.
    QTRY_VERIFY_WITH_TIMEOUT(m_bloc->state().taskById(id)->transferredBytes > 4 * 1024 * 1024, 30000);
    if (cut) relay->cut();
    else m_bloc->add(CancelTransferEvent(id));
    const TransferTask task = finished(id);
    QCOMPARE(olv::toString(task.status), QStringLiteral("TransferStatus.failed"));
    // Proves that the subscription saw the running copy at all; without it, visibleEarly could be
    // false simply because nobody looked.
    QVERIFY(seenWhileRunning);
    QVERIFY2(!visibleEarly, "the destination's name showed before the copy was complete");
    QVERIFY(!QFileInfo::exists(destination));
    // A cancelled copy leaves nothing; a cut one its hidden file, on record.
    if (cut) {
        QCOMPARE(temporaries(QFileInfo(destination).path()).size(), 1);
        QVERIFY(task.resumable);
    } else {
        // Polled, because the hidden file may be deleted a little after the task is shown as
        // ended.
        QTRY_COMPARE_WITH_TIMEOUT(temporaries(QFileInfo(destination).path()), QStringList(), 10000);
    }
}

void TestTransferSafety::temporaryFilesArePrivate_data()
{
    QTest::addColumn<TransferType>("type");
    QTest::addColumn<int>("existingMode"); // -1: a new file
    QTest::addColumn<int>("sourceMode");
    QTest::addColumn<int>("endMode");
    // With a file already there its mode wins: source 0644 over 0640 ends as 0640. For a new file
    // the source's mode counts, and 0640 is used there because it differs both from the 0600 used
    // while writing and from the usual default of 0644.
    QTest::newRow("download over a file 0640") << TransferType::sftpToLocal << 0640 << 0644 << 0640;
    QTest::newRow("download over a file 0600") << TransferType::sftpToLocal << 0600 << 0644 << 0600;
    QTest::newRow("new download") << TransferType::sftpToLocal << -1 << 0640 << 0640;
    QTest::newRow("upload over a file 0640") << TransferType::localToSftp << 0640 << 0644 << 0640;
    QTest::newRow("new upload") << TransferType::localToSftp << -1 << 0640 << 0640;
}

// While it is written the copy is readable by its owner only; in place it has
// the mode of the file it replaced (or the source's, for a new file).
void TestTransferSafety::temporaryFilesArePrivate()
{
    QFETCH(TransferType, type);
    QFETCH(int, existingMode);
    QFETCH(int, sourceMode);
    QFETCH(int, endMode);
    // In the rows with an existing file the copy would otherwise stop at a question that nobody
    // answers here.
    m_bloc->add(SetConflictPolicyEvent(ConflictPolicy::overwrite));
    auto relay = relayedServer();
    QVERIFY(relay);
    relay->setRate(20 * 1000 * 1000);
    const bool download = type == TransferType::sftpToLocal;
    const QString source = download ? remote(QStringLiteral("secret.bin")) : local(QStringLiteral("secret.bin"));
    const QString destination = download ? downloads(QStringLiteral("secret.bin")) : remote(QStringLiteral("secret.bin"));
    const QByteArray content = randomBytes(24 * 1024 * 1024, 22);
    QVERIFY(writeBytes(source, content));
    QVERIFY(::chmod(QFile::encodeName(source).constData(), mode_t(sourceMode)) == 0);
    if (existingMode >= 0) {
        QVERIFY(writeBytes(destination, "the user's own"));
        QVERIFY(::chmod(QFile::encodeName(destination).constData(), mode_t(existingMode)) == 0);
    }
    // Held still half-way, the copy shows its hidden file.
    const QString folder = QFileInfo(destination).path();
    const QString id = start(type, source, destination, false, QStringLiteral("relayed"));
    QTRY_VERIFY_WITH_TIMEOUT(m_bloc->state().taskById(id)->transferredBytes > 2 * 1024 * 1024, 30000);
    // With the link held still the copy cannot finish, so the hidden file stays in place while it
    // is looked up and its mode is read. The short wait after it lets data already on its way
    // arrive.
    relay->setFrozen(true);
    QTest::qWait(200);
    const QStringList hidden = temporaries(folder);
    QCOMPARE(hidden.size(), 1);
    // Read before the link is released, because the hidden file is gone once the copy is complete.
    const int modeWhileWriting = modeOf(QDir(folder).filePath(hidden.first()));
    relay->setFrozen(false);
    const TransferTask task = finished(id);
    QVERIFY2(task.status == TransferStatus::success, qPrintable(task.errorMessage.value_or(QString())));
    // Compared as octal text, so a failure shows "644" and not the decimal 420.
    QCOMPARE(QString::number(modeWhileWriting, 8), QStringLiteral("600"));
    QCOMPARE(QString::number(modeOf(destination), 8), QString::number(endMode, 8));
    QCOMPARE(readFile(destination), content);
}

void TestTransferSafety::namesKeepTheirBytes_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("folder upload") << "upload folder";
    QTest::newRow("file upload from the local listing") << "upload file";
    QTest::newRow("folder download, names alike but for their odd bytes") << "download folder";
    QTest::newRow("server to server folder") << "copy folder";
}

// A name that is not UTF-8 keeps its exact bytes from one side to the other,
// and two names that differ only in such bytes stay two files.
void TestTransferSafety::namesKeepTheirBytes()
{
    QFETCH(QString, how);
    // The bytes 0xFF and 0xFE cannot occur in UTF-8. The two names hold the same pair in opposite
    // order: if each odd byte were turned into a replacement character, both names would become
    // the same and the second file would overwrite the first.
    const QByteArray odd1("bad-\xff\xfe.txt");
    const QByteArray odd2("bad-\xfe\xff.txt");
    const bool upload = how.startsWith(QLatin1String("upload"));
    const QString sourceFolder = upload ? local(QStringLiteral("odd")) : remote(QStringLiteral("odd"));
    QVERIFY(QDir().mkpath(sourceFolder));
    const QByteArray folderBytes = QFile::encodeName(sourceFolder);
    QVERIFY(writeRaw(folderBytes + '/' + odd1, "first"));
    QVERIFY(writeRaw(folderBytes + '/' + odd2, "second"));
    QVERIFY(writeRaw(folderBytes + "/plain.txt", "plain"));

    QString destination;
    TransferTask task;
    if (how == QLatin1String("upload file")) {
        // The name as the local pane lists it.
        const LocalListing listing = listLocalFolder(sourceFolder);
        // The path is taken from the listing and not built here, so the test covers the whole way
        // from the local pane's entry to the upload. It stays empty if no listed name turns back
        // into the original bytes.
        QString path;
        for (const LocalEntry &e : listing.entries)
            if (rawnames::encode(e.name) == odd1) path = e.path;
        QVERIFY2(!path.isEmpty(), "the odd name is not listed with its bytes");
        destination = remote(QStringLiteral("up/")) + rawnames::decode(odd1);
        QDir().mkpath(remote(QStringLiteral("up")));
        task = run(TransferType::localToSftp, path, destination);
        QVERIFY2(task.status == TransferStatus::success, qPrintable(task.errorMessage.value_or(QString())));
        QCOMPARE(readRaw(QFile::encodeName(remote(QStringLiteral("up"))) + '/' + odd1), QByteArray("first"));
        // The folder holds this one name and nothing else: no second file under a converted name
        // and no hidden leftover.
        QCOMPARE(rawNames(remote(QStringLiteral("up"))), QList<QByteArray>{odd1});
        return;
    }
    TransferType type = TransferType::localToSftp;
    if (how == QLatin1String("upload folder")) {
        destination = remote(QStringLiteral("odd-up"));
    } else if (how == QLatin1String("download folder")) {
        type = TransferType::sftpToLocal;
        destination = downloads(QStringLiteral("odd"));
    } else {
        type = TransferType::sftpToSftp;
        destination = remote(QStringLiteral("odd-copy"));
    }
    task = run(type, sourceFolder, destination, true);
    QVERIFY2(task.status == TransferStatus::success, qPrintable(task.errorMessage.value_or(QString())));
    QList<QByteArray> expected{odd1, odd2, QByteArray("plain.txt")};
    // rawNames() returns its list sorted by bytes, so the expected names are put in the same
    // order.
    std::sort(expected.begin(), expected.end());
    QCOMPARE(rawNames(destination), expected);
    const QByteArray out = QFile::encodeName(destination);
    // The names alone would not show two files whose contents had been swapped, so each is read
    // back under its exact bytes.
    QCOMPARE(readRaw(out + '/' + odd1), QByteArray("first"));
    QCOMPARE(readRaw(out + '/' + odd2), QByteArray("second"));
}

void TestTransferSafety::linkAtTheDestinationStays_data()
{
    QTest::addColumn<TransferType>("type");
    QTest::newRow("download") << TransferType::sftpToLocal;
    QTest::newRow("upload") << TransferType::localToSftp;
    QTest::newRow("server to server") << TransferType::sftpToSftp;
}

// Replacing a file reached through a link writes the file the link leads to;
// the link stays a link.
void TestTransferSafety::linkAtTheDestinationStays()
{
    QFETCH(TransferType, type);
    m_bloc->add(SetConflictPolicyEvent(ConflictPolicy::overwrite));
    const QByteArray content = randomBytes(2 * 1024 * 1024 + 9, 23);
    const QString source = type == TransferType::localToSftp ? local(QStringLiteral("v2.txt")) : remote(QStringLiteral("src/v2.txt"));
    QVERIFY(writeBytes(source, content));
    // An empty relative path gives the Downloads folder itself.
    const QString folder = type == TransferType::sftpToLocal ? downloads(QString()) : remote(QStringLiteral("site"));
    const QString real = QDir(folder).filePath(QStringLiteral("releases/v1.txt"));
    QVERIFY(writeBytes(real, "version one"));
    const QString link = QDir(folder).filePath(QStringLiteral("current.txt"));
    // The link's target is relative, so it is resolved from the folder holding the link:
    // "current.txt" leads to "releases/v1.txt" beside it.
    QVERIFY(QFile::link(QStringLiteral("releases/v1.txt"), link));

    const TransferTask task = run(type, source, link);
    QVERIFY2(task.status == TransferStatus::success, qPrintable(task.errorMessage.value_or(QString())));
    QVERIFY(QFileInfo(link).isSymLink());
    // symLinkTarget() gives an absolute path even for a relative link, hence the absolute path on
    // the other side.
    QCOMPARE(QFileInfo(link).symLinkTarget(), QFileInfo(real).absoluteFilePath());
    QCOMPARE(readFile(real), content);
    // Looked for beside the real file, not beside the link.
    QCOMPARE(temporaries(QFileInfo(real).path()), QStringList());
}

// A replacing upload cut off by a lost link leaves its unfinished copy on the
// server: it is on record, and the next copy of the file to that place
// offers to resume from it.
void TestTransferSafety::cutReplacingUploadIsResumedLater()
{
    auto relay = relayedServer();
    QVERIFY(relay);
    relay->setRate(16 * 1000 * 1000);
    m_bloc->setReconnectDelays({});
    const QByteArray content = randomBytes(40 * 1024 * 1024, 24);
    const QString source = local(QStringLiteral("big.bin"));
    const QString destination = remote(QStringLiteral("big.bin"));
    QVERIFY(writeBytes(source, content));
    QVERIFY(writeBytes(destination, "the server's old file"));
    // One rule for both copies. The first question has no unfinished copy, its partialSize is -1,
    // and is answered with overwrite; the second reports a size of 0 or more and is answered with
    // resume.
    answerWith([](const TransferConflict &c) {
        return std::pair{c.question.partialSize >= 0 ? ConflictChoice::resume : ConflictChoice::overwrite, false};
    });
    const QString id = start(TransferType::localToSftp, source, destination, false, QStringLiteral("relayed"));
    QTRY_VERIFY_WITH_TIMEOUT(m_bloc->state().taskById(id)->transferredBytes > 8 * 1024 * 1024, 30000);
    relay->cut();
    TransferTask task = finished(id);
    QCOMPARE(olv::toString(task.status), QStringLiteral("TransferStatus.failed"));
    // The old file is whole although more than 8 MiB had been sent, since the new content went to
    // the hidden file.
    QCOMPARE(readFile(destination), QByteArray("the server's old file"));
    const QStringList kept = temporaries(remote(QString()));
    QCOMPARE(kept.size(), 1);
    // An entry is found by server id and temporary path together. The second copy below therefore
    // has to use the same id, "relayed", to be offered this unfinished file.
    const auto onRecord = LeftoverLedger(support()).find(QStringLiteral("relayed"), remote(kept.first()));
    QVERIFY(onRecord.has_value());
    QCOMPARE(onRecord->destination, destination);
    // Measured before the second copy, which continues this file and so changes its size.
    const qint64 partial = QFileInfo(remote(kept.first())).size();
    QVERIFY(partial > 0);

    // Copied again: the question offers to continue the unfinished copy.
    const TransferTask again = run(TransferType::localToSftp, source, destination, false, QStringLiteral("relayed"));
    QVERIFY2(again.status == TransferStatus::success, qPrintable(again.errorMessage.value_or(QString())));
    // One question for each copy. The second copy meets both the old file and the unfinished one,
    // and still asks once.
    QCOMPARE(m_asked.size(), 2);
    QVERIFY(m_asked.first().question.destinationExists);
    QCOMPARE(m_asked.last().question.partialSize, partial);
    QVERIFY(m_asked.last().question.canResume);
    QVERIFY(readFile(destination) == content);
    QCOMPARE(temporaries(remote(QString())), QStringList());
    // After success the record has to go together with the hidden file; a record left behind would
    // point to a file that no longer exists.
    QVERIFY(!LeftoverLedger(support()).find(QStringLiteral("relayed"), remote(kept.first())));
}

void TestTransferSafety::leftoversOfNoUseAreRemoved_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("removed");
    // Five kinds of leftover on each side: ten rows, of which the last two kinds are to be kept.
    for (const char *server : {"local", "remote"}) {
        QTest::addRow("%s, copy cancelled", server) << server << "cancelled" << true;
        QTest::addRow("%s, destination written since", server) << server << "finished another way" << true;
        QTest::addRow("%s, older than 7 days", server) << server << "old" << true;
        QTest::addRow("%s, interrupted yesterday", server) << server << "interrupted" << false;
        QTest::addRow("%s, left by a crash while writing", server) << server << "crashed" << false;
    }
}

// Unfinished copies of no more use go, with their records: the local ones
// when the program starts, a server's ones when it is connected again. Those
// that may still be resumed stay (a crash's is then taken as interrupted).
void TestTransferSafety::leftoversOfNoUseAreRemoved()
{
    QFETCH(QString, server);
    QFETCH(QString, kind);
    QFETCH(bool, removed);
    const bool isLocal = server == QLatin1String("local");
    // A server id that is not connected yet: connecting it further down is what sets off the
    // clean-up of that server.
    const QString serverId = isLocal ? localId() : QStringLiteral("again");
    const QString destination = isLocal ? downloads(QStringLiteral("film.mkv")) : remote(QStringLiteral("film.mkv"));
    // The temporary name follows from the destination alone, so the test can put the file exactly
    // where a copy to that place would look for it.
    const QString temporary = TransferBloc::temporaryPathFor(destination);
    QVERIFY(writeBytes(temporary, QByteArray(1000, 'x')));
    if (kind == QLatin1String("finished another way")) QVERIFY(writeBytes(destination, "came by mail"));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    LeftoverLedger::Record r;
    r.serverId = serverId;
    r.temporary = temporary;
    r.destination = destination;
    r.sourceServerId = QStringLiteral("srv");
    r.source = QStringLiteral("/films/film.mkv");
    // Larger than the 1000 bytes written above, so the file is plainly an unfinished copy.
    r.sourceSize = 5000;
    // A run id other than the current one: a record in the state "writing" then belongs to a run
    // that ended without tidying up, and not to a copy at work now.
    r.runId = QStringLiteral("an earlier run");
    r.state = kind == QLatin1String("cancelled")   ? LeftoverLedger::State::abandoned
              : kind == QLatin1String("crashed")   ? LeftoverLedger::State::writing
                                                   : LeftoverLedger::State::interrupted;
    // The old record is one minute past the limit; the others are one day old (86,400,000 ms) and
    // well within it.
    r.createdMs = kind == QLatin1String("old") ? now - LeftoverLedger::kMaxAgeMs - 60000 : now - 86400000;
    // Has to be on record before the controller is made or the server connected below, since those
    // steps start the clean-up.
    LeftoverLedger(support()).note(r);
    if (kind == QLatin1String("finished another way")) {
        // Written after the record's last change.
        QFile f(destination);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // Five seconds ahead, so that the file counts as newer than the record even where times
        // are rounded to whole seconds.
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    }

    if (isLocal) {
        makeBloc(); // a new run
    } else {
        test::await(m_ssh->connect(record(serverId)));
        m_extraSessions << serverId;
    }
    if (removed) {
        // Polled, because the clean-up runs by itself after the start or the connection, and the
        // file may go before its record does.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(temporary), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!LeftoverLedger(support()).find(serverId, temporary), 5000);
    } else {
        // The clean-up has been (a record of another server, noted with it,
        // is gone by then) and this one stayed.
        LeftoverLedger::Record other = r;
        // Only the path and the state differ from r. The server id is the same, so one
        // cleanLeftovers() call covers both records. No file is written under this name: its
        // record has to go even though there is nothing to delete.
        other.temporary = QFileInfo(temporary).path() + QStringLiteral("/.olv-gone.part");
        other.state = LeftoverLedger::State::abandoned;
        LeftoverLedger(support()).note(other);
        // Waiting for this call gives a definite moment after the clean-up. Without it, "the file
        // is still there" might only mean that the clean-up had not run yet.
        test::await(m_bloc->cleanLeftovers(serverId));
        QVERIFY(!LeftoverLedger(support()).find(serverId, other.temporary));
        QVERIFY(QFileInfo::exists(temporary));
        const auto kept = LeftoverLedger(support()).find(serverId, temporary);
        QVERIFY(kept.has_value());
        // Also holds for the "crashed" row, whose record went in as "writing" and has to come out
        // as "interrupted".
        QCOMPARE(int(kept->state), int(LeftoverLedger::State::interrupted));
    }
    // Only the leftover goes; the finished file that took its place keeps its content.
    if (kind == QLatin1String("finished another way")) QCOMPARE(readFile(destination), QByteArray("came by mail"));
}

// ---------------------------------------------------------------- questions

void TestTransferSafety::modificationTimesAreKept_data()
{
    QTest::addColumn<TransferType>("type");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("keep");
    // Three directions with three cases each: nine rows. The setting is turned off for folders
    // only.
    for (const auto &[name, type] : {std::pair{"download", TransferType::sftpToLocal},
                                     std::pair{"upload", TransferType::localToSftp},
                                     std::pair{"server to server", TransferType::sftpToSftp}}) {
        QTest::addRow("%s of a file", name) << type << false << true;
        QTest::addRow("%s of a folder", name) << type << true << true;
        QTest::addRow("%s of a folder, setting off", name) << type << true << false;
    }
}

// With "Keep modification times" every file and folder a copy writes gets
// the time of its source (also a file that replaced an older one); without
// it, the time of the copy.
void TestTransferSafety::modificationTimesAreKept()
{
    QFETCH(TransferType, type);
    QFETCH(bool, folder);
    QFETCH(bool, keep);
    const qint64 t0 = 1000000000; // September 2001
    const QString from = type == TransferType::localToSftp ? local(QStringLiteral("tree")) : remote(QStringLiteral("tree"));
    const QString to = type == TransferType::sftpToLocal ? downloads(QStringLiteral("tree")) : remote(QStringLiteral("copied"));
    const QStringList files{QStringLiteral("a.txt"), QStringLiteral("sub/b.txt"), QStringLiteral("sub/deeper/c.txt")};
    for (int i = 0; i < files.size(); ++i) QVERIFY(writeBytes(from + QLatin1Char('/') + files[i], randomBytes(1000 + i, i)));
    // A file already there is replaced by one with the source's time.
    QVERIFY(writeBytes(to + QStringLiteral("/a.txt"), "older copy"));
    // Times are set after all files are written, because creating a file changes the time of its
    // folder. Setting a file's time does not touch the folder, so the folders can follow. Each
    // path gets its own value, for example 1000000100 for "sub/b.txt" and 1000000008 for "sub", so
    // a time given to the wrong entry shows.
    for (int i = 0; i < files.size(); ++i) QVERIFY(setTimeAt(from + QLatin1Char('/') + files[i], t0 + 100 * i));
    QVERIFY(setTimeAt(from + QStringLiteral("/sub/deeper"), t0 + 7));
    QVERIFY(setTimeAt(from + QStringLiteral("/sub"), t0 + 8));
    QVERIFY(setTimeAt(from, t0 + 9));
    m_bloc->add(SetConflictPolicyEvent(ConflictPolicy::overwrite));
    m_bloc->add(SetKeepModificationTimesEvent(keep));
    // Waits until the setting is in force, so that the copy does not start under the old one.
    QTRY_COMPARE(m_bloc->state().keepModificationTimes, keep);

    const QString source = folder ? from : from + QStringLiteral("/a.txt");
    const QString destination = folder ? to : to + QStringLiteral("/a.txt");
    const TransferTask task = run(type, source, destination, folder);
    QVERIFY2(task.status == TransferStatus::success, qPrintable(task.errorMessage.value_or(QString())));
    QCOMPARE(readFile(to + QStringLiteral("/a.txt")), readFile(from + QStringLiteral("/a.txt")));

    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // For a folder six paths are checked: three files, two subfolders and the top folder, which
    // the empty string stands for. For a single file it is just "a.txt".
    QStringList checked = folder ? files + QStringList{QStringLiteral("sub/deeper"), QStringLiteral("sub"), QString()}
                                 : QStringList{files.first()};
    for (const QString &relative : checked) {
        const QString a = relative.isEmpty() ? from : from + QLatin1Char('/') + relative;
        const QString b = relative.isEmpty() ? to : to + QLatin1Char('/') + relative;
        // The source times lie in 2001, so one hour of slack is plenty to tell a kept time from
        // the time of the copy.
        if (keep) QVERIFY2(mtimeOf(b) == mtimeOf(a), qPrintable(relative + QStringLiteral(": time not kept")));
        else QVERIFY2(mtimeOf(b) > now - 3600, qPrintable(relative + QStringLiteral(": an old time without the setting")));
    }
}

// The setting "Keep modification times" is on until turned off, and is read
// back from the settings file.
void TestTransferSafety::keepTimesSettingIsStored()
{
    // A local variable that both controllers point to, so each has to be gone before this function
    // returns.
    StorageService storage(&m_platform.folders, &m_platform.credentials);
    QVERIFY(m_bloc->state().keepModificationTimes);
    m_bloc->setStorage(&storage);
    m_bloc->add(SetKeepModificationTimesEvent(false));
    QTRY_VERIFY(readFile(QDir(support()).filePath(QStringLiteral("app_settings.json"))).contains("\"keep_modification_times\""));

    makeBloc();
    // A new controller begins with the default, on. When it turns to off after setStorage(), that
    // value can only have come from the file.
    QVERIFY(m_bloc->state().keepModificationTimes);
    m_bloc->setStorage(&storage);
    QTRY_VERIFY(!m_bloc->state().keepModificationTimes);
    // Destroyed here and not in cleanup(), because storage goes out of scope first. cleanup()
    // allows for the missing controller.
    m_bloc.reset();
}

void TestTransferSafety::eachChoiceForAFile_data()
{
    QTest::addColumn<TransferType>("type");
    QTest::addColumn<ConflictChoice>("choice");
    QTest::addColumn<int>("sourceAgeSeconds");   // the existing file is an hour old
    QTest::addColumn<QString>("endsAs");          // replaced, kept, both, resumed
    // Six answers in two directions: twelve rows. The existing file is 3600 seconds old, so a
    // source of 60 is newer and one of 7200 is older. Plain overwrite is given the older source to
    // show that it pays no heed to age.
    for (const auto &[name, type] : {std::pair{"download", TransferType::sftpToLocal},
                                     std::pair{"upload", TransferType::localToSftp}}) {
        QTest::addRow("%s: overwrite", name) << type << ConflictChoice::overwrite << 7200 << "replaced";
        QTest::addRow("%s: overwrite if newer, it is", name) << type << ConflictChoice::overwriteIfNewer << 60 << "replaced";
        QTest::addRow("%s: overwrite if newer, it is not", name) << type << ConflictChoice::overwriteIfNewer << 7200 << "kept";
        QTest::addRow("%s: rename", name) << type << ConflictChoice::rename << 60 << "both";
        QTest::addRow("%s: skip", name) << type << ConflictChoice::skip << 60 << "kept";
        QTest::addRow("%s: resume onto a shorter copy", name) << type << ConflictChoice::resume << 60 << "resumed";
    }
}

// The question for one file, and what each answer does.
void TestTransferSafety::eachChoiceForAFile()
{
    QFETCH(TransferType, type);
    QFETCH(ConflictChoice, choice);
    QFETCH(int, sourceAgeSeconds);
    QFETCH(QString, endsAs);
    const bool download = type == TransferType::sftpToLocal;
    const QByteArray content = randomBytes(3 * 1024 * 1024 + 11, 25);
    // To resume, the existing file must be a true beginning of the source: its first 1,048,576 of
    // 3,145,739 bytes. The other rows use an unrelated text of 14 bytes.
    const QByteArray existing = endsAs == QLatin1String("resumed") ? content.left(1024 * 1024) : QByteArray("the old report");
    const QString source = download ? remote(QStringLiteral("report.pdf")) : local(QStringLiteral("report.pdf"));
    const QString destination = download ? downloads(QStringLiteral("report.pdf")) : remote(QStringLiteral("report.pdf"));
    QVERIFY(writeBytes(source, content));
    QVERIFY(writeBytes(destination, existing));
    // Both times are set after the writing, and the source's age decides what "overwrite if newer"
    // does.
    setMtime(destination, 3600);
    setMtime(source, sourceAgeSeconds);
    answerWith([choice](const TransferConflict &) { return std::pair{choice, false}; });

    const TransferTask task = run(type, source, destination);
    // A skipped file also ends as a success: the answer was carried out.
    QVERIFY2(task.status == TransferStatus::success, qPrintable(task.errorMessage.value_or(QString())));
    QCOMPARE(m_asked.size(), 1);
    const ConflictQuestion &q = m_asked.first().question;
    QCOMPARE(q.destination, destination);
    QVERIFY(q.destinationExists);
    QCOMPARE(q.destinationSize, qint64(existing.size()));
    QCOMPARE(q.sourceSize, qint64(content.size()));
    // Goes by the sizes alone. Even the unrelated 14 bytes qualify, so an offer to resume does not
    // mean that the contents match.
    QVERIFY(q.canResume); // shorter than the source
    // -1 means that there is no hidden unfinished copy. In the "resumed" rows it is the visible
    // file itself that is continued.
    QCOMPARE(q.partialSize, qint64(-1));
    QCOMPARE(m_asked.first().fileName, QStringLiteral("report.pdf"));
    // An answered question must leave the state, or its dialog would stay open.
    QVERIFY(m_bloc->state().conflicts.isEmpty());

    const QString renamed = QFileInfo(destination).path() + QStringLiteral("/report (1).pdf");
    if (endsAs == QLatin1String("replaced") || endsAs == QLatin1String("resumed")) {
        QVERIFY(readFile(destination) == content);
        QVERIFY(!QFileInfo::exists(renamed));
    } else if (endsAs == QLatin1String("kept")) {
        QCOMPARE(readFile(destination), existing);
    } else {
        QCOMPARE(readFile(destination), existing);
        QVERIFY(readFile(renamed) == content);
    }
    // Equal content would also result from a full copy, so the history has to prove that the copy
    // was resumed. 1,048,576 bytes are shown as 1.0 MB, since MB here means 1024 * 1024 bytes.
    if (endsAs == QLatin1String("resumed"))
        QVERIFY2(!task.history.isEmpty() && task.history.last().startsWith(QStringLiteral("Resumed report.pdf at 1.0 MB")),
                 qPrintable(task.history.join(QLatin1Char('|'))));
    QCOMPARE(temporaries(QFileInfo(destination).path()), QStringList());
}

void TestTransferSafety::applyToAllOverAFolder_data()
{
    QTest::addColumn<ConflictChoice>("choice");
    QTest::addColumn<TransferType>("type");
    QTest::newRow("download, skip all") << ConflictChoice::skip << TransferType::sftpToLocal;
    QTest::newRow("download, overwrite all") << ConflictChoice::overwrite << TransferType::sftpToLocal;
    QTest::newRow("upload, rename all") << ConflictChoice::rename << TransferType::localToSftp;
}

// A folder of 5 files, 3 of them already at the destination: one question,
// answered for all; the 2 new files are copied either way.
void TestTransferSafety::applyToAllOverAFolder()
{
    QFETCH(ConflictChoice, choice);
    QFETCH(TransferType, type);
    const bool download = type == TransferType::sftpToLocal;
    const QString source = download ? remote(QStringLiteral("photos")) : local(QStringLiteral("photos"));
    const QString destination = download ? downloads(QStringLiteral("photos")) : remote(QStringLiteral("photos"));
    for (int i = 1; i <= 5; ++i)
        QVERIFY(writeBytes(QStringLiteral("%1/p%2.jpg").arg(source).arg(i), "new " + QByteArray::number(i)));
    for (int i = 1; i <= 3; ++i)
        QVERIFY(writeBytes(QStringLiteral("%1/p%2.jpg").arg(destination).arg(i), "old " + QByteArray::number(i)));
    // The true is "Apply to all": the first question's answer is to cover the other files as well.
    answerWith([choice](const TransferConflict &) { return std::pair{choice, true}; });

    // A second task of the same paste: "Apply to all" covers it too.
    QVERIFY(writeBytes(source + QStringLiteral("-extra.jpg"), "extra new"));
    QVERIFY(writeBytes(destination + QStringLiteral("-extra.jpg"), "extra old"));
    // (After the folder: its answer was given for all.)
    const QString batch = QStringLiteral("one paste");
    // Both tasks carry the same batch id, which is what ties them to one paste. The first is
    // waited for before the second starts, so that the answer already exists when the second meets
    // its file.
    const TransferTask folder = finished(start(type, source, destination, true, QStringLiteral("srv"), batch));
    const TransferTask file = finished(start(type, source + QStringLiteral("-extra.jpg"),
                                             destination + QStringLiteral("-extra.jpg"), false, QStringLiteral("srv"), batch));
    QVERIFY2(folder.status == TransferStatus::success, qPrintable(folder.errorMessage.value_or(QString())));
    QVERIFY2(file.status == TransferStatus::success, qPrintable(file.errorMessage.value_or(QString())));
    // Four files collide, p1 to p3 and the extra one, and only the first of them asks.
    QCOMPARE(m_asked.size(), 1);
    QVERIFY(m_asked.first().question.inFolder);
    // All five count, also when three of them were skipped.
    QCOMPARE(folder.fileCount, qint64(5));

    for (int i = 1; i <= 5; ++i) {
        const QString path = QStringLiteral("%1/p%2.jpg").arg(destination).arg(i);
        const QByteArray fresh = "new " + QByteArray::number(i);
        const QByteArray old = "old " + QByteArray::number(i);
        // p4 and p5 had nothing in their way, so they are copied whatever the answer was.
        if (i > 3) {
            QCOMPARE(readFile(path), fresh);
            continue;
        }
        switch (choice) {
        case ConflictChoice::skip: QCOMPARE(readFile(path), old); break;
        case ConflictChoice::overwrite: QCOMPARE(readFile(path), fresh); break;
        // Rename: the old file stays and the new one gets a number, such as "p1 (1).jpg".
        default:
            QCOMPARE(readFile(path), old);
            QCOMPARE(readFile(QStringLiteral("%1/p%2 (1).jpg").arg(destination).arg(i)), fresh);
        }
    }
    const QByteArray extra = readFile(destination + QStringLiteral("-extra.jpg"));
    QCOMPARE(extra, choice == ConflictChoice::overwrite ? QByteArray("extra new") : QByteArray("extra old"));
}

void TestTransferSafety::settingAnswersWithoutAsking_data()
{
    QTest::addColumn<ConflictPolicy>("policy");
    QTest::addColumn<QString>("endsAs");
    QTest::newRow("overwrite") << ConflictPolicy::overwrite << "replaced";
    QTest::newRow("overwrite if newer") << ConflictPolicy::overwriteIfNewer << "replaced";
    QTest::newRow("skip") << ConflictPolicy::skip << "kept";
    QTest::newRow("rename") << ConflictPolicy::rename << "both";
}

// With the setting at anything but Ask, nothing is asked.
void TestTransferSafety::settingAnswersWithoutAsking()
{
    QFETCH(ConflictPolicy, policy);
    QFETCH(QString, endsAs);
    m_bloc->add(SetConflictPolicyEvent(policy));
    // No question is expected. If one came up all the same, it would be answered at once and the
    // test would fail on m_asked, instead of waiting for its timeout.
    answerWith([](const TransferConflict &) { return std::pair{ConflictChoice::skip, false}; });
    const QString source = remote(QStringLiteral("notes.txt"));
    const QString destination = downloads(QStringLiteral("notes.txt"));
    QVERIFY(writeBytes(source, "the server's notes"));
    QVERIFY(writeBytes(destination, "my notes"));
    // The source was written just now, so it is the newer one and "overwrite if newer" has to
    // replace the file.
    setMtime(destination, 3600);
    const TransferTask task = run(TransferType::sftpToLocal, source, destination);
    QVERIFY2(task.status == TransferStatus::success, qPrintable(task.errorMessage.value_or(QString())));
    QVERIFY(m_asked.isEmpty());
    QCOMPARE(readFile(destination), endsAs == QLatin1String("replaced") ? QByteArray("the server's notes") : QByteArray("my notes"));
    // The numbered name may exist for rename only; with any other setting it would be a stray
    // copy.
    QCOMPARE(QFileInfo::exists(downloads(QStringLiteral("notes (1).txt"))), endsAs == QLatin1String("both"));
}

// "When a file exists" lives in the settings file: Ask at first, kept when
// changed, read again by the next run.
void TestTransferSafety::settingIsKeptInTheSettingsFile()
{
    StorageService storage(&m_platform.folders, &m_platform.credentials);
    m_bloc->setStorage(&storage);
    // Time for the stored settings to be read, so that Ask is checked after loading and not just
    // as the starting value.
    QTest::qWait(100);
    QCOMPARE(int(m_bloc->state().conflictPolicy), int(ConflictPolicy::ask));
    m_bloc->add(SetConflictPolicyEvent(ConflictPolicy::overwriteIfNewer));
    // The file is written some time after the event, hence the polling. The value is looked for
    // once the key is there.
    QTRY_VERIFY(readFile(QDir(support()).filePath(QStringLiteral("app_settings.json"))).contains("\"when_file_exists\""));
    QVERIFY(readFile(QDir(support()).filePath(QStringLiteral("app_settings.json"))).contains("\"overwrite_if_newer\""));

    makeBloc();
    m_bloc->setStorage(&storage);
    QTRY_COMPARE(int(m_bloc->state().conflictPolicy), int(ConflictPolicy::overwriteIfNewer));
    // As in keepTimesSettingIsStored(), the controller has to go before the local storage object.
    m_bloc.reset();
}

// A download aimed outside Downloads and Documents lands in Downloads: a
// file of that name there is asked about (here report.pdf of another
// server), and Rename keeps both.
void TestTransferSafety::downloadsRedirectAsks()
{
    const QString source = remote(QStringLiteral("b/report.pdf"));
    QVERIFY(writeBytes(source, "report of server B"));
    QVERIFY(writeBytes(downloads(QStringLiteral("report.pdf")), "report of server A"));
    answerWith([](const TransferConflict &) { return std::pair{ConflictChoice::rename, false}; });
    // The destination lies under m_local, which is outside the home folder, so neither Downloads
    // nor Documents contains it.
    const TransferTask task = run(TransferType::sftpToLocal, source, local(QStringLiteral("elsewhere/report.pdf")));
    QVERIFY2(task.status == TransferStatus::success, qPrintable(task.errorMessage.value_or(QString())));
    QCOMPARE(m_asked.size(), 1);
    QVERIFY(m_asked.first().question.redirected);
    // The question has to name the place where the file would really land, not the one that was
    // requested.
    QCOMPARE(m_asked.first().question.destination, downloads(QStringLiteral("report.pdf")));
    QCOMPARE(readFile(downloads(QStringLiteral("report.pdf"))), QByteArray("report of server A"));
    QCOMPARE(readFile(downloads(QStringLiteral("report (1).pdf"))), QByteArray("report of server B"));
    QVERIFY(!QFileInfo::exists(local(QStringLiteral("elsewhere/report.pdf"))));
}

// The question is a dialog over the window; while it waits, the other copies
// go on and the window keeps working. Its answer, given in the dialog, goes to
// the copy that asked.
void TestTransferSafety::questionWaitsWhileOtherCopiesGoOn()
{
    AppScope scope;
    // The widget works on this test's controller. It is destroyed with the window when the
    // function returns, before cleanup() destroys the controller.
    scope.transfers = m_bloc.get();
    QWidget window;
    window.resize(900, 600);
    auto *column = new QVBoxLayout(&window);
    column->addStretch(1);
    auto *panel = new TransferManagerWidget(scope, &window);
    column->addWidget(panel);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QVERIFY(writeBytes(remote(QStringLiteral("asks.txt")), "the server's version"));
    QVERIFY(writeBytes(downloads(QStringLiteral("asks.txt")), "the local version"));
    const QByteArray free = randomBytes(4 * 1024 * 1024, 31);
    QVERIFY(writeBytes(remote(QStringLiteral("free.bin")), free));
    // start() and not run(): this copy cannot end until its question is answered further down.
    const QString asking = start(TransferType::sftpToLocal, remote(QStringLiteral("asks.txt")), downloads(QStringLiteral("asks.txt")));
    QTRY_VERIFY_WITH_TIMEOUT(panel->conflictDialog() && panel->conflictDialog()->isVisible(), 30000);
    QVERIFY(panel->conflictDialog()->isModal() || panel->conflictDialog()->windowModality() != Qt::NonModal);
    QCOMPARE(panel->conflictDialog()->conflict().fileName, QStringLiteral("asks.txt"));

    // Runs to its end with the dialog still open. The wait inside keeps the event loop turning, so
    // this also fails if the dialog blocks the program.
    const TransferTask other = run(TransferType::sftpToLocal, remote(QStringLiteral("free.bin")), downloads(QStringLiteral("free.bin")));
    QVERIFY2(other.status == TransferStatus::success, qPrintable(other.errorMessage.value_or(QString())));
    QVERIFY(readFile(downloads(QStringLiteral("free.bin"))) == free);
    // A copy waiting for an answer still counts as running, and the file it asks about is
    // untouched.
    QCOMPARE(olv::toString(m_bloc->state().taskById(asking)->status), QStringLiteral("TransferStatus.running"));
    QCOMPARE(readFile(downloads(QStringLiteral("asks.txt"))), QByteArray("the local version"));

    // The button is found by its object name, so a change to its label does not break the test but
    // a new object name does.
    QTest::mouseClick(panel->conflictDialog()->findChild<QPushButton *>(QStringLiteral("conflictOverwrite")), Qt::LeftButton);
    const TransferTask answered = finished(asking);
    QVERIFY2(answered.status == TransferStatus::success, qPrintable(answered.errorMessage.value_or(QString())));
    QCOMPARE(readFile(downloads(QStringLiteral("asks.txt"))), QByteArray("the server's version"));
    QTRY_VERIFY(!panel->conflictDialog());
    QVERIFY(m_bloc->state().conflicts.isEmpty());
}

// ---------------------------------------------------------------- many files

namespace {

// A nested tree of small files (some empty) under root; relative path -> content.
QMap<QString, QByteArray> makeTree(const QString &root, int files, quint32 seed)
{
    // The shape follows from the index. Every seventh file lies at the top and every eleventh is
    // empty; the rest have 1 to 24,576 bytes. So 1 gives "d1/e1/f1.dat" with 978 bytes, 7 gives
    // "top7.dat", and 11 gives the empty "d1/e2/f11.dat". The index is part of each name, so no
    // two files collide.
    QMap<QString, QByteArray> tree;
    for (int i = 0; i < files; ++i) {
        const QString relative = QStringLiteral("d%1/e%2/f%3.dat").arg(i % 5).arg(i % 3).arg(i);
        const QString path = i % 7 == 0 ? QStringLiteral("top%1.dat").arg(i) : relative;
        const QByteArray content = i % 11 == 0 ? QByteArray() : randomBytes(1 + (i * 977) % (24 * 1024), seed + quint32(i));
        tree.insert(path, content);
        // An empty map reports the failure; the caller finds it by checking the number of files.
        if (!writeBytes(root + QLatin1Char('/') + path, content)) return {};
    }
    return tree;
}

// The files under root (relative path -> content), hidden ones too.
QMap<QString, QByteArray> readTree(const QString &root)
{
    QMap<QString, QByteArray> out;
    // Hidden files are included so that a leftover temporary file shows up as an unexpected name.
    // Empty folders do not appear.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(QDir(root).relativeFilePath(path), readFile(path));
    }
    return out;
}

// Like temporaries(), but for the whole tree, since each file's hidden copy lies in its own
// folder. A root that does not exist yet counts as 0.
int temporariesUnder(const QString &root)
{
    int n = 0;
    QDirIterator it(root, {QStringLiteral(".olv-*")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

} // namespace

void TestTransferSafety::manyFilesInFlight_data()
{
    QTest::addColumn<TransferType>("type");
    QTest::newRow("download") << TransferType::sftpToLocal;
    QTest::newRow("upload") << TransferType::localToSftp;
    QTest::newRow("server to server") << TransferType::sftpToSftp;
}

// A folder of a few hundred small files in nested folders copies byte for
// byte with several files under way at once; the one file already at the
// destination is asked about (and kept, the new one beside it). A cancel
// midway leaves only whole files under their names and no hidden ones.
void TestTransferSafety::manyFilesInFlight()
{
    QFETCH(TransferType, type);
    auto relay = relayedServer();
    QVERIFY(relay);
    // Slow enough that files overlap visibly; the copy itself holds back nothing.
    relay->setRate(3 * 1000 * 1000);
    const bool download = type == TransferType::sftpToLocal;
    const QString source = type == TransferType::localToSftp ? local(QStringLiteral("tree")) : remote(QStringLiteral("tree"));
    const QString destination = download ? downloads(QStringLiteral("tree")) : remote(QStringLiteral("copy"));
    const QMap<QString, QByteArray> tree = makeTree(source, 300, 40);
    QCOMPARE(tree.size(), 300);
    // File 1 is neither at the top nor empty, so it is a nested file with real content.
    // manyFilesInFlight() expects exactly this one to raise a question.
    const QString existing = QStringLiteral("d1/e1/f1.dat");
    QVERIFY(tree.contains(existing));
    QVERIFY(writeBytes(destination + QLatin1Char('/') + existing, "already here"));
    answerWith([](const TransferConflict &) { return std::pair{ConflictChoice::rename, false}; });

    // The most hidden files at once under the destination while it runs.
    int mostAtOnce = 0;
    QTimer sampler;
    // Runs from the event loop while finished() waits. A look every 2 ms can miss moments, so the
    // number found is a lower bound of what was really under way; two at once are enough to prove
    // the point.
    QObject::connect(&sampler, &QTimer::timeout, [&] { mostAtOnce = std::max(mostAtOnce, temporariesUnder(destination)); });
    sampler.start(2);
    const TransferTask task = finished(start(type, source, destination, true, QStringLiteral("relayed")), 180000);
    sampler.stop();
    QVERIFY2(task.status == TransferStatus::success, qPrintable(task.errorMessage.value_or(QString())));
    QCOMPARE(task.fileCount, qint64(300));
    QCOMPARE(m_asked.size(), 1);
    QCOMPARE(m_asked.first().fileName, QStringLiteral("f1.dat"));
    QVERIFY2(mostAtOnce >= 2, qPrintable(QStringLiteral("at most %1 file(s) under way at once").arg(mostAtOnce)));

    QMap<QString, QByteArray> expected = tree;
    expected.insert(existing, "already here");
    expected.insert(QStringLiteral("d1/e1/f1 (1).dat"), tree.value(existing));
    const QMap<QString, QByteArray> copied = readTree(destination);
    // 301 names: the 300 of the tree and the renamed "f1 (1).dat". Both maps are sorted by name,
    // so comparing the keys finds missing as well as extra files before the contents are looked
    // at.
    QCOMPARE(copied.keys(), expected.keys());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QVERIFY2(copied.value(it.key()) == it.value(), qPrintable(it.key()));

    // Again to a new place, cancelled midway.
    const QString second = download ? downloads(QStringLiteral("tree-2")) : remote(QStringLiteral("copy-2"));
    qint64 total = 0;
    for (const QByteArray &content : tree) total += content.size();
    const QString id = start(type, source, second, true, QStringLiteral("relayed"));
    // A quarter of the bytes is enough for some files to be complete while many are still to come.
    QTRY_VERIFY_WITH_TIMEOUT(m_bloc->state().taskById(id)->transferredBytes > total / 4, 60000);
    m_bloc->add(CancelTransferEvent(id));
    const TransferTask cancelled = finished(id);
    QCOMPARE(olv::toString(cancelled.status), QStringLiteral("TransferStatus.failed"));
    QTRY_COMPARE_WITH_TIMEOUT(temporariesUnder(second), 0, 20000);
    const QMap<QString, QByteArray> partial = readTree(second);
    // If all files had arrived, the cancel would have proved nothing, so that counts as a failure
    // of the test.
    QVERIFY2(partial.size() < tree.size(), "the cancel came after the last file");
    for (auto it = partial.cbegin(); it != partial.cend(); ++it) {
        // Fails for a hidden leftover too, as its name is not in the source tree. The next line
        // then makes sure that a file under its proper name is whole.
        QVERIFY2(tree.contains(it.key()), qPrintable(it.key()));
        QVERIFY2(it.value() == tree.value(it.key()), qPrintable(QStringLiteral("half a file under %1").arg(it.key())));
    }
}

// ---------------------------------------------------------------- resume

void TestTransferSafety::resumeAfterACut_data()
{
    QTest::addColumn<TransferType>("type");
    QTest::addColumn<bool>("spoilTail");
    QTest::newRow("download") << TransferType::sftpToLocal << false;
    QTest::newRow("upload") << TransferType::localToSftp << false;
    QTest::newRow("download whose unfinished copy does not match") << TransferType::sftpToLocal << true;
}

// A copy cut off (and not reconnected) is resumed from its row: it continues
// from the unfinished file's length, so only the rest crosses the link, and
// the result is the source byte for byte. An unfinished file whose last bytes
// differ from the source is not continued: the copy starts again.
void TestTransferSafety::resumeAfterACut()
{
    QFETCH(TransferType, type);
    QFETCH(bool, spoilTail);
    auto relay = relayedServer();
    QVERIFY(relay);
    relay->setRate(16 * 1000 * 1000);
    m_bloc->setReconnectDelays({});
    const bool download = type == TransferType::sftpToLocal;
    const QByteArray content = randomBytes(40 * 1024 * 1024, 26);
    const QString source = download ? remote(QStringLiteral("disk.img")) : local(QStringLiteral("disk.img"));
    const QString destination = download ? downloads(QStringLiteral("disk.img")) : remote(QStringLiteral("disk.img"));
    QVERIFY(writeBytes(source, content));
    const QString id = start(type, source, destination, false, QStringLiteral("relayed"));
    QTRY_VERIFY_WITH_TIMEOUT(m_bloc->state().taskById(id)->transferredBytes > 12 * 1024 * 1024, 30000);
    relay->cut();
    TransferTask task = finished(id);
    QCOMPARE(olv::toString(task.status), QStringLiteral("TransferStatus.failed"));
    QVERIFY(task.resumable);
    const QString temporary = TransferBloc::temporaryPathFor(destination);
    const qint64 partial = QFileInfo(temporary).size();
    // At least 4 MiB, although more than 12 MiB were reported: the unfinished file may be shorter
    // than the count shown. It also has to be shorter than the source, or nothing would be left to
    // resume.
    QVERIFY2(partial > 4 * 1024 * 1024 && partial < content.size(), qPrintable(QString::number(partial)));
    if (spoilTail) {
        QFile f(temporary);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // Only the last 100 bytes are changed and the length stays the same, so the mismatch can
        // be found by comparing content, not by size.
        QVERIFY(f.seek(partial - 100));
        f.write(QByteArray(100, '!'));
    }

    // The relay has counted since the first part of the copy; the difference from here on is what
    // the resumed copy moved. Downloads are counted towards the client, uploads towards the
    // server.
    const qint64 before = download ? relay->bytesToClient() : relay->bytesToServer();
    // Lifts the limit, so the rest comes as fast as it can.
    relay->setRate(0);
    m_bloc->add(ResumeTransferEvent(id));
    // The task still shows "failed" from the cut, and finished() would take that for the end of
    // the resumed copy. So the test first waits until the status has changed.
    QTRY_VERIFY(m_bloc->state().taskById(id)->status != TransferStatus::failed);
    task = finished(id);
    QVERIFY2(task.status == TransferStatus::success, qPrintable(task.errorMessage.value_or(QString())));
    QVERIFY(readFile(destination) == content);
    QCOMPARE(temporaries(QFileInfo(destination).path()), QStringList());
    const qint64 moved = (download ? relay->bytesToClient() : relay->bytesToServer()) - before;
    const qint64 rest = content.size() - (spoilTail ? 0 : partial);
    // The allowance is a tenth plus 1 MiB for what the protocol adds. With 12 of 40 MiB in place,
    // 28 are left and at most 31.8 may cross, so a copy that quietly began again would be caught.
    // With a spoilt tail the whole file has to cross.
    QVERIFY2(moved >= rest && moved < rest + rest / 10 + 1024 * 1024,
             qPrintable(QStringLiteral("%1 bytes crossed for the %2 bytes left").arg(moved).arg(rest)));
    const QString line = task.history.isEmpty() ? QString() : task.history.last();
    QVERIFY2(line.startsWith(spoilTail ? QStringLiteral("Started disk.img again") : QStringLiteral("Resumed disk.img at")),
             qPrintable(task.history.join(QLatin1Char('|'))));
    // The part that was there before counts too, so the row ends at the full size and not at the
    // size of the rest.
    QCOMPARE(task.transferredBytes, qint64(content.size()));
}

// The program quit in the middle of a download: the next run, copying the
// same file to the same place, is asked whether to resume, and only the rest
// crosses the link.
void TestTransferSafety::resumeAfterAQuit()
{
    auto relay = relayedServer();
    QVERIFY(relay);
    relay->setRate(16 * 1000 * 1000);
    const QByteArray content = randomBytes(40 * 1024 * 1024, 27);
    const QString source = remote(QStringLiteral("movie.mp4"));
    const QString destination = downloads(QStringLiteral("movie.mp4"));
    QVERIFY(writeBytes(source, content));
    const QString id = start(TransferType::sftpToLocal, source, destination, false, QStringLiteral("relayed"));
    QTRY_VERIFY_WITH_TIMEOUT(m_bloc->state().taskById(id)->transferredBytes > 12 * 1024 * 1024, 30000);
    // Quit: the controller closes, its copies stop.
    m_bloc->close();
    // Both conditions are needed before the controller is destroyed: no destination held, and the
    // worker done with its own work.
    QTRY_VERIFY_WITH_TIMEOUT(m_bloc->busyDestinations().isEmpty() && m_bloc->transferWorker()->isIdle(), 30000);
    m_bloc.reset();
    QVERIFY(!QFileInfo::exists(destination));
    const QString temporary = TransferBloc::temporaryPathFor(destination);
    const qint64 partial = QFileInfo(temporary).size();
    QVERIFY(partial > 4 * 1024 * 1024);
    // Recorded under localId(), because the unfinished file of a download lies on this machine and
    // not on the server.
    const auto kept = LeftoverLedger(support()).find(localId(), temporary);
    QVERIFY(kept.has_value());
    QCOMPARE(int(kept->state), int(LeftoverLedger::State::interrupted));

    makeBloc(); // the next run
    // Set after makeBloc(), as the subscription belongs to the new controller.
    answerWith([](const TransferConflict &) { return std::pair{ConflictChoice::resume, false}; });
    relay->setRate(0);
    const qint64 before = relay->bytesToClient();
    const TransferTask task = run(TransferType::sftpToLocal, source, destination, false, QStringLiteral("relayed"));
    QVERIFY2(task.status == TransferStatus::success, qPrintable(task.errorMessage.value_or(QString())));
    QCOMPARE(m_asked.size(), 1);
    // The name itself is free, so the question comes from the unfinished copy alone.
    QVERIFY(!m_asked.first().question.destinationExists);
    QCOMPARE(m_asked.first().question.partialSize, partial);
    QVERIFY(readFile(destination) == content);
    const qint64 moved = relay->bytesToClient() - before;
    const qint64 rest = content.size() - partial;
    QVERIFY2(moved >= rest && moved < rest + rest / 10 + 1024 * 1024,
             qPrintable(QStringLiteral("%1 bytes crossed for the %2 bytes left").arg(moved).arg(rest)));
    QVERIFY(!LeftoverLedger(support()).find(localId(), temporary));
}

// ---------------------------------------------------------------- reconnect

// The link is cut twice during one download: each time the copy reconnects
// by itself and goes on from where it was; the row says so while it waits and
// keeps both in its history; the file is the source byte for byte.
void TestTransferSafety::reconnectsTwiceDuringOneDownload()
{
    auto relay = relayedServer();
    QVERIFY(relay);
    // 64 MiB at 12 MB/s take about 5.6 seconds, long enough for two cuts. The reconnect delays are
    // left as they are, unlike in the tests that want a cut to be final.
    relay->setRate(12 * 1000 * 1000);
    const QByteArray content = randomBytes(64 * 1024 * 1024, 28);
    const QString source = remote(QStringLiteral("backup.tar"));
    const QString destination = downloads(QStringLiteral("backup.tar"));
    QVERIFY(writeBytes(source, content));
    QStringList notes;
    // Ends with the test (the controller lives on until cleanup).
    QObject watch;
    // Collects each different note once as the state changes. A note may show only briefly, and a
    // test that polled the task could miss it.
    m_bloc->subscribe([&](const TransferState &s) {
        if (!s.tasks.isEmpty() && !s.tasks.last().note.isEmpty() && !notes.contains(s.tasks.last().note))
            notes << s.tasks.last().note;
    }, &watch);
    const QString id = start(TransferType::sftpToLocal, source, destination, false, QStringLiteral("relayed"));
    QTRY_VERIFY_WITH_TIMEOUT(m_bloc->state().taskById(id)->transferredBytes > 10 * 1024 * 1024, 30000);
    relay->cut();
    QTRY_VERIFY_WITH_TIMEOUT(notes.contains(QStringLiteral("Reconnecting (1/3)…")), 10000);
    // Moving again, past where it was.
    QTRY_VERIFY_WITH_TIMEOUT(m_bloc->state().taskById(id)->note.isEmpty()
                                 && m_bloc->state().taskById(id)->transferredBytes > 30 * 1024 * 1024, 40000);
    // Comes only after the note is cleared and more than 30 MiB are through, so it hits a copy
    // that has resumed and is moving again, not one still reconnecting.
    relay->cut();
    const TransferTask task = finished(id, 120000);
    QVERIFY2(task.status == TransferStatus::success, qPrintable(task.errorMessage.value_or(QString())));
    QVERIFY(readFile(destination) == content);
    const QStringList reconnects = task.history.filter(QStringLiteral("reconnecting ("));
    QCOMPARE(reconnects.size(), 2);
    QVERIFY2(reconnects.at(0).endsWith(QStringLiteral("reconnecting (1/3)")), qPrintable(reconnects.at(0)));
    // Two entries are allowed here: the count may start again at 1 after the progress made since
    // the first cut, or go on to 2.
    QVERIFY2(reconnects.at(1).endsWith(QStringLiteral("reconnecting (1/3)"))
                 || reconnects.at(1).endsWith(QStringLiteral("reconnecting (2/3)")),
             qPrintable(reconnects.at(1)));
    // The content would be right after a full restart as well; these two entries prove that each
    // reconnection continued the file.
    QCOMPARE(task.history.filter(QStringLiteral("Resumed backup.tar at")).size(), 2);
    QCOMPARE(temporaries(QFileInfo(destination).path()), QStringList());
}

// A login refused when reconnecting ends the copy at once: no more tries.
void TestTransferSafety::refusedLoginIsNotRetried()
{
    auto relay = relayedServer();
    QVERIFY(relay);
    relay->setRate(12 * 1000 * 1000);
    const QString keys = QDir(m_sshd.dir()).filePath(QStringLiteral("authorized_keys"));
    const QByteArray authorized = readFile(keys);
    // The server is shared by all tests. The guard puts the keys back even when a check below
    // leaves the function early; otherwise later logins would be refused.
    const auto restore = qScopeGuard([&] { writeBytes(keys, authorized); });
    const QByteArray content = randomBytes(40 * 1024 * 1024, 29);
    const QString source = remote(QStringLiteral("a.bin"));
    const QString destination = downloads(QStringLiteral("a.bin"));
    QVERIFY(writeBytes(source, content));
    const QString id = start(TransferType::sftpToLocal, source, destination, false, QStringLiteral("relayed"));
    QTRY_VERIFY_WITH_TIMEOUT(m_bloc->state().taskById(id)->transferredBytes > 4 * 1024 * 1024, 30000);
    // The key is no longer accepted, then the link goes.
    QVERIFY(writeBytes(keys, QByteArray()));
    relay->cut();
    const TransferTask task = finished(id, 60000);
    QCOMPARE(olv::toString(task.status), QStringLiteral("TransferStatus.failed"));
    QVERIFY2(task.errorMessage->contains(QStringLiteral("Authentication failed")), qPrintable(*task.errorMessage));
    // One try and no more: the refusal ended the copy, although a lost link would have been tried
    // again.
    QCOMPARE(task.history.filter(QStringLiteral("reconnecting (")).size(), 1);
    // What came so far waits to be resumed.
    QVERIFY(task.resumable);
    QVERIFY(!QFileInfo::exists(destination));
}

// ---------------------------------------------------------------- speed

// Through a link held to 3 MB/s, the row's speed is that rate (within a
// fifth) and its time left what the rest takes at it.
void TestTransferSafety::speedAndTimeLeftFollowTheLink()
{
    auto relay = relayedServer();
    QVERIFY(relay);
    constexpr double kRate = 3e6;
    relay->setRate(qint64(kRate));
    // 12 seconds at 3 MB/s. Measuring begins after 15 of the 36 million bytes and takes about 2
    // seconds, so the copy is still running when its row is read.
    const QByteArray content = randomBytes(36 * 1000 * 1000, 30);
    const QString source = remote(QStringLiteral("slow.bin"));
    QVERIFY(writeBytes(source, content));
    const QString id = start(TransferType::sftpToLocal, source, downloads(QStringLiteral("slow.bin")), false,
                             QStringLiteral("relayed"));
    // Past the first seconds (connection, window growth), as a user would look.
    QTRY_VERIFY_WITH_TIMEOUT(m_bloc->state().taskById(id)->transferredBytes > 15 * 1000 * 1000, 30000);
    QList<double> speeds;
    // Five looks 400 ms apart: the speed has to stay near the rate, not just touch it once.
    for (int i = 0; i < 5; ++i) {
        QTest::qWait(400);
        speeds << m_bloc->state().taskById(id)->bytesPerSecond;
    }
    // One copy of the task for all that follows, so the text and the expected time left are worked
    // out from the same numbers.
    const TransferTask shown = *m_bloc->state().taskById(id);
    for (double s : speeds) QVERIFY2(std::abs(s - kRate) < kRate * 0.2, qPrintable(QString::number(s)));
    QCOMPARE(shown.totalBytes, qint64(content.size()));

    // The row's text: bytes of the total, the speed, the time left.
    const QString text = TransferListModel::detailText(shown);
    // 36,000,000 bytes divided by 1,048,576 give 34.3, so the row's MB is 1024 * 1024 bytes. For
    // the same reason a rate of 3,000,000 bytes per second reads as about 2.9 MB/s, and the
    // captured number is multiplied back before it is compared.
    const QRegularExpression form(QStringLiteral("^[0-9.]+ MB of 34.3 MB · ([0-9.]+) MB/s · (\\d+):(\\d\\d) left$"));
    const auto m = form.match(text);
    QVERIFY2(m.hasMatch(), qPrintable(text));
    const double shownRate = m.captured(1).toDouble() * 1048576.0;
    QVERIFY2(std::abs(shownRate - kRate) < kRate * 0.2, qPrintable(text));
    const qint64 left = m.captured(2).toLongLong() * 60 + m.captured(3).toLongLong();
    const double expected = double(content.size() - shown.transferredBytes) / kRate;
    // A fifth plus one second, the second being for rounding. With 15 million bytes left, 5
    // seconds are expected and 3 to 7 are accepted.
    QVERIFY2(std::abs(double(left) - expected) <= expected * 0.2 + 1, qPrintable(text));
    // The rest of the file proves nothing more, so it is not waited for.
    m_bloc->add(CancelTransferEvent(id));
}

// In a program built with Qt Widgets this makes a QApplication, which the window and the dialog
// need. The include below it is required because the Q_OBJECT class is defined in a source file
// and not in a header.
QTEST_MAIN(TestTransferSafety)
#include "tst_transfer_safety.moc"
