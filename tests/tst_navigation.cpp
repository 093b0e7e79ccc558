// The tab bar and the directory tree over the real explorer controller and
// the real sshd: chip labels and close buttons, the add button, the tree's
// placeholder, expanding (listing requests counted in sftp-server's own log),
// node clicks, the server menu while transfers wait, and a tree that keeps
// its expansion, scroll position and current item across state updates.
#include "core/errors.h"
#include "core/platform_access.h"
#include "core/ssh/sftp_service.h"
#include "core/ssh/ssh_client_service.h"
#include "core/services/background_transfer_service.h"
#include "core/services/storage_service.h"
#include "features/explorer/bloc/explorer_bloc.h"
#include "features/explorer/models/drag_payload_mime.h"
#include "features/explorer/models/directory_tree_model.h"
#include "features/explorer/widgets/tab_bar_widget.h"
#include "features/explorer/widgets/tree_widget.h"
#include "features/transfer/transfer_bloc.h"
#include "support/explorer_rig.h"
#include "support/fake_platform.h"
#include "support/sshd_fixture.h"
#include "ui/app_colors.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <QCoroTimer>

#include <memory>

using namespace olv;

namespace {

// Gives an empty string when the file cannot be opened, so listings() counts zero instead of
// failing while the log does not exist yet.
QString readText(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

using Rig = test::ExplorerRig;

TabModel serverTab(const QString &id, const QString &server, const QString &title, const QString &path)
{
    return TabModel::serverTab(id, server, title, path);
}

// A connection record for hand-built states, never dialled here. The host follows from the id, so
// "a" gives "a.example"; tests that really connect take their record from direct().
ServerConnection record(const QString &id, const QString &name)
{
    ServerConnection c;
    c.id = id;
    c.host = id + QStringLiteral(".example");
    c.username = QStringLiteral("u");
    c.displayName = name;
    return c;
}

// Resolved from the test binary's folder, so the pictures land in the same place whatever the
// working directory is. mkpath also succeeds when the folder is already there.
QString screenshotDir()
{
    const QString dir = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../screenshots"));
    QDir().mkpath(dir);
    return dir;
}

// The sidebar around a widget, for pictures.
std::unique_ptr<QWidget> framed(QWidget *content, const QColor &background, QSize size)
{
    auto frame = std::make_unique<QWidget>();
    // Without this a plain child-type widget may leave its area unpainted, and the Window colour
    // set below would not show behind the content.
    frame->setAutoFillBackground(true);
    QPalette pal = frame->palette();
    pal.setColor(QPalette::Window, background);
    frame->setPalette(pal);
    auto *layout = new QVBoxLayout(frame.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The frame becomes the owner, so the returned pointer frees the content with it;
    // screenshots() relies on this when it passes in bare new widgets.
    content->setParent(frame.get());
    layout->addWidget(content);
    frame->resize(size);
    frame->show();
    return frame;
}

} // namespace

// Each test builds its own Rig, and so its own controller state, but the sshd, the folders under
// m_work and the sftp log are shared. Log counts are therefore compared with a count taken earlier
// in the same test, never with a fixed number. Qt Test runs the slots in the order they are
// declared, with initTestCase first.
class TestNavigation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    // Tab bar
    void tabLabels_data();
    void tabLabels();
    void chipsCloseButtonsAndLocks();
    void localChipDrawsComputerIcon_data();
    void localChipDrawsComputerIcon();
    void addButtonOpensTabOnFirstServer();
    void draggedFilesOpenAndDropOnChips();

    // Tree
    void nodeTap_data();
    void nodeTap();
    void emptyPlaceholder();
    void expandingListsOnce();
    void clickingFoldersNavigates();
    void reconnectDisabledWhileTransferWaits();
    void updatesKeepExpansionScrollAndCurrent();
    void modelFollowsStateWithFewRowChanges();

    void screenshots();

private:
    ServerConnection direct(const QString &id = QStringLiteral("srv-a"),
                            const QString &host = QStringLiteral("127.0.0.1")) const;
    // Connects through the controller and waits for the server's tab.
    bool connect(Rig &rig, const ServerConnection &c, const std::optional<QString> &path = std::nullopt);
    // Expands the chain of folders from the server's root down to path.
    bool expandTo(Rig &rig, const QString &serverId, const QString &path);
    // Number of times the server has opened this folder since the log began, earlier tests
    // included.
    int listings(const QString &path) const;

    // One server for all the tests: started in initTestCase, destroyed in cleanupTestCase.
    std::unique_ptr<test::SshdFixture> m_sshd;
    // Serves as the local disk and as the server's disk at once, because sshd runs on this
    // machine. One absolute path is therefore valid in a local tab and in a server tab.
    QTemporaryDir m_work;
    // Kept apart from m_work so that the growing log never turns up in a folder the tests list.
    QTemporaryDir m_logDir;
    QString m_sftpLog;
};

// Starts the server first and then lays out the folders; the tests depend on the exact names and
// numbers created here.
void TestNavigation::initTestCase()
{
    ui::applyLook(true);
    QVERIFY(m_work.isValid());
    m_sftpLog = QDir(m_logDir.path()).filePath(QStringLiteral("sftp.log"));
    test::SshdFixture::Options options;
    // The -e switch sends sftp-server's log to standard error, which the shell appends to the
    // file. Every SFTP session starts its own sftp-server process, so a plain > would wipe the
    // lines of the sessions before it and break the counts in listings().
    options.sftpSubsystem = QStringLiteral("/usr/lib/openssh/sftp-server -e -l VERBOSE 2>>") + m_sftpLog;
    m_sshd = std::make_unique<test::SshdFixture>(options);
    QVERIFY2(m_sshd->start(), qPrintable(m_sshd->error()));
    QDir root(m_work.path());
    // expandingListsOnce compares the rows below tree by name and expects exactly four, so a
    // folder added here under tree has to be added there too.
    for (const char *d : {"tree/one/deep", "tree/two", "tree/three", "docs"})
        QVERIFY(root.mkpath(QString::fromUtf8(d)));
    // An empty file with two uses: it is the source of the uploads in the drag test, and it must
    // not appear as a row in the tree.
    QFile file(root.filePath(QStringLiteral("tree/readme.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // A link to a folder is not a folder: the tree leaves it out.
    QVERIFY(QFile::link(root.filePath(QStringLiteral("docs")), root.filePath(QStringLiteral("tree/link-to-docs"))));
    // Numbers are padded to three digits, so 7 becomes folder-007 and name order equals number
    // order. Three hundred rows are far more than the 300 px high tree of the scroll test can
    // show.
    for (int i = 0; i < 300; ++i)
        QVERIFY(root.mkpath(QStringLiteral("many/folder-%1").arg(i, 3, 10, QLatin1Char('0'))));
}

// Done here and not left to the destructor: members are destroyed in reverse order, so the log and
// work folders would go before the server that uses them.
void TestNavigation::cleanupTestCase() { m_sshd.reset(); }

// The display name is the id in capitals, so srv-a is shown as SRV-A, which the chip and tree
// checks compare with. The same sshd can act as a second server when it is given another id and
// host name.
ServerConnection TestNavigation::direct(const QString &id, const QString &host) const
{
    return m_sshd->record(id, id.toUpper(), 0, test::KeyKind::ed25519, host);
}

bool TestNavigation::connect(Rig &rig, const ServerConnection &c, const std::optional<QString> &path)
{
    return rig.trust(*m_sshd, c.port, c.host) && rig.openServerTab(c, path).has_value();
}

// Builds every ancestor of the path and asks the controller to expand each one, top down. For
// "/srv/data" the chain is "/", "/srv", "/srv/data"; empty parts are skipped, so doubled or
// trailing slashes add nothing.
bool TestNavigation::expandTo(Rig &rig, const QString &serverId, const QString &path)
{
    // The root path stands for the server's own row, which has to be open before any folder below
    // it can show.
    QStringList chain{QStringLiteral("/")};
    QString at;
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        at += QLatin1Char('/') + part;
        chain << at;
    }
    for (const QString &p : chain) rig.bloc->add(ExpandTreeNodeEvent(serverId, p));
    // Waits for the expanded flags only. The rows arrive with the listings, so callers that need a
    // row wait for it separately.
    return QTest::qWaitFor(
        [&] {
            for (const QString &p : chain)
                if (!rig.state().isExpanded(serverId, p)) return false;
            return true;
        },
        15000);
}

// Both quotes belong to the search text, so a count for "/x/tree" does not take in "/x/tree/one"
// or a longer path that ends the same way.
int TestNavigation::listings(const QString &path) const
{
    return readText(m_sftpLog).count(QStringLiteral("opendir \"") + path + QStringLiteral("\""));
}

// ---------------------------------------------------------------------------
// Tab bar

void TestNavigation::tabLabels_data()
{
    // The title column matters for server rows only; local rows get their title from
    // TabModel::localTab().
    QTest::addColumn<bool>("local");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("label");
    // The root reads differently by kind: Home for the local tab, a plain slash for a server.
    QTest::newRow("local at root") << true << "Local" << "/" << "Local › Home";
    QTest::newRow("local in Documents") << true << "Local" << "/Users/me/Documents" << "Local › Documents";
    // The label uses the last part that is not empty, so "/Users/me/" gives me and not an empty
    // name.
    QTest::newRow("local, trailing slash") << true << "Local" << "/Users/me/" << "Local › me";
    QTest::newRow("server at root") << false << "me@host" << "/" << "me@host: /";
    QTest::newRow("server in /var/log") << false << "me@host" << "/var/log" << "me@host: log";
    QTest::newRow("server, double slashes") << false << "web" << "//srv//www//" << "web: www";
    // An empty path is labelled like the root.
    QTest::newRow("server, empty path") << false << "web" << "" << "web: /";
}

void TestNavigation::tabLabels()
{
    QFETCH(bool, local);
    QFETCH(QString, title);
    QFETCH(QString, path);
    QFETCH(QString, label);
    // The history is replaced together with the path, so the tab does not claim to have come from
    // a folder it never showed.
    TabModel tab = local ? TabModel::localTab().copyWith({.currentPath = path, .history = QStringList{path}})
                         : serverTab(QStringLiteral("t"), QStringLiteral("s"), title, path);
    QCOMPARE(ExplorerTabBar::tabLabel(tab), label);
}

// Looks at the bar in three stages: the controller's own state with no server, a hand-built state
// passed straight to applyState, and the controller's state again once a click has made it publish
// one.
void TestNavigation::chipsCloseButtonsAndLocks()
{
    Rig rig;
    ExplorerTabBar bar(rig.scope);
    bar.resize(900, 40);
    bar.show();
    // Returns the chips as the user sees them. Buttons without a tab id and hidden ones are
    // dropped, and the rest are sorted by x because findChildren follows the object tree, not the
    // layout. isVisibleTo asks only about the widgets up to the bar, so the answer does not depend
    // on the window being on screen.
    const auto chips = [&bar]() {
        QList<QAbstractButton *> out;
        for (auto *b : bar.findChildren<QAbstractButton *>(QStringLiteral("tabChip")))
            if (!b->property("tabId").toString().isEmpty() && b->isVisibleTo(&bar)) out << b;
        std::sort(out.begin(), out.end(), [](auto *a, auto *b) { return a->x() < b->x(); });
        return out;
    };
    auto *add = bar.findChild<QToolButton *>(QStringLiteral("addTabButton"));
    QVERIFY(add);
    QCOMPARE(add->accessibleName(), QStringLiteral("New SFTP tab"));
    // No server: only the local chip, no close button, no add button.
    QCOMPARE(chips().size(), 1);
    QCOMPARE(chips()[0]->text(), QStringLiteral("Local › Home"));
    // The local chip has a close button object too, only hidden, so the test checks visibility and
    // not presence.
    QVERIFY(!chips()[0]->findChild<QToolButton *>(QStringLiteral("tabCloseButton"))->isVisibleTo(&bar));
    QVERIFY(!add->isVisibleTo(&bar));

    // Drawn from a state with two server tabs, one of them locked.
    ExplorerState s;
    s.connections = {record(QStringLiteral("a"), QStringLiteral("A"))};
    TabModel open = serverTab(QStringLiteral("t1"), QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("/var/log"));
    TabModel locked = serverTab(QStringLiteral("t2"), QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("/"))
                          .copyWith({.isLocked = true});
    s.tabs = {TabModel::localTab(), open, locked};
    s.activeTabId = QStringLiteral("t1");
    // This bypasses the controller: rig.state() still holds just the local tab, which is what
    // makes the last check of this test work.
    bar.applyState(s);
    QCOMPARE(chips().size(), 3);
    QCOMPARE(chips()[1]->text(), QStringLiteral("A: log"));
    QVERIFY(chips()[1]->findChild<QToolButton *>(QStringLiteral("tabCloseButton"))->isVisibleTo(&bar));
    QVERIFY(!chips()[2]->findChild<QToolButton *>(QStringLiteral("tabCloseButton"))->isVisibleTo(&bar));
    QVERIFY(!chips()[0]->findChild<QToolButton *>(QStringLiteral("tabCloseButton"))->isVisibleTo(&bar));
    QVERIFY(add->isVisibleTo(&bar));
    // The limits hold whatever the text is: even the four characters of "A: /" get a chip at least
    // 100 px wide, and no chip may grow past 210 px.
    for (auto *chip : chips()) {
        QVERIFY(chip->width() >= 100);
        QVERIFY(chip->width() <= 210);
    }

    // A locked chip still selects; the close button closes.
    QTest::mouseClick(chips()[2], Qt::LeftButton);
    // The controller stores the id although it has no tab t2. Publishing that change makes the bar
    // draw the controller's state, which replaces the hand-built one.
    QTRY_COMPARE(rig.state().activeTabId, std::optional<QString>(QStringLiteral("t2")));
    QTRY_COMPARE(chips().size(), 1); // the controller's own state has only the local tab
}

void TestNavigation::localChipDrawsComputerIcon_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("dark") << true;
    QTest::newRow("light") << false;
}

// The local chip's mark comes from the icon font, so it shows on machines
// without a colour emoji font; screen readers get the words only.
void TestNavigation::localChipDrawsComputerIcon()
{
    QFETCH(bool, dark);
    // Set before the bar is built, so the chip and the expected colour taken from AppColors below
    // belong to the same look.
    ui::applyLook(dark);
    Rig rig;
    ExplorerTabBar bar(rig.scope);
    bar.resize(400, 40);
    bar.show();
    auto *chip = bar.findChild<QAbstractButton *>(QStringLiteral("tabChip"));
    QVERIFY(chip);
    // The chip needs a real size before it is grabbed, or the picture would have no pixels to
    // compare.
    QTRY_VERIFY(chip->isVisible() && chip->width() > 0);
    QCOMPARE(chip->text(), QStringLiteral("Local › Home"));
    QAccessibleInterface *a11y = QAccessible::queryAccessibleInterface(chip);
    QVERIFY(a11y);
    QCOMPARE(a11y->text(QAccessible::Name), QStringLiteral("Local › Home"));

    // The icon's shape, in the active label's colour, left of the text:
    // every pixel of the 14 px square is the icon blended over the chip.
    const QImage shot = chip->grab().toImage();
    const QColor ink = ui::AppColors::textMain();
    const QImage icon = ui::materialPixmap(QStringLiteral("computer"), ink, 14).toImage();
    // Repeats the place where the chip paints its icon: 12 px from the left and one pixel below
    // centre. A 34 px high chip gives (34 - 14) / 2 + 1 = 11. If the chip's layout changes, this
    // point has to follow.
    const QPoint at(12, (chip->height() - 14) / 2 + 1);
    // The chip's background, sampled at x = 6, left of the icon's edge at 12, and at the icon's
    // middle height, so no ink is mixed into it.
    const QColor ground = shot.pixelColor(6, at.y() + 7);
    int inked = 0, wrong = 0;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x) {
            const qreal a = qAlpha(icon.pixel(x, y)) / 255.0;
            // Counts the pixels that are more than half covered. A missing glyph would give a
            // blank icon that matches the bare chip perfectly, so the comparison alone would pass;
            // this count catches that.
            if (a > 0.5) ++inked;
            const QColor got = shot.pixelColor(at + QPoint(x, y));
            // Ordinary alpha blending per channel: a ground of 40 under ink of 240 at half
            // coverage gives 40 * 0.5 + 240 * 0.5 = 140.
            const auto mix = [a](int g, int i) { return g * (1 - a) + i * a; };
            const qreal off = std::abs(got.red() - mix(ground.red(), ink.red()))
                + std::abs(got.green() - mix(ground.green(), ink.green()))
                + std::abs(got.blue() - mix(ground.blue(), ink.blue()));
            // The difference is summed over red, green and blue, so 45 allows about 15 per channel
            // for rounding in the painting.
            if (off > 45) ++wrong;
        }
    QVERIFY2(inked > 20, "the icon font has no \"computer\" glyph");
    QVERIFY2(wrong <= 8, qPrintable(QStringLiteral("%1 of 196 pixels differ from the icon").arg(wrong)));
    // Returns to the look chosen in initTestCase, which the tests after this one start from.
    ui::applyLook(true);
}

void TestNavigation::addButtonOpensTabOnFirstServer()
{
    Rig rig;
    ExplorerTabBar bar(rig.scope);
    bar.resize(900, 40);
    bar.show();
    QVERIFY(connect(rig, direct()));
    // The same sshd again under another id and host name. With two servers, the first one can be
    // told apart from the one connected last.
    QVERIFY(connect(rig, direct(QStringLiteral("srv-b"), QStringLiteral("localhost"))));
    QTRY_VERIFY(bar.findChild<QToolButton *>(QStringLiteral("addTabButton"))->isVisible());
    // The local tab active, in a folder that exists on the server too.
    const QString folder = QDir(m_work.path()).filePath(QStringLiteral("docs"));
    // With the local tab active, the new tab cannot take its server from the active tab; the
    // server has to come from the list of connections, while the folder comes from the active tab.
    rig.bloc->add(SelectTabEvent(localId()));
    rig.bloc->add(NavigateToEvent(localId(), folder));
    QTRY_COMPARE(rig.state().activeTab().currentPath, folder);
    // Three at this point: the local tab and one for each server.
    const qsizetype before = rig.state().tabs.size();
    QTest::mouseClick(bar.findChild<QToolButton *>(QStringLiteral("addTabButton")), Qt::LeftButton);
    QTRY_COMPARE(rig.state().tabs.size(), before + 1);
    // A copy, since the state changes again before the test is done with it. New tabs go to the
    // end of the list.
    const TabModel added = rig.state().tabs.last();
    QCOMPARE(added.serverId, QStringLiteral("srv-a"));
    QCOMPARE(added.currentPath, folder);
    QCOMPARE(rig.state().activeTabId, std::optional<QString>(added.tabId));
    // Its chip is there and active, and it can be closed.
    QAbstractButton *chip = nullptr;
    // The bar may redraw a little after the state changes, so the search is repeated. The
    // assignment inside the retried expression keeps the chip that was found for the lines below.
    QTRY_VERIFY((chip = [&]() -> QAbstractButton * {
        for (auto *b : bar.findChildren<QAbstractButton *>(QStringLiteral("tabChip")))
            if (b->property("tabId").toString() == added.tabId) return b;
        return nullptr;
    }()));
    QCOMPARE(chip->text(), QStringLiteral("SRV-A: docs"));
    QTest::mouseClick(chip->findChild<QToolButton *>(QStringLiteral("tabCloseButton")), Qt::LeftButton);
    QTRY_COMPARE(rig.state().tabs.size(), before);
}

// Files dragged over an inactive chip open its tab after a short hover; a
// brief pass does not; files dropped on a chip go into that tab's folder as
// the controller has it then. Both the program's own rows and file URLs from
// another program; other drags are refused.
void TestNavigation::draggedFilesOpenAndDropOnChips()
{
    Rig rig;
    ExplorerTabBar bar(rig.scope);
    bar.resize(900, 40);
    bar.show();
    QVERIFY(connect(rig, direct()));
    // Connecting leaves the server's tab active, so its id can be read here. It is copied because
    // the active tab changes many times below.
    const QString serverTab = *rig.state().activeTabId;
    const QString docs = QDir(m_work.path()).filePath(QStringLiteral("docs"));
    const QString tree = QDir(m_work.path()).filePath(QStringLiteral("tree"));
    // Starts in tree so that the first drop, into docs, goes to a different folder from the one
    // shown before.
    rig.bloc->add(NavigateToEvent(serverTab, tree));
    QTRY_COMPARE(rig.state().activeTab().currentPath, tree);
    const QString source = QDir(m_work.path()).filePath(QStringLiteral("tree/readme.txt"));

    const auto chipOf = [&bar](const QString &tabId) -> QAbstractButton * {
        for (auto *b : bar.findChildren<QAbstractButton *>(QStringLiteral("tabChip")))
            if (b->property("tabId").toString() == tabId) return b;
        return nullptr;
    };
    // Puts the local tab in front again, so the server's chip is inactive and a change of the
    // active tab can only come from the drag.
    const auto showLocal = [&] {
        rig.bloc->add(SelectTabEvent(localId()));
        return QTest::qWaitFor([&] { return rig.state().activeTabId == localId(); }, 5000);
    };
    QAbstractButton *chip = nullptr;
    // This pointer is used to the end of the test, across tab switches and navigation, so the bar
    // has to keep the button of a tab and update it, not build a new one for each state.
    QTRY_VERIFY((chip = chipOf(serverTab)));

    // The name is only printed, to tell which round failed. make returns a new object that the
    // caller owns.
    struct Kind {
        const char *name;
        std::function<QMimeData *()> make;
    };
    const QList<Kind> kinds = {
        {"a row of the local pane",
         [&] {
             // A local row names the local id both as its tab and as its server, which makes the
             // drop an upload.
             DragPayload p;
             p.type = QStringLiteral("local");
             p.tabId = localId();
             p.serverId = localId();
             p.paths = {source};
             return encodeDragPayload(p);
         }},
        {"files from another program",
         [&] {
             auto *m = new QMimeData;
             m->setUrls({QUrl::fromLocalFile(source)});
             return m;
         }},
    };
    // Number of drops so far. It is also the expected length of the transfer list and picks the
    // target folder of each round.
    int queued = 0;
    for (const Kind &kind : kinds) {
        qInfo("%s", kind.name);
        // The drag events store just a pointer to this data, so it has to outlive all the events
        // of the round.
        const std::unique_ptr<QMimeData> mime(kind.make());
        QVERIFY(showLocal());
        const QPoint at = chip->rect().center();

        // Passing over the chip does not open its tab.
        QDragEnterEvent enter(at, Qt::CopyAction, mime.get(), Qt::LeftButton, {});
        // Delivered directly to the chip, with no real drag running. sendEvent returns after the
        // handler has run, so the accepted flag can be read on the next line.
        QApplication::sendEvent(chip, &enter);
        QVERIFY(enter.isAccepted());
        QDragLeaveEvent leave;
        QApplication::sendEvent(chip, &leave);
        // The wait has to outlast the bar's hover delay. A shorter one would pass even if leaving
        // the chip did not stop the delay.
        QTest::qWait(800);
        QCOMPARE(rig.state().activeTabId, std::optional<QString>(localId()));

        // Held over it, the tab opens.
        QDragEnterEvent again(at, Qt::CopyAction, mime.get(), Qt::LeftButton, {});
        QApplication::sendEvent(chip, &again);
        QVERIFY(again.isAccepted());
        // A hand is never quite still, so moving 3 px within the chip must neither refuse the drag
        // nor keep the tab from opening.
        QDragMoveEvent move(at + QPoint(3, 0), Qt::CopyAction, mime.get(), Qt::LeftButton, {});
        QApplication::sendEvent(chip, &move);
        QVERIFY(move.isAccepted());
        QTRY_COMPARE(rig.state().activeTabId, std::optional<QString>(serverTab));
        // Ends this hover, so that nothing of it carries over into the drop below.
        QDragLeaveEvent gone;
        QApplication::sendEvent(chip, &gone);

        // Dropped on the chip: uploaded into the tab's folder as it is when
        // dropped (it moved on since the chip was drawn).
        const QString target = queued == 0 ? docs : tree;
        rig.bloc->add(NavigateToEvent(serverTab, target));
        QTRY_COMPARE(rig.state().activeTab().currentPath, target);
        // Navigation was checked through the active tab, so the server's tab had to be in front
        // until here; now it goes inactive again for the drop.
        QVERIFY(showLocal());
        QDragEnterEvent over(at, Qt::CopyAction, mime.get(), Qt::LeftButton, {});
        QApplication::sendEvent(chip, &over);
        QDropEvent drop(QPointF(at), Qt::CopyAction, mime.get(), Qt::LeftButton, {});
        QApplication::sendEvent(chip, &drop);
        QVERIFY(drop.isAccepted());
        ++queued;
        // The rig holds transfers back until releaseTransfers is set, so tasks stay in the list
        // and its length equals the number of drops.
        QTRY_COMPARE(rig.transfers.state().tasks.size(), queued);
        const TransferTask task = rig.transfers.state().tasks.last();
        QVERIFY(task.type == TransferType::localToSftp);
        QCOMPARE(task.sourcePath, source);
        QCOMPARE(task.destinationPath, target + QStringLiteral("/readme.txt"));
        QCOMPARE(task.targetServerId, QStringLiteral("srv-a"));
        QCOMPARE(task.targetTabId, serverTab);
        // The drop itself does not switch tabs.
        QCOMPARE(rig.state().activeTabId, std::optional<QString>(localId()));
    }

    // Other drags (plain text, web links) are refused and open nothing.
    QMimeData text;
    text.setText(QStringLiteral("hello"));
    // A web address is added on purpose: having URLs is not enough to be accepted, they have to be
    // local files.
    text.setUrls({QUrl(QStringLiteral("https://example.com/x"))});
    QDragEnterEvent refused(chip->rect().center(), Qt::CopyAction, &text, Qt::LeftButton, {});
    QApplication::sendEvent(chip, &refused);
    QVERIFY(!refused.isAccepted());
    // Again longer than the hover delay, so a refused drag that had still started it would show
    // up.
    QTest::qWait(800);
    QCOMPARE(rig.state().activeTabId, std::optional<QString>(localId()));

    // Lets both uploads end before the rig they run in is destroyed.
    rig.releaseTransfers = true;
    QTRY_VERIFY(std::all_of(rig.transfers.state().tasks.cbegin(), rig.transfers.state().tasks.cend(),
                            [](const TransferTask &t) { return t.isFinished(); }));
}

// ---------------------------------------------------------------------------
// Tree

void TestNavigation::nodeTap_data()
{
    QTest::addColumn<QString>("activeTab");
    QTest::addColumn<QString>("server");
    // Each expected event is written as text, so a single comparison covers its kind, its target
    // and the order.
    QTest::addColumn<QStringList>("events"); // "kind:tab" in order
    // Tabs: local, a1 and a2 on server a, b1 on server b; server c has none.
    QTest::newRow("active tab on that server") << "a2" << "a" << QStringList{"navigate:a2"};
    // With none of the server's tabs active, the first in tab order is chosen. It has to be
    // selected before it navigates.
    QTest::newRow("other server active") << "b1" << "a" << QStringList{"select:a1", "navigate:a1"};
    QTest::newRow("local active") << "__local__" << "b" << QStringList{"select:b1", "navigate:b1"};
    // Adding is enough by itself: the new tab is created on the folder, so neither a select nor a
    // navigate follows.
    QTest::newRow("no tab of that server") << "a1" << "c" << QStringList{"add:c"};
}

// Checks the choice of tab as a plain function of the state: nothing is connected and no event is
// sent.
void TestNavigation::nodeTap()
{
    QFETCH(QString, activeTab);
    QFETCH(QString, server);
    QFETCH(QStringList, events);
    ExplorerState s;
    s.connections = {record(QStringLiteral("a"), QStringLiteral("A")), record(QStringLiteral("b"), QStringLiteral("B")),
                     record(QStringLiteral("c"), QStringLiteral("C"))};
    // The tabs of server a are placed around that of b, so finding its first tab depends on the
    // list order and not on the two being neighbours.
    s.tabs = {TabModel::localTab(), serverTab(QStringLiteral("a1"), QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("/")),
              serverTab(QStringLiteral("b1"), QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("/")),
              serverTab(QStringLiteral("a2"), QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("/"))};
    s.activeTabId = activeTab;
    const QString path = QStringLiteral("/srv/data");
    QStringList got;
    for (const auto &e : DirectoryTreeWidget::nodeTapEvents(s, server, path)) {
        if (auto *n = dynamic_cast<const NavigateToEvent *>(e.get())) {
            QCOMPARE(n->path, path);
            got << QStringLiteral("navigate:") + n->tabId;
        } else if (auto *sel = dynamic_cast<const SelectTabEvent *>(e.get())) {
            got << QStringLiteral("select:") + sel->tabId;
        } else if (auto *a = dynamic_cast<const AddTabEvent *>(e.get())) {
            QCOMPARE(a->path, path);
            got << QStringLiteral("add:") + a->serverId;
        } else {
            // An unexpected kind of event still leaves an entry, so the comparison below fails
            // instead of passing it over.
            got << QStringLiteral("?");
        }
    }
    QCOMPARE(got, events);
}

void TestNavigation::emptyPlaceholder()
{
    Rig rig;
    DirectoryTreeWidget tree(rig.scope);
    tree.resize(260, 400);
    tree.show();
    auto *empty = tree.findChild<QWidget *>(QStringLiteral("emptySidebar"));
    QVERIFY(empty && empty->isVisible());
    QCOMPARE(tree.findChild<QLabel *>(QStringLiteral("emptySidebarText"))->text(), QStringLiteral("No connections"));
    // The tree view itself has to be hidden, not merely empty, so that only the placeholder is
    // seen.
    QVERIFY(!tree.view()->isVisible());
}

// Expanding a folder should cost one listing at most. The test clicks the real chevrons and reads
// the server's log, so a request the state does not reveal would be noticed too.
void TestNavigation::expandingListsOnce()
{
    Rig rig;
    DirectoryTreeWidget tree(rig.scope);
    tree.resize(300, 600);
    tree.show();
    // Opened at the root (not the home folder), which the connection lists.
    QVERIFY(connect(rig, direct(), QStringLiteral("/")));
    QTRY_VERIFY(tree.view()->isVisible());
    // Servers are the top rows and folders hang below them; the local tab has no row.
    QCOMPARE(tree.model()->rowCount(), 1);
    const QModelIndex server = tree.model()->index(0, 0);
    QCOMPARE(server.data().toString(), QStringLiteral("SRV-A"));

    // The server's chevron: the root was listed by the connection already.
    const int rootBefore = listings(QStringLiteral("/"));
    // The x offset repeats the row's painting: 8 px of margin and 9 px to the middle of the
    // chevron. The server has depth 0, so no indent is added.
    QTest::mouseClick(tree.view()->viewport(), Qt::LeftButton, {},
                      tree.view()->visualRect(server).topLeft() + QPoint(8 + 9, 14));
    QTRY_VERIFY(rig.state().isExpanded(QStringLiteral("srv-a"), QStringLiteral("/")));
    QTRY_VERIFY(tree.model()->rowCount(server) > 0);
    QCOMPARE(listings(QStringLiteral("/")), rootBefore);

    const QString folder = QDir(m_work.path()).filePath(QStringLiteral("tree"));
    // Opens the parent only. This gives the tree folder a row but leaves it closed, so the click
    // below is what first expands it.
    QVERIFY(expandTo(rig, QStringLiteral("srv-a"), m_work.path()));
    QModelIndex node;
    QTRY_VERIFY((node = tree.model()->indexForNode(QStringLiteral("srv-a"), folder)).isValid());
    // A row outside the viewport cannot be hit by a click at its rectangle.
    tree.view()->scrollTo(node);
    // Not necessarily zero: the drag test has already opened this folder on the same server, and
    // its lines are still in the log.
    const int before = listings(folder);
    // Finds the row anew for each click, because a plain QModelIndex is not valid after rows have
    // changed. Each level indents by 14 px, so a folder at depth 3 has its chevron at x = 3 * 14 +
    // 8 + 9 = 59.
    const auto clickChevron = [&]() {
        const QModelIndex idx = tree.model()->indexForNode(QStringLiteral("srv-a"), folder);
        const int depth = idx.data(DirectoryTreeModel::DepthRole).toInt();
        QTest::mouseClick(tree.view()->viewport(), Qt::LeftButton, {},
                          tree.view()->visualRect(idx).topLeft() + QPoint(depth * 14 + 8 + 9, 14));
    };
    clickChevron();
    QTRY_VERIFY(rig.state().isExpanded(QStringLiteral("srv-a"), folder));
    // Looked up again for the same reason: the expansion may have changed rows since the index was
    // taken.
    node = tree.model()->indexForNode(QStringLiteral("srv-a"), folder);
    QTRY_COMPARE(tree.model()->rowCount(node), 4);
    QStringList names;
    for (int r = 0; r < 4; ++r) names << tree.model()->index(r, 0, node).data().toString();
    // Folders only, in listing order, the link to a folder among them; no file.
    QCOMPARE(names, (QStringList{QStringLiteral("link-to-docs"), QStringLiteral("one"), QStringLiteral("three"),
                                 QStringLiteral("two")}));
    QCOMPARE(listings(folder), before + 1);

    clickChevron(); // collapse
    QTRY_VERIFY(!rig.state().isExpanded(QStringLiteral("srv-a"), folder));
    QTRY_COMPARE(tree.model()->rowCount(tree.model()->indexForNode(QStringLiteral("srv-a"), folder)), 0);
    clickChevron(); // expand again: from the cache
    QTRY_VERIFY(rig.state().isExpanded(QStringLiteral("srv-a"), folder));
    QTRY_COMPARE(tree.model()->rowCount(tree.model()->indexForNode(QStringLiteral("srv-a"), folder)), 4);
    // Gives an unwanted second request time to reach the log, which another process writes.
    QTest::qWait(100);
    QCOMPARE(listings(folder), before + 1);
}

void TestNavigation::clickingFoldersNavigates()
{
    Rig rig;
    DirectoryTreeWidget tree(rig.scope);
    tree.resize(300, 900);
    tree.show();
    QVERIFY(connect(rig, direct()));
    QVERIFY(connect(rig, direct(QStringLiteral("srv-b"), QStringLiteral("localhost"))));
    QVERIFY(expandTo(rig, QStringLiteral("srv-a"), m_work.path()));
    QVERIFY(expandTo(rig, QStringLiteral("srv-b"), m_work.path()));
    const QString docs = QDir(m_work.path()).filePath(QStringLiteral("docs"));
    // Clicks a folder's name once its row exists. It reports failure as false because QVERIFY
    // returns without a value and cannot be used in a lambda that returns bool.
    const auto clickRow = [&](const QString &server, const QString &path) {
        QModelIndex idx;
        if (!QTest::qWaitFor([&] { return (idx = tree.model()->indexForNode(server, path)).isValid(); }, 5000))
            return false;
        tree.view()->scrollTo(idx);
        // Aims to the right of the row's centre, away from the chevron, so the click opens the
        // folder instead of expanding it.
        QTest::mouseClick(tree.view()->viewport(), Qt::LeftButton, {},
                          tree.view()->visualRect(idx).center() + QPoint(40, 0));
        return true;
    };
    // Server b's tab is active (it connected last): a folder of b opens there.
    const QString bTab = rig.state().activeTabId.value();
    QVERIFY(clickRow(QStringLiteral("srv-b"), docs));
    QTRY_COMPARE(rig.state().activeTab().currentPath, docs);
    QCOMPARE(rig.state().activeTabId, std::optional<QString>(bTab));
    // A folder of a: its first tab is selected and goes there.
    const QString aTab = rig.state().tabs.at(1).tabId;
    QVERIFY(clickRow(QStringLiteral("srv-a"), docs));
    QTRY_COMPARE(rig.state().activeTabId, std::optional<QString>(aTab));
    QTRY_COMPARE(rig.state().activeTab().currentPath, docs);
    // No tab of a any more: a new tab opens on the folder.
    rig.bloc->add(CloseTabEvent(aTab));
    // The local tab and that of b remain. Server a stays connected without a tab, so its rows can
    // still be clicked.
    QTRY_COMPARE(rig.state().tabs.size(), 2);
    QVERIFY(clickRow(QStringLiteral("srv-a"), docs));
    QTRY_COMPARE(rig.state().tabs.size(), 3);
    QCOMPARE(rig.state().activeTab().serverId, QStringLiteral("srv-a"));
    QCOMPARE(rig.state().activeTab().currentPath, docs);
}

void TestNavigation::reconnectDisabledWhileTransferWaits()
{
    Rig rig;
    DirectoryTreeWidget tree(rig.scope);
    tree.resize(300, 400);
    tree.show();
    QVERIFY(connect(rig, direct()));
    QTRY_COMPARE(tree.model()->rowCount(), 1);
    // Opens a new menu for every reading and closes it again. The flags are found by object name
    // and stay false if an action is missing; the texts are read by position, which fixes the
    // order Reconnect, Disconnect.
    const auto menuItems = [&](const QString &server) {
        QMenu *menu = tree.showServerMenu(server, QPoint(20, 10));
        QPair<bool, bool> enabled;
        for (QAction *a : menu->actions()) {
            if (a->objectName() == QLatin1String("reconnectAction")) enabled.first = a->isEnabled();
            if (a->objectName() == QLatin1String("disconnectAction")) enabled.second = a->isEnabled();
        }
        const QStringList texts{menu->actions().at(0)->text(), menu->actions().at(1)->text()};
        menu->close();
        return std::make_pair(enabled, texts);
    };
    auto [idle, texts] = menuItems(QStringLiteral("srv-a"));
    QCOMPARE(texts, (QStringList{QStringLiteral("Reconnect"), QStringLiteral("Disconnect")}));
    QVERIFY(idle.first);
    QVERIFY(idle.second);

    AddTransferTaskEvent task;
    task.sourcePath = QStringLiteral("/etc/hostname");
    task.destinationPath = QStringLiteral("/tmp/x");
    task.sourceServerId = localId();
    // This names the server the waiting task holds busy; the source is the local side.
    task.targetServerId = QStringLiteral("srv-a");
    task.sourceTabId = localId();
    task.targetTabId = rig.state().activeTabId.value();
    task.type = TransferType::localToSftp;
    rig.transfers.add(task);
    QTRY_COMPARE(rig.transfers.state().tasks.size(), 1);
    // Only Reconnect is greyed out. Disconnect stays enabled, and the refusal comes later from the
    // controller.
    auto busy = menuItems(QStringLiteral("srv-a")).first;
    QVERIFY(!busy.first);
    QVERIFY(busy.second);
    // Another server is not held back by it.
    QVERIFY(menuItems(QStringLiteral("other")).first.first);

    // Disconnect is offered but refused by the controller.
    QMenu *menu = tree.showServerMenu(QStringLiteral("srv-a"), QPoint(20, 10));
    // Position 1 is Disconnect, as the texts compared above have shown.
    menu->actions().at(1)->trigger();
    QTRY_VERIFY(rig.state().errorMessage.has_value());
    QVERIFY(rig.state().errorMessage->startsWith(QStringLiteral("Cannot disconnect: ")));
    // The refused request must leave the connection in place.
    QCOMPARE(rig.state().connections.size(), 1);

    rig.releaseTransfers = true;
    QTRY_VERIFY(rig.transfers.state().tasks.at(0).isFinished());
    // Once the task has finished it no longer blocks the server, even though it is still in the
    // list.
    QVERIFY(menuItems(QStringLiteral("srv-a")).first.first);
}

void TestNavigation::updatesKeepExpansionScrollAndCurrent()
{
    Rig rig;
    DirectoryTreeWidget tree(rig.scope);
    tree.resize(280, 300);
    tree.show();
    QVERIFY(connect(rig, direct()));
    const QString many = QDir(m_work.path()).filePath(QStringLiteral("many"));
    QVERIFY(expandTo(rig, QStringLiteral("srv-a"), many));
    QModelIndex node;
    // Both conditions are needed: the row of the folder appears before its own listing has filled
    // it.
    QTRY_VERIFY((node = tree.model()->indexForNode(QStringLiteral("srv-a"), many)).isValid()
                && tree.model()->rowCount(node) == 300);
    QVERIFY(tree.view()->isExpanded(node));
    QScrollBar *bar = tree.view()->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    const QModelIndex current = tree.model()->index(150, 0, node);
    tree.view()->setCurrentIndex(current);
    // Done after setting the current item, because the view scrolls to a new current item and
    // would undo a position set earlier.
    bar->setValue(bar->maximum() / 2);
    const int scroll = bar->value();
    const int rows = tree.model()->nodeCount();
    // Remembered by key and not by index, so the comparison at the end still means the same folder
    // if rows were rebuilt.
    const QString currentKey = current.data(DirectoryTreeModel::NodeKeyRole).toString();

    // Twenty updates that do not touch what the tree shows: refreshes of the
    // local tab, tab switches, and navigation that fills the cache elsewhere.
    const QString serverTab = rig.state().tabs.at(1).tabId;
    const int trigger = rig.state().refreshTrigger;
    // Twenty rounds over three cases: 0, 3, up to 18 are seven refreshes, 1, 4, up to 19 are seven
    // tab switches, and 2, 5, up to 17 are six navigations.
    for (int i = 0; i < 20; ++i) {
        switch (i % 3) {
        case 0: rig.bloc->add(RefreshDirectoryEvent(localId())); break;
        // Odd rounds go to the local tab and even ones to the server's, so the active tab really
        // changes: 1 local, 4 server, 7 local and so on.
        case 1: rig.bloc->add(SelectTabEvent(i % 2 ? localId() : serverTab)); break;
        case 2:
            rig.bloc->add(NavigateToEvent(serverTab, QDir(m_work.path()).filePath(QStringLiteral("tree/one"))));
            break;
        }
    }
    // The seven refreshes raise the counter by exactly seven. Events are handled later than they
    // are added, so this also waits until the last refresh has been taken in.
    QTRY_COMPARE(rig.state().refreshTrigger, trigger + 7);
    QTRY_COMPARE(rig.state().tabs.at(1).currentPath, QDir(m_work.path()).filePath(QStringLiteral("tree/one")));
    // Leaves the view time for any late layout or scrolling before its position is compared.
    QTest::qWait(100);
    QCOMPARE(bar->value(), scroll);
    QCOMPARE(tree.model()->nodeCount(), rows);
    QVERIFY(tree.view()->isExpanded(tree.model()->indexForNode(QStringLiteral("srv-a"), many)));
    QCOMPARE(tree.view()->currentIndex().data(DirectoryTreeModel::NodeKeyRole).toString(), currentKey);
}

// The model changes only the rows that differ: a new folder in an expanded
// listing is one insertion, a vanished one one removal, and persistent
// indexes of the others survive.
void TestNavigation::modelFollowsStateWithFewRowChanges()
{
    // A folder entry named after the last part of its path, so "/b" is shown as b.
    const auto folder = [](const QString &path) {
        SftpFileModel f;
        f.path = path;
        f.name = path.section(QLatin1Char('/'), -1);
        f.isDirectory = true;
        return f;
    };
    ExplorerState s;
    s.connections = {record(QStringLiteral("a"), QStringLiteral("A"))};
    // Children show only when the node has both a cached listing and an expanded mark under the
    // same key, so both are set before the model is filled.
    s.directoryCache.insert(ExplorerState::nodeKey(QStringLiteral("a"), QStringLiteral("/")),
                            {folder(QStringLiteral("/b")), folder(QStringLiteral("/d"))});
    s.expandedNodes.insert(ExplorerState::nodeKey(QStringLiteral("a"), QStringLiteral("/")));
    DirectoryTreeModel model;
    model.setState(s);
    const QModelIndex server = model.index(0, 0);
    QCOMPARE(model.rowCount(server), 2);
    // A persistent index follows its row when others are inserted or removed, so it shows whether
    // the model kept the row or replaced it. It starts at row 1, after b.
    const QPersistentModelIndex d = model.index(1, 0, server);

    int inserted = 0, removed = 0, resets = 0;
    // Counts rows, not signals: the range is inclusive, so 2 to 2 is one row. The totals are the
    // same whether the model reports the changes singly or together.
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&](auto, int a, int b) { inserted += b - a + 1; });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&](auto, int a, int b) { removed += b - a + 1; });
    // A reset would make views forget their expansion, scroll position and current item, so there
    // must be none until the end of the checks on listings.
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&]() { ++resets; });

    // Only the refresh counter differs from the state already shown, so setState has to report
    // that nothing changed.
    ExplorerState t = s.copyWith({.refreshTrigger = 5});
    QVERIFY(!model.setState(t)); // unrelated: nothing to do

    t.directoryCache.insert(ExplorerState::nodeKey(QStringLiteral("a"), QStringLiteral("/")),
                            {folder(QStringLiteral("/a")), folder(QStringLiteral("/b")), folder(QStringLiteral("/c")),
                             folder(QStringLiteral("/d"))});
    QVERIFY(model.setState(t));
    // The new rows are a, before b, and c, between b and d. Two rows now come before d that did
    // not, which moves it from 1 to 3.
    QCOMPARE(inserted, 2);
    QCOMPARE(removed, 0);
    QCOMPARE(d.row(), 3);
    QCOMPARE(d.data().toString(), QStringLiteral("d"));

    t.directoryCache.insert(ExplorerState::nodeKey(QStringLiteral("a"), QStringLiteral("/")),
                            {folder(QStringLiteral("/a")), folder(QStringLiteral("/d"))});
    QVERIFY(model.setState(t));
    // b and c disappear, both above d, so it moves back from 3 to 1 and is still the same row.
    QCOMPARE(removed, 2);
    QCOMPARE(d.row(), 1);
    QCOMPARE(resets, 0);

    // Collapsing drops the rows below; the server row stays.
    t.expandedNodes.clear();
    QVERIFY(model.setState(t));
    QCOMPARE(model.rowCount(server), 0);
    QCOMPARE(model.index(0, 0).data(DirectoryTreeModel::ExpandedRole).toBool(), false);
    // Disconnecting removes the server.
    t.connections.clear();
    QVERIFY(model.setState(t));
    QCOMPARE(model.rowCount(), 0);
}

