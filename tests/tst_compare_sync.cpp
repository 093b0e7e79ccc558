// Comparing folder trees (local, on a server, on two servers) and walking
// server trees with many listings in flight.
#include "core/errors.h"
#include "core/localfs/local_fs.h"
#include "core/models/server_connection.h"
#include "core/models/tab_model.h"
#include "core/ssh/sftp_service.h"
#include "core/ssh/ssh_client_service.h"
#include "core/sync/folder_compare.h"
#include "core/sync/sync_plan.h"
#include "core/sync/tree_walk.h"
#include "core/services/background_transfer_service.h"
#include "app_scope.h"
#include "features/compare/compare_controller.h"
#include "features/compare/folder_sync.h"
#include "features/compare/models/compare_model.h"
#include "features/compare/widgets/compare_view.h"
#include "ui/app_colors.h"
#include "ui/theme.h"
#include "features/transfer/transfer_bloc.h"
#include "features/transfer/transfer_event.h"
#include "support/fake_platform.h"
#include "support/asyncssh_server.h"
#include "support/await.h"
#include "support/local_files.h"
#include "support/sshd_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeView>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace olv;
using namespace olv::test;

// QVariant must be able to hold a SyncDirection, since syncInEachDirection_data has a column of
// that type and the test fetches it by QFETCH. It stands outside the unnamed namespace because the
// macro belongs at global scope.
Q_DECLARE_METATYPE(olv::SyncDirection)

namespace {

// A fixed origin for the file times makeTree sets. Two trees written moments apart still get equal
// times for equal "@" values, so a compare sees just the differences a test asks for.
constexpr qint64 kBase = 1600000000; // September 2020

// mkdir -p by bytes.
bool makePathRaw(const QByteArray &path)
{
    // Makes the prefix that ends at each slash, then the whole path. For "/a/b" the loop stops at
    // 2 ("/a") and at 4 ("/a/b"). Starting at 1 passes over the leading slash, and an empty path
    // makes nothing and succeeds.
    for (qsizetype at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        const QByteArray part = path.left(at);
        // EEXIST counts as success, so lines that share parent folders can be given in any order.
        if (::mkdir(part.constData(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Makes a small tree from lines: "path=content@seconds" a file (content and
// time after kBase optional), "path/" a folder, "path->target" a link. Path
// bytes are taken as they are (Latin-1 escapes give names that are not UTF-8).
bool makeTree(const QString &root, const QStringList &lines)
{
    // The root is made even when there are no lines; "two empty trees" still needs two folders to
    // walk.
    if (!makePathRaw(QFile::encodeName(root))) return false;
    // The root goes through Qt's file name encoding, but the lines are turned into bytes as
    // Latin-1, one byte per character. So "\xe9" in a test reaches the disk as the single byte E9,
    // which is not valid UTF-8 there.
    const QByteArray base = QFile::encodeName(root) + '/';
    for (const QString &line : lines) {
        // The target is stored just as written, without the root before it: "to-file->real.txt"
        // points beside the link, and "dangling->nowhere" may point at nothing. The link's parent
        // folder is not made here, so an earlier line must have made it.
        if (line.contains(QStringLiteral("->"))) {
            const QStringList parts = line.split(QStringLiteral("->"));
            if (::symlink(parts[1].toLatin1().constData(), (base + parts[0].toLatin1()).constData()) != 0) return false;
            continue;
        }
        if (line.endsWith(QLatin1Char('/'))) {
            // The slash is cut off and missing parents are made too, so "deep/er/" gives both
            // folders. Folder times are left as the system sets them.
            if (!makePathRaw(base + line.toLatin1().chopped(1))) return false;
            continue;
        }
        QString path = line, content = QStringLiteral("x");
        qint64 at = 0;
        // The time is cut off before the content because it comes last: "size.txt=abc@0" becomes
        // "size.txt=abc" and 0, then "size.txt" and "abc". Neither a name nor its content can
        // therefore hold an "@".
        if (path.contains(QLatin1Char('@'))) {
            at = path.section(QLatin1Char('@'), 1).toLongLong();
            path = path.section(QLatin1Char('@'), 0, 0);
        }
        if (path.contains(QLatin1Char('='))) {
            // Everything after the first "=" is content, so the content may hold more of them but
            // the name may not.
            content = path.section(QLatin1Char('='), 1);
            path = path.section(QLatin1Char('='), 0, 0);
        }
        const QByteArray bytes = base + path.toLatin1();
        // A slash is always found, as base ends in one; for a file right below the root this makes
        // the root again, which does no harm.
        const int slash = bytes.lastIndexOf('/');
        if (!makePathRaw(bytes.left(slash))) return false;
        const int fd = ::open(bytes.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return false;
        const QByteArray data = content.toLatin1();
        // A short write counts as a failure, but the result is kept first so that the descriptor
        // is closed either way.
        const bool written = ::write(fd, data.constData(), size_t(data.size())) == data.size();
        ::close(fd);
        // Times are set after the write, which would otherwise move the modification time to now.
        // Both are whole seconds: "@100" gives kBase + 100 with no fraction.
        struct timespec times[2] = {{time_t(kBase + at), 0}, {time_t(kBase + at), 0}};
        if (!written || ::utimensat(AT_FDCWD, bytes.constData(), times, 0) != 0) return false;
    }
    return true;
}

// Turns rows into text such as "a/size.txt: different size", with a slash after folders, in the
// order the compare gave them. Names go back to bytes and then to one character per byte, so the
// expected lists can use the same Latin-1 escapes as the lines for makeTree.
QStringList shown(const QList<CompareRow> &rows, bool withSame = false)
{
    QStringList out;
    for (const CompareRow &r : rows)
        if (withSame || r.kind != CompareKind::same)
            out << QString::fromLatin1(localfs::encodeName(r.relativePath)) + (r.isDirectory ? QStringLiteral("/") : QString())
                       + QStringLiteral(": ") + toString(r.kind);
    return out;
}

} // namespace

// The servers read the same disk as the test, so the trees "on a server" are made and checked with
// plain local calls below m_dir, and only the code under test goes through SFTP. The sessions
// "srv" and "second" are opened once and shared by the tests; a test that needs a server with
// other behaviour starts it and connects under its own id. The trees are cleared before each test.
class TestCompareSync : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void classification_data();
    void classification();
    void contentsCompared_data();
    void contentsCompared();
    void parallelWalkEqualsSerialWalk();
    void failingListingNamesItsFolder();
    void cancelledCompareEnds();
    void syncInEachDirection_data();
    void syncInEachDirection();
    void cancelHalfWayLeavesWholeFiles();
    void comparisonViewFiltersChecksAndSynchronises();
    void hundredThousandRows();

private:
    ServerConnection record(const QString &id, const SshdFixture &sshd) const { return sshd.record(id, {}, 0); }
    CompareSide side(const QString &where, const QString &root) const;

    // Its authorized_keys file and its connection record also serve the AsyncSshServer tests,
    // which change just the id and the port.
    SshdFixture m_sshd;
    SshdFixture m_second; // another server, for server with server
    // Holds known_hosts. It is kept apart from m_dir because init() empties that one, and the
    // trusted host keys have to outlast a single test.
    QTemporaryDir m_state;
    QTemporaryDir m_dir;
    // Declared before m_sftp, which is given a plain pointer to it: members are destroyed in
    // reverse order, so the client outlives the service. The same goes for m_platform and
    // m_notifier.
    std::unique_ptr<SshClientService> m_ssh;
    std::unique_ptr<SftpService> m_sftp;
    FakePlatform m_platform;
    std::unique_ptr<BackgroundTransferService> m_notifier;
};

void TestCompareSync::initTestCase()
{
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.error()));
    QVERIFY2(m_second.start(), qPrintable(m_second.error()));
    m_ssh = std::make_unique<SshClientService>(m_state.filePath(QStringLiteral("known_hosts")));
    // The host keys are put in place before connecting, so the two connects below need no answer
    // to HostKeyUnknownError, unlike those in contentsCompared().
    QVERIFY(m_sshd.trustIn(m_ssh->knownHostsPath()));
    QVERIFY(m_second.trustIn(m_ssh->knownHostsPath()));
    m_sftp = std::make_unique<SftpService>(m_ssh.get());
    m_notifier = std::make_unique<BackgroundTransferService>(&m_platform.notifications);
    // The ids given here, "srv" and "second", are what the data tables and side() use to name a
    // server.
    await(m_ssh->connect(m_sshd.record(QStringLiteral("srv"), {}, 0)));
    await(m_ssh->connect(m_second.record(QStringLiteral("second"), {}, 0)));
}

// Qt Test calls this even when initTestCase() failed, and that can happen before the client was
// made; hence the check.
void TestCompareSync::cleanupTestCase()
{
    if (m_ssh) await(m_ssh->disconnectAll());
}

// Qt Test runs this before each test function and again before each data row, so rows can reuse
// the roots "left" and "right". comparisonViewFiltersChecksAndSynchronises() also calls it by
// hand.
void TestCompareSync::init()
{
    // Names that are not UTF-8 are removed by their bytes.
    QDir d(m_dir.path());
    // Hidden and System are needed for the list to be complete: QDir shows a link whose target is
    // missing, such as "dangling", only with System.
    for (const QString &e : d.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        localfs::removePath(d.filePath(e));
    // Something left from an earlier row would show up as a difference in the next compare, so the
    // test stops here instead.
    QCOMPARE(d.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System), QStringList());
}

// Maps the names in the data tables to a side: "local" becomes localId(), anything else is taken
// as the id of an open session. Both services are filled in for a local side too.
CompareSide TestCompareSync::side(const QString &where, const QString &root) const
{
    CompareSide s;
    s.serverId = where == QLatin1String("local") ? localId() : where;
    s.root = root;
    s.sftp = m_sftp.get();
    s.ssh = m_ssh.get();
    return s;
}

// leftAt and rightAt say where each side is, left and right are lines for makeTree(), and expected
// is the text shown() gives, in path order and without the rows that are the same.
void TestCompareSync::classification_data()
{
    QTest::addColumn<QString>("leftAt");
    QTest::addColumn<QString>("rightAt");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<QStringList>("right");
    QTest::addColumn<QStringList>("expected");
    const QString l = QStringLiteral("local"), s = QStringLiteral("srv"), t = QStringLiteral("second");
    // Without "=" both files hold "x", so newer-left.txt and newer-right.txt differ by time alone,
    // 100 seconds against 0. size.txt is the reverse: equal times, 3 bytes against 4.
    QTest::newRow("each kind, local with server")
        << l << s
        << QStringList{"only-left.txt", "newer-left.txt@100", "newer-right.txt@0", "size.txt=abc@0", "same.txt=abc@0"}
        << QStringList{"only-right.txt", "newer-left.txt@0", "newer-right.txt@100", "size.txt=abcd@0", "same.txt=abc@0"}
        << QStringList{"newer-left.txt: left newer", "newer-right.txt: right newer", "only-left.txt: only left",
                       "only-right.txt: only right", "size.txt: different size"};
    // The same kinds one folder down. The folder "a" is on both sides and so must not appear among
    // the differences.
    QTest::newRow("each kind, server with another server")
        << s << t
        << QStringList{"a/only-left.txt", "a/newer-left.txt@100", "a/size.txt=abc@0", "a/same.txt=abc@0"}
        << QStringList{"a/only-right.txt", "a/newer-left.txt@0", "a/size.txt=ab@0", "a/same.txt=abc@0"}
        << QStringList{"a/newer-left.txt: left newer", "a/only-left.txt: only left", "a/only-right.txt: only right",
                       "a/size.txt: different size"};
    // A folder found on one side gives a row of its own besides the rows of what is in it.
    QTest::newRow("server with local")
        << s << l << QStringList{"x.txt@50"} << QStringList{"x.txt@0", "y/z.txt"}
        << QStringList{"x.txt: left newer", "y/: only right", "y/z.txt: only right"};
    // Two seconds still count as equal, in either direction. c.txt is one second apart, yet 1 byte
    // against 2 makes it differ: the tolerance is for times and does not hide a size.
    QTest::newRow("times within two seconds are the same")
        << l << s << QStringList{"a.txt@0", "b.txt@2", "c.txt=1@0"} << QStringList{"a.txt@2", "b.txt@0", "c.txt=22@1"}
        << QStringList{"c.txt: different size"};
    // The first whole second past the tolerance, tried in both directions.
    QTest::newRow("three seconds apart is newer")
        << l << s << QStringList{"a.txt@0", "b.txt@3"} << QStringList{"a.txt@3", "b.txt@0"}
        << QStringList{"a.txt: right newer", "b.txt: left newer"};
    // Links to a file, to a folder and to nothing leave no row, and nothing is listed below
    // "to-sub". The real folders "sub" and "elsewhere" still count.
    QTest::newRow("links are skipped on both sides")
        << l << s << QStringList{"real.txt", "to-file->real.txt", "sub/", "to-sub->sub", "dangling->nowhere"}
        << QStringList{"real.txt", "elsewhere/", "to-elsewhere->elsewhere"}
        << QStringList{"elsewhere/: only right", "sub/: only left"};
    // The link on the left counts as absent, so the file of that name on the right has no partner.
    QTest::newRow("a link on one side, a file on the other")
        << l << s << QStringList{"real.txt", "name->real.txt"} << QStringList{"real.txt", "name"}
        << QStringList{"name: only right"};
    // The name with byte E9 is read directly on one side and through the server on the other. It
    // must still match itself, and so is missing from the expected rows.
    QTest::newRow("names that are not UTF-8")
        << l << s << QStringList{QString::fromLatin1("caf\xe9.txt"), QString::fromLatin1("left-\xff.txt")}
        << QStringList{QString::fromLatin1("caf\xe9.txt"), QString::fromLatin1("right-\xfe/")}
        << QStringList{QString::fromLatin1("left-\xff.txt: only left"), QString::fromLatin1("right-\xfe/: only right")};
    // An empty folder gives a row when the other side lacks it. "deep" is on both sides, so only
    // "deep/er" is a difference.
    QTest::newRow("empty folders")
        << l << s << QStringList{"both/", "left-empty/", "deep/er/"} << QStringList{"both/", "right-empty/", "deep/"}
        << QStringList{"deep/er/: only left", "left-empty/: only left", "right-empty/: only right"};
    // The clash is one row, reported as a different size and without a folder's slash, and the
    // file inside the folder is a row of its own.
    QTest::newRow("a folder on one side, a file on the other")
        << l << s << QStringList{"thing/inside.txt"} << QStringList{"thing"}
        << QStringList{"thing: different size", "thing/inside.txt: only left"};
    QTest::newRow("two empty trees") << l << s << QStringList{} << QStringList{} << QStringList{};
}

// Entries are matched by their path below each root and sorted into kinds;
// the same files on both sides give no row (but a "same" one).
void TestCompareSync::classification()
{
    QFETCH(QString, leftAt);
    QFETCH(QString, rightAt);
    QFETCH(QStringList, left);
    QFETCH(QStringList, right);
    QFETCH(QStringList, expected);
    const QString leftRoot = m_dir.filePath(QStringLiteral("left"));
    const QString rightRoot = m_dir.filePath(QStringLiteral("right"));
    QVERIFY(makeTree(leftRoot, left));
    QVERIFY(makeTree(rightRoot, right));
    const QList<CompareRow> rows = await(compareFolders(side(leftAt, leftRoot), side(rightAt, rightRoot)));
    QCOMPARE(shown(rows), expected);
    // A row for every file that is the same on both sides, and sizes and
    // times of both sides in every row.
    for (const CompareRow &r : rows) {
        // Folder rows are left out of these checks. The row for a folder that meets a file of the
        // same name is not marked as a folder, so it goes through them.
        if (r.isDirectory) continue;
        QVERIFY2(r.leftExists == (r.kind != CompareKind::onlyRight), qPrintable(r.relativePath));
        QVERIFY2(r.rightExists == (r.kind != CompareKind::onlyLeft), qPrintable(r.relativePath));
        // The time is optional in a row, but a side on which the file exists must have one.
        if (r.leftExists) QVERIFY(r.leftMtime.has_value());
        if (r.rightExists) QVERIFY(r.rightMtime.has_value());
    }
    // Swapped sides give the mirror of every row.
    const QList<CompareRow> swapped = await(compareFolders(side(rightAt, rightRoot), side(leftAt, leftRoot)));
    // The loop below pairs rows by index, so the counts have to agree first. Pairing works because
    // rows come in path order, which does not depend on the side.
    QCOMPARE(swapped.size(), rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const CompareKind k = rows[i].kind;
        // The four kinds that name a side trade places; same, different size and different content
        // are their own mirror.
        const CompareKind mirrored = k == CompareKind::onlyLeft     ? CompareKind::onlyRight
                                     : k == CompareKind::onlyRight  ? CompareKind::onlyLeft
                                     : k == CompareKind::leftNewer  ? CompareKind::rightNewer
                                     : k == CompareKind::rightNewer ? CompareKind::leftNewer
                                                                    : k;
        QCOMPARE(toString(swapped[i].kind), toString(mirrored));
    }
}

void TestCompareSync::contentsCompared_data()
{
    QTest::addColumn<QString>("leftAt");
    QTest::addColumn<QString>("rightAt");
    QTest::newRow("local with server (sha256sum there)") << QStringLiteral("local") << QStringLiteral("srv");
    QTest::newRow("server with server") << QStringLiteral("srv") << QStringLiteral("second");
    QTest::newRow("local with local") << QStringLiteral("local") << QStringLiteral("local");
    // No session has this id yet: the test starts a server for this row and connects it before
    // comparing.
    QTest::newRow("server that runs no commands (read)") << QStringLiteral("local") << QStringLiteral("nocommands");
}

// With "Compare contents", files of the same size and time whose bytes
// differ are told apart, with progress up to all their bytes; names that
// a shell would take apart are checksummed all the same.
void TestCompareSync::contentsCompared()
{
    QFETCH(QString, leftAt);
    QFETCH(QString, rightAt);
    std::unique_ptr<AsyncSshServer> plain;
    if (rightAt == QLatin1String("nocommands")) {
        // Given the first server's authorized_keys, the new server accepts the login in m_sshd's
        // record, so that record can be reused with another port.
        plain = std::make_unique<AsyncSshServer>(QDir(m_sshd.dir()).filePath(QStringLiteral("authorized_keys")));
        QVERIFY2(plain->start(), qPrintable(plain->error()));
        ServerConnection c = m_sshd.record(rightAt, {}, plain->port());
        // This server's key is not in known_hosts, so the first connect reports it as unknown. The
        // key is then trusted and the connect tried again.
        try {
            await(m_ssh->connect(c));
        } catch (const HostKeyUnknownError &unknown) {
            m_ssh->trustHostKey(unknown);
            await(m_ssh->connect(c));
        }
    }
    const QString leftRoot = m_dir.filePath(QStringLiteral("left"));
    const QString rightRoot = m_dir.filePath(QStringLiteral("right"));
    const QString odd = QStringLiteral("it's a \"name\" $(x) `y`.txt");
    // Each pair has equal sizes and times no more than one second apart, within the tolerance.
    // Only the bytes tell "hello" from "jello" and "aaaa" from "aaab".
    QVERIFY(makeTree(leftRoot, {"same.txt=hello@0", "other.txt=hello@0", odd + "=aaaa@0", "sub/deep.txt=12345@9"}));
    QVERIFY(makeTree(rightRoot, {"same.txt=hello@0", "other.txt=jello@1", odd + "=aaab@0", "sub/deep.txt=12345@9"}));
    CompareOptions options;
    options.compareContents = true;
    // Starting at -1 lets a first report of 0 pass the check below, and makes the final totals
    // fail if no checksum progress ever came.
    qint64 lastDone = -1, lastTotal = -1;
    options.progress = [&](const QString &phase, qint64 done, qint64 total) {
        // Progress of other phases counts something else and would upset the check that the number
        // never falls.
        if (phase != QLatin1String("checksums")) return;
        // A failed QVERIFY returns from this lambda alone; the compare runs on, but the test is
        // still marked as failed.
        QVERIFY(done >= lastDone);
        lastDone = done;
        lastTotal = total;
    };
    const QList<CompareRow> rows = await(compareFolders(side(leftAt, leftRoot), side(rightAt, rightRoot), options));
    QCOMPARE(shown(rows, true), (QStringList{odd + ": different content", "other.txt: different content",
                                              "same.txt: same", "sub/deep.txt: same"}));
    // Bytes of both sides count: 5 for same.txt, 5 for other.txt, 4 for the odd name and 5 for
    // sub/deep.txt make 19, twice that is 38.
    QCOMPARE(lastTotal, qint64(2 * (5 + 5 + 4 + 5)));
    QCOMPARE(lastDone, lastTotal);
    // Without the option, only sizes and times count.
    QCOMPARE(shown(await(compareFolders(side(leftAt, leftRoot), side(rightAt, rightRoot)))), QStringList());
    // Disconnects while the server is still there; it goes away with plain at the end of the
    // function.
    if (plain) await(m_ssh->disconnect(rightAt));
}

// Many listings in flight give the same entries as one listing after the
// other, on a tree of 1 000 folders (and the same as the local walk of it).
void TestCompareSync::parallelWalkEqualsSerialWalk()
{
    const QString root = m_dir.filePath(QStringLiteral("big"));
    QStringList lines;
    // Size and time vary with the place in the tree, so an entry put under the wrong folder shows
    // up. For a=3, b=4, c=5 the line is "d3/e4/f5/file-5.txt=304@5".
    for (int a = 0; a < 10; ++a)
        for (int b = 0; b < 10; ++b)
            for (int c = 0; c < 10; ++c)
                lines << QStringLiteral("d%1/e%2/f%3/file-%4.txt=%5@%6").arg(a).arg(b).arg(c).arg(c).arg(a * 100 + b).arg(c);
    // Comes after the loops because the link needs d0 to exist. It points at a full folder, so a
    // walk that followed it would gain many entries below d0/link.
    lines << QStringLiteral("d0/link->../d1") << QStringLiteral("empty/");
    QVERIFY(makeTree(root, lines));

    // One folder at a time and one read request at a time: the plain order the parallel walk is
    // measured against.
    TreeWalkOptions serial;
    serial.maxListings = 1;
    serial.readdirsPerListing = 1;
    TreeWalkOptions parallel;
    parallel.maxListings = 64;
    qint64 progressed = 0;
    parallel.progress = [&](qint64 n) { progressed = n; };
    const QList<TreeEntry> one = await(walkRemoteTree(m_sftp.get(), QStringLiteral("srv"), root, serial));
    const QList<TreeEntry> many = await(walkRemoteTree(m_sftp.get(), QStringLiteral("srv"), root, parallel));
    // Reads the very same folder without a server, so names, sizes, times and link flags can be
    // compared entry by entry.
    const QList<TreeEntry> local = await(walkLocalTree(root));
    // 10 + 100 + 1 000 folders, 1 000 files, a link, an empty folder.
    QCOMPARE(one.size(), qsizetype(10 + 100 + 1000 + 1000 + 1 + 1));
    // List equality includes order, so the result must not depend on which listing is answered
    // first.
    QVERIFY(one == many);
    QVERIFY(one == local);
    QVERIFY(progressed > 0);
    const auto link = std::find_if(many.begin(), many.end(), [](const TreeEntry &e) { return e.relativePath == QLatin1String("d0/link"); });
    QVERIFY(link != many.end());
    // The entry describes the link itself: its target d1 is a folder, but the link is not marked
    // as one.
    QVERIFY(link->isLink && !link->isDirectory);
    // Nothing below the link: it was not followed.
    QVERIFY(std::none_of(many.begin(), many.end(), [](const TreeEntry &e) { return e.relativePath.startsWith(QLatin1String("d0/link/")); }));
}

// A folder in the middle of the tree that cannot be listed ends the walk
// (and a compare) with an error naming that folder; the walk is never taken
// for the whole tree.
void TestCompareSync::failingListingNamesItsFolder()
{
    // The server itself refuses to list folders matching "locked". On disk locked-folder is an
    // ordinary folder, so the local side of the compare below can read it and the error can come
    // from the server's side alone.
    AsyncSshServer server(QDir(m_sshd.dir()).filePath(QStringLiteral("authorized_keys")),
                          {QStringLiteral("--fail-listing"), QStringLiteral("locked")});
    QVERIFY2(server.start(), qPrintable(server.error()));
    const ServerConnection c = m_sshd.record(QStringLiteral("failing"), {}, server.port());
    try {
        await(m_ssh->connect(c));
    } catch (const HostKeyUnknownError &unknown) {
        m_ssh->trustHostKey(unknown);
        await(m_ssh->connect(c));
    }
    const QString root = m_dir.filePath(QStringLiteral("tree"));
    QStringList lines;
    for (int a = 0; a < 20; ++a) lines << QStringLiteral("d%1/sub/file.txt").arg(a);
    lines << QStringLiteral("d7/sub/locked-folder/inside.txt");
    QVERIFY(makeTree(root, lines));
    const QString expected = QStringLiteral("Cannot list %1/d7/sub/locked-folder: Permission denied").arg(root);
    // The message must be the same when the failing listing is alone and when up to 15 others are
    // in flight beside it.
    for (int listings : {1, 16}) {
        TreeWalkOptions options;
        options.maxListings = listings;
        try {
            await(walkRemoteTree(m_sftp.get(), QStringLiteral("failing"), root, options));
            // QFAIL returns from the test without throwing, so the catch below does not swallow
            // it.
            QFAIL("the walk did not fail");
        } catch (const std::exception &e) {
            QCOMPARE(errorText(e), expected);
        }
    }
    try {
        await(compareFolders(side(QStringLiteral("local"), root), side(QStringLiteral("failing"), root)));
        QFAIL("the compare did not fail");
    } catch (const std::exception &e) {
        QCOMPARE(errorText(e), expected);
    }
    // The session goes on.
    QCOMPARE(await(walkRemoteTree(m_sftp.get(), QStringLiteral("failing"), root + QStringLiteral("/d1"))).size(),
             qsizetype(2));
    await(m_ssh->disconnect(QStringLiteral("failing")));
}

// A cancel ends a compare with the cancelled error, whichever side it walks.
void TestCompareSync::cancelledCompareEnds()
{
    const QString root = m_dir.filePath(QStringLiteral("tree"));
    QStringList lines;
    for (int a = 0; a < 200; ++a) lines << QStringLiteral("d%1/file.txt").arg(a);
    QVERIFY(makeTree(root, lines));
    CompareOptions options;
    // The flag is shared through a pointer, so a copy of the options still sees it change. It must
    // be set before the compare starts, as the progress callback writes through it.
    options.cancelled = std::make_shared<std::atomic_bool>(false);
    options.progress = [&](const QString &, qint64 done, qint64) {
        // Waits until something has been counted, so the cancel lands inside a running walk and
        // not before it.
        if (done > 0) options.cancelled->store(true);
    };
    // With two listings at a time, the 200 folders take many rounds and the walk has plenty left
    // to do when the cancel comes.
    options.walk.maxListings = 2;
    try {
        await(compareFolders(side(QStringLiteral("srv"), root), side(QStringLiteral("local"), root), options));
        QFAIL("the compare was not cancelled");
    } catch (const std::exception &e) {
        QCOMPARE(errorText(e), QStringLiteral("Exception: Cancelled by user"));
    }
}

void TestCompareSync::syncInEachDirection_data()
{
    QTest::addColumn<QString>("leftAt");
    QTest::addColumn<QString>("rightAt");
    QTest::addColumn<SyncDirection>("direction");
    QTest::addColumn<bool>("deleteExtra");
    QTest::addColumn<QStringList>("left");  // what is left over after the sync
    QTest::addColumn<QStringList>("after"); // the rows of the second compare
    const QString l = QStringLiteral("local"), s = QStringLiteral("srv"), t = QStringLiteral("second");
    // Files found only on the right stay without deleteExtra, and they are the only differences
    // left.
    QTest::newRow("left to right") << l << s << SyncDirection::leftToRight << false << QStringList{}
                                   << QStringList{"extra-right.txt: only right", "gone/: only right", "gone/x.txt: only right"};
    QTest::newRow("left to right, deleting") << l << s << SyncDirection::leftToRight << true << QStringList{} << QStringList{};
    QTest::newRow("right to left") << l << s << SyncDirection::rightToLeft << false << QStringList{}
                                   << QStringList{QString::fromLatin1("caf\xe9.txt: only left"), "extra-left.txt: only left", "new/: only left", "new/deep/: only left",
                                                  "new/deep/n.txt: only left"};
    QTest::newRow("right to left, deleting") << l << s << SyncDirection::rightToLeft << true << QStringList{} << QStringList{};
    // tie.txt has equal times but 1 byte against 2, so neither side is the newer one and it is
    // left alone. deleteExtra is on here to show that it has no effect both ways.
    QTest::newRow("both ways") << l << s << SyncDirection::bothWays << true << QStringList{}
                               << QStringList{"tie.txt: different size"};
    QTest::newRow("server to server, deleting") << s << t << SyncDirection::leftToRight << true << QStringList{} << QStringList{};
    QTest::newRow("server to local, deleting") << s << l << SyncDirection::leftToRight << true << QStringList{} << QStringList{};
}

// A sync copies (through the transfer queue, nobody asked about the files
// it replaces) and, only when asked, deletes; the second compare shows no
// differences but those the sync was not to touch.
void TestCompareSync::syncInEachDirection()
{
    QFETCH(QString, leftAt);
    QFETCH(QString, rightAt);
    QFETCH(SyncDirection, direction);
    QFETCH(bool, deleteExtra);
    QFETCH(QStringList, after);
    const QString leftRoot = m_dir.filePath(QStringLiteral("left"));
    const QString rightRoot = m_dir.filePath(QStringLiteral("right"));
    QVERIFY(makeTree(leftRoot, {"same.txt=same@0", "newer-left.txt=new@100", "newer-right.txt=old@0", "tie.txt=1@0",
                                "extra-left.txt=l@0", "new/deep/n.txt=n@5", QString::fromLatin1("caf\xe9.txt=c@0")}));
    QVERIFY(makeTree(rightRoot, {"same.txt=same@0", "newer-left.txt=old@0", "newer-right.txt=newer@100", "tie.txt=22@0",
                                 "extra-right.txt=r@0", "gone/x.txt=x@0"}));
    const QList<CompareRow> rows = await(compareFolders(side(leftAt, leftRoot), side(rightAt, rightRoot)));
    const SyncPlan plan = planSync(rows, direction, deleteExtra);
    // Makes sure the deleting rows have something to delete. Both ways is left out, since an entry
    // on one side is copied there, not deleted.
    if (deleteExtra && direction != SyncDirection::bothWays) QVERIFY(plan.deletes > 0);

    TransferBloc transfers(m_sftp.get(), m_notifier.get());
    // Were anyone asked, the sync would wait for ever.
    FolderSync sync(m_sftp.get(), &transfers);
    const FolderSync::Outcome outcome = await(sync.run(side(leftAt, leftRoot), side(rightAt, rightRoot), plan));
    QVERIFY2(outcome.failed == 0, qPrintable(outcome.errors.join(QLatin1Char('\n'))));
    // Files are counted over both directions, so this holds for a one-way sync as well as for both
    // ways.
    QCOMPARE(outcome.copied, plan.filesToLeft + plan.filesToRight);
    QVERIFY(transfers.state().conflicts.isEmpty());
    QCOMPARE(shown(await(compareFolders(side(leftAt, leftRoot), side(rightAt, rightRoot)))), after);
    // The chosen direction wins over the time: the right side's newer file is replaced by the
    // older one from the left.
    if (direction == SyncDirection::leftToRight)
        QCOMPARE(readFile(rightRoot + QStringLiteral("/newer-right.txt")), QByteArray("old"));
    if (direction == SyncDirection::bothWays) {
        QCOMPARE(readFile(rightRoot + QStringLiteral("/newer-left.txt")), QByteArray("new"));
        QCOMPARE(readFile(leftRoot + QStringLiteral("/newer-right.txt")), QByteArray("newer"));
        // Nothing deleted both ways.
        QVERIFY(QFile::exists(rightRoot + QStringLiteral("/gone/x.txt")));
    }
    // Names with ".olv-" are those of temporary files; none may be left on either side once the
    // sync is done.
    QCOMPARE(tree(leftRoot).filter(QStringLiteral(".olv-")), QStringList());
    QCOMPARE(tree(rightRoot).filter(QStringLiteral(".olv-")), QStringList());
}

// A sync cancelled while its copies run leaves every file either as it was
// or as new, never in part, and no temporary file; nothing is deleted.
void TestCompareSync::cancelHalfWayLeavesWholeFiles()
{
    const QString leftRoot = m_dir.filePath(QStringLiteral("left"));
    const QString rightRoot = m_dir.filePath(QStringLiteral("right"));
    // Twelve files of 6 MiB, 72 MiB in all, give the cancel time to land while copies are still to
    // be made.
    const int files = 12;
    QHash<QString, QByteArray> oldContent, newContent;
    for (int i = 0; i < files; ++i) {
        const QString name = QStringLiteral("f%1.bin").arg(i);
        newContent[name] = randomBytes(6 * 1024 * 1024, quint32(i));
        // Another length and another seed than the new content, so a file's bytes always show
        // which of the two it is.
        oldContent[name] = randomBytes(1000, quint32(100 + i));
        writeFile(leftRoot + QLatin1Char('/') + name, newContent[name]);
        writeFile(rightRoot + QLatin1Char('/') + name, oldContent[name]);
    }
    // The plan below would delete this file, so finding it afterwards shows that the deletes did
    // not run after the cancel.
    writeFile(rightRoot + QStringLiteral("/extra.txt"), "stays");
    const QList<CompareRow> rows = await(compareFolders(side(QStringLiteral("local"), leftRoot), side(QStringLiteral("srv"), rightRoot)));
    const SyncPlan plan = planSync(rows, SyncDirection::leftToRight, true);
    QCOMPARE(plan.filesToRight, files);

    TransferBloc transfers(m_sftp.get(), m_notifier.get());
    FolderSync sync(m_sftp.get(), &transfers);
    // Cancels at the first sign of work, a finished file or some bytes sent. Later reports may
    // call cancel() again.
    QObject::connect(&sync, &FolderSync::progressed, &sync, [&sync](int finished, int, qint64 bytes, qint64) {
        if (finished >= 1 || bytes > 0) sync.cancel();
    });
    const FolderSync::Outcome outcome = await(sync.run(side(QStringLiteral("local"), leftRoot), side(QStringLiteral("srv"), rightRoot), plan));
    QVERIFY(outcome.cancelled);
    QCOMPARE(outcome.deleted, 0);
    QVERIFY(QFile::exists(rightRoot + QStringLiteral("/extra.txt")));
    int replaced = 0;
    for (auto it = newContent.constBegin(); it != newContent.constEnd(); ++it) {
        const QByteArray now = readFile(rightRoot + QLatin1Char('/') + it.key());
        QVERIFY2(now == it.value() || now == oldContent[it.key()], qPrintable(it.key() + QStringLiteral(" is neither old nor new")));
        // Files already replaced in full are allowed; they are counted so the check after the loop
        // can tell that the cancel really came before the end.
        if (now == it.value()) ++replaced;
    }
    QVERIFY2(replaced < files, "every copy finished before the cancel");
    // Polls for up to 30 seconds, since the temporary files may still be on their way out when
    // run() has returned.
    QTRY_COMPARE_WITH_TIMEOUT(tree(rightRoot).filter(QStringLiteral(".olv-")), QStringList(), 30000);
}

// The comparison view: rows of the kinds chosen, totals per direction that
// follow the check boxes, deletes counted in red before anything starts, a
// preview with counts and bytes, then Start: the compare that follows shows
// no differences. Pictures of the view and the preview in both looks.
void TestCompareSync::comparisonViewFiltersChecksAndSynchronises()
{
    // Taken from where the program lies, not from the current folder, so the pictures land in the
    // same place however the test is started.
    const QString shots = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../screenshots"));
    QDir().mkpath(shots);
    for (const bool dark : {false, true}) {
        // Qt Test calls init() once for the whole function, but the first round has already
        // brought these trees into step, so the second needs them cleared.
        init();
        ui::applyLook(dark);
        const QString look = dark ? QStringLiteral("dark") : QStringLiteral("light");
        const QString leftRoot = m_dir.filePath(QStringLiteral("site"));
        const QString rightRoot = m_dir.filePath(QStringLiteral("site-on-server"));
        // Eight differences: index.html, about.html, contact.html, img/ and img/logo.png from
        // here, and old/, old/page.html and notes.txt on the right. css/site.css and same.txt are
        // the two that are the same.
        QVERIFY(makeTree(leftRoot, {"index.html=new home@600", "about.html=about us@0", "contact.html=write@0",
                                    "css/site.css=body@0", "img/logo.png=png@0", "same.txt=same@0"}));
        QVERIFY(makeTree(rightRoot, {"index.html=home@0", "about.html=about@0", "css/site.css=body@0",
                                     "old/page.html=old@0", "same.txt=same@0", "notes.txt=newer notes@900"}));
        TransferBloc transfers(m_sftp.get(), m_notifier.get());
        AppScope scope;
        scope.sftp = m_sftp.get();
        scope.transfers = &transfers;
        auto *controller = new CompareController(m_sftp.get(), &transfers, side(QStringLiteral("local"), leftRoot),
                                                 side(QStringLiteral("srv"), rightRoot));
        CompareView view(controller, nullptr);
        // The view lives on the stack, so Qt must not delete it on close.
        view.setAttribute(Qt::WA_DeleteOnClose, false);
        view.resize(1100, 620);
        view.show();
        controller->compare(false);
        QTRY_VERIFY_WITH_TIMEOUT(controller->phase() == CompareController::Phase::compared, 30000);
        auto *status = view.findChild<QLabel *>(QStringLiteral("compareStatus"));
        QTRY_COMPARE(status->text(), QStringLiteral("8 differences"));
        CompareModel *model = view.model();
        // "Same" rows are filtered out until asked for.
        QCOMPARE(model->rowCount(), 8);
        auto *same = view.findChild<QToolButton *>(QStringLiteral("compareFilter_same"));
        QVERIFY(same);
        QCOMPARE(same->text(), QStringLiteral("Same (2)"));
        // The button is a toggle: one click adds the 2 same rows to the 8, the next takes them
        // away again for the checks below.
        same->click();
        QCOMPARE(model->rowCount(), 10);
        same->click();
        // In path order about.html comes first, with 8 bytes against 5 at the same time.
        QCOMPARE(model->index(0, CompareModel::kindColumn).data().toString(), QStringLiteral("Different size"));
        auto *totals = view.findChild<QLabel *>(QStringLiteral("compareTotals"));
        // To the right: index (newer), about (size), contact, img/logo.png (and its folder).
        QCOMPARE(totals->text(), QStringLiteral("Left → right: 4 files, 24 B    Right → left: 4 files, 23 B"));
        // A row left out leaves the totals.
        int contact = -1;
        // Found by path, because a row's number depends on which kinds are shown.
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->index(r, 0).data(CompareModel::relativePathRole).toString() == QLatin1String("contact.html")) contact = r;
        QVERIFY(contact >= 0);
        QVERIFY(model->setData(model->index(contact, 0), Qt::Unchecked, Qt::CheckStateRole));
        // contact.html takes its 5 bytes out of the left total. The other total stays, as the
        // right side never had the file.
        QCOMPARE(totals->text(), QStringLiteral("Left → right: 3 files, 19 B    Right → left: 4 files, 23 B"));
        // Deleting what is not in the source shows its count before anything starts.
        auto *deleteCount = view.findChild<QLabel *>(QStringLiteral("compareDeleteCount"));
        QVERIFY(deleteCount->isHidden());
        view.findChild<QCheckBox *>(QStringLiteral("compareDeleteExtra"))->setChecked(true);
        QVERIFY(!deleteCount->isHidden());
        // notes.txt, old/ and old/page.html: a folder and the file in it count as two entries.
        QCOMPARE(deleteCount->text(), QStringLiteral("3 to delete"));
        QVERIFY(view.grab().save(QDir(shots).filePath(QStringLiteral("compare_view_%1.png").arg(look))));

        view.findChild<QPushButton *>(QStringLiteral("compareSynchronise"))->click();
        auto *pages = view.findChild<QStackedWidget *>(QStringLiteral("comparePages"));
        QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("syncPreviewPage"));
        const QString summary = view.findChild<QLabel *>(QStringLiteral("syncPreviewSummary"))->text();
        QVERIFY2(summary.contains(QStringLiteral("Left → right: 3 files, 19 B")), qPrintable(summary));
        QVERIFY2(summary.contains(QStringLiteral("To delete: 3 entries")), qPrintable(summary));
        auto *actions = view.findChild<QTreeView *>(QStringLiteral("syncPreviewList"));
        QStringList lines;
        for (int r = 0; r < actions->model()->rowCount(); ++r) lines << actions->model()->index(r, 0).data().toString();
        // The order matters: img/ has to exist before logo.png is copied into it, and deletes come
        // last. old/page.html has no line of its own, because it goes with old/; so three entries
        // to delete are two lines here.
        QCOMPARE(lines, (QStringList{"New folder on the right: img/", "Copy to the right: about.html (8 B)",
                                     "Copy to the right: img/logo.png (3 B)", "Copy to the right: index.html (8 B)",
                                     "Delete on the right: notes.txt", "Delete on the right: old/"}));
        // Row 4 is the first delete, after one new folder and three copies.
        QCOMPARE(actions->model()->index(4, 0).data(Qt::ForegroundRole).value<QColor>(), ui::AppColors::errorRed());
        QVERIFY(view.grab().save(QDir(shots).filePath(QStringLiteral("sync_preview_%1.png").arg(look))));

        view.findChild<QPushButton *>(QStringLiteral("syncPreviewStart"))->click();
        // The ending changes only when the compare that follows the sync has its result, so this
        // waits for both.
        QTRY_VERIFY_WITH_TIMEOUT(status->text().endsWith(QStringLiteral("· 1 difference")), 60000);
        // What was left out stays a difference; everything else is in step.
        QCOMPARE(shown(controller->rows()), QStringList{"contact.html: only left"});
        // Two deletes, as in the preview: notes.txt, and old/ with what is in it.
        QVERIFY2(status->text().startsWith(QStringLiteral("Synchronised: 3 copied, 2 deleted")), qPrintable(status->text()));
        QVERIFY(!QFile::exists(rightRoot + QStringLiteral("/old")));
        QVERIFY(transfers.state().conflicts.isEmpty());
    }
    // The look applies to the whole application, so the light one is put back for whatever runs
    // next.
    ui::applyLook(false);
}

// A compare of 100 000 rows is one model: the filter and the check boxes
// work on it without a widget per row.
void TestCompareSync::hundredThousandRows()
{
    QList<CompareRow> rows;
    rows.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
        CompareRow r;
        // A hundred files to a folder, numbers padded with zeros so that text order is number
        // order: row 512 is "folder-0005/file-012.txt".
        r.relativePath = QStringLiteral("folder-%1/file-%2.txt").arg(i / 100, 4, 10, QLatin1Char('0')).arg(i % 100, 3, 10, QLatin1Char('0'));
        // The kinds take turns. Of 100 000 rows, 33 334 are the same (0, 3, ... 99 999), and 33
        // 333 each are only left and right newer.
        r.kind = i % 3 == 0 ? CompareKind::same : i % 3 == 1 ? CompareKind::onlyLeft : CompareKind::rightNewer;
        r.leftExists = r.kind != CompareKind::onlyRight;
        r.rightExists = r.kind != CompareKind::onlyLeft;
        r.leftSize = r.rightSize = 10;
        r.leftMtime = r.rightMtime = kBase;
        rows.append(r);
    }
    CompareModel model;
    model.setRows(rows);
    // The rows that are the same are hidden from the start: 100 000 less 33 334.
    QCOMPARE(model.rowCount(), 66666);
    model.setShownKinds({CompareKind::onlyLeft});
    QCOMPARE(model.rowCount(), 33333);
    // The folder has no row of its own here; leaving out its path must reach the files below it.
    model.setLeftOut(QStringLiteral("folder-0005"), true);
    // With only-left rows shown, row n is file 3n + 1. Row 200 is 601, in folder-0006, the first
    // one past the folder left out, so it must still be checked.
    QCOMPARE(model.index(200, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    int unchecked = 0;
    for (int r = 0; r < model.rowCount(); ++r)
        if (model.index(r, 0).data(Qt::CheckStateRole).toInt() == int(Qt::Unchecked)) ++unchecked;
    QCOMPARE(unchecked, 33); // the rows of folder-0005 only
    // The plan is made from the whole list, not from the rows on show: the right-newer rows count
    // although the filter hides them. In folder-0005 (500 to 599) 33 rows are only left and 34
    // right newer, so 66 599 files remain.
    const SyncPlan plan = planSync(model.rows(), SyncDirection::leftToRight, false, model.leftOut());
    // 66 666 rows to copy, less the 33 + 34 of folder-0005.
    QCOMPARE(plan.filesToRight, 66666 - 67);
}

// Supplies main() with the application object the widgets need. The moc output is included below
// because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_MAIN(TestCompareSync)
#include "tst_compare_sync.moc"