// Pictures of the tab bar with three tabs and of the tree with an expanded
// server, in both looks, under build-test/screenshots.
void TestNavigation::screenshots()
{
    Rig rig;
    QVERIFY(connect(rig, direct()));
    QVERIFY(expandTo(rig, QStringLiteral("srv-a"), QDir(m_work.path()).filePath(QStringLiteral("tree"))));
    // Opened next to the local tab and the first server tab, this third one becomes active and
    // leaves two inactive chips to choose from.
    rig.bloc->add(AddTabEvent(QStringLiteral("srv-a"), QDir(m_work.path()).filePath(QStringLiteral("tree/one"))));
    QTRY_COMPARE(rig.state().tabs.size(), 3);
    const QString dir = screenshotDir();
    // The widgets are built anew in each round, after the look is applied, so they and their
    // frames take their colours from it.
    for (const bool dark : {true, false}) {
        ui::applyLook(dark);
        const QString look = dark ? QStringLiteral("dark") : QStringLiteral("light");
        auto bar = framed(new ExplorerTabBar(rig.scope), ui::AppColors::toolbar(), QSize(760, 40));
        auto tree = framed(new DirectoryTreeWidget(rig.scope), ui::AppColors::sidebar(), QSize(280, 520));
        // Hover one row and one chip so their looks show too.
        QTest::qWait(300);
        // The look is part of the file name, giving tabbar_dark.png and tabbar_light.png; a later
        // run overwrites them.
        QVERIFY(bar->grab().save(QDir(dir).filePath(QStringLiteral("tabbar_%1.png").arg(look))));
        QVERIFY(tree->grab().save(QDir(dir).filePath(QStringLiteral("tree_%1.png").arg(look))));
        // Files dragged over an inactive chip: it lights up before it opens.
        QAbstractButton *inactive = nullptr;
        // Any inactive chip will do for the picture; the loop simply keeps the last one found.
        for (auto *b : bar->findChildren<QAbstractButton *>(QStringLiteral("tabChip")))
            if (b->property("tabId").toString() != rig.state().activeTabId.value_or(QString())) inactive = b;
        QVERIFY(inactive);
        QMimeData files;
        files.setUrls({QUrl::fromLocalFile(QDir(m_work.path()).filePath(QStringLiteral("tree/readme.txt")))});
        QDragEnterEvent enter(inactive->rect().center(), Qt::CopyAction, &files, Qt::LeftButton, {});
        QApplication::sendEvent(inactive, &enter);
        QTest::qWait(200);
        QVERIFY(bar->grab().save(QDir(dir).filePath(QStringLiteral("tabbar_drag_%1.png").arg(look))));
        // Ends the hover, so the tab does not open and the second look is drawn from the same
        // state as the first.
        QDragLeaveEvent leave;
        QApplication::sendEvent(inactive, &leave);
    }
    ui::applyLook(true);
}

// Supplies main with a QApplication, which widgets need. The moc output is included below because
// the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestNavigation)
#include "tst_navigation.moc"
