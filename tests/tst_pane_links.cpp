// The server pane's links to folders, its home folder and path field, the
// permissions of entries on a server and on the local disk, and files edited
// in the user's own application: on the real controller against the real
// sshd (whose files are real files in a temporary place). Screens run
// offscreen.
#include "core/services/permission_walk.h"
#include "core/services/remote_editor.h"
#include "core/ssh/sftp_service.h"
#include "features/explorer/bloc/explorer_bloc.h"
#include "features/explorer/models/remote_file_list_model.h"
#include "features/explorer/widgets/file_list_widget.h"
#include "features/explorer/widgets/path_field.h"
#include "features/explorer/widgets/pane_parts.h"
#include "features/explorer/widgets/permissions_dialog.h"
#include "features/transfer/transfer_bloc.h"
#include "support/await.h"
#include "support/explorer_rig.h"
#include "support/local_files.h"
#include "support/sshd_fixture.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QDialog>
#include <QDirIterator>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace olv;

namespace {

using Rig = test::ExplorerRig;

// Looks a widget up by object name through the whole tree below root. Callers use the result at
// once, so the warning is what tells a renamed widget apart from other failures.
template <typename T>
T *child(QWidget *root, const char *name)
{
    auto *w = root->findChild<T *>(QString::fromLatin1(name));
    if (!w) qWarning("no child %s", name);
    return w;
}

// Compares the exact display text of the first column and returns the first match. The -1 for an
// absent name is also used as a result in its own right, for example to see that a deleted entry
// has left the list.
int rowNamed(QAbstractItemModel *model, const QString &name)
{
    for (int i = 0; i < model->rowCount(); ++i)
        if (model->index(i, 0).data().toString() == name) return i;
    return -1;
}

// The click goes to the viewport because an item view takes its mouse events there, and visualRect
// is in viewport coordinates. The row must exist and be visible, or the rectangle has no usable
// centre.
void clickRow(panes::PaneListView *view, int row)
{
    const QRect r = view->visualRect(view->model()->index(row, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
}

// Dialogs here appear only after the event loop has run, so the search is repeated on each poll
// for up to 10 seconds. Both conditions matter: a dialog that exists but is not shown yet cannot
// be clicked. Null means none was found.
QDialog *openDialog(QWidget *parent, const char *name)
{
    QDialog *d = nullptr;
    (void)QTest::qWaitFor([&] {
        d = parent->findChild<QDialog *>(QString::fromLatin1(name));
        return d && d->isVisible();
    }, 10000);
    return d;
}

// Uses lstat, so a link reports itself and not what it points to. Only the twelve permission bits
// are kept (rwx for three classes plus setuid, setgid and sticky), so the failure value 0xFFFFFFFF
// can never equal a real mode.
quint32 modeOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0xFFFFFFFFu;
    return st.st_mode & 07777u;
}

// Changes the disk directly, without the application, to set up a known start. chmod follows
// links, so a path to a link would change its target.
bool setMode(const QString &path, quint32 mode) { return ::chmod(QFile::encodeName(path).constData(), mode) == 0; }

// Makes a file unchangeable even for root (chattr +i); false where the file
// system cannot.
bool setImmutable(const QString &path, bool on)
{
    // Starts as a failure, so only an exit code of 0 handed back by the run counts as success.
    int code = -1;
    test::SshdFixture::run(QStringLiteral("chattr"), {on ? QStringLiteral("+i") : QStringLiteral("-i"), path}, &code);
    return code == 0;
}

// The names begin with a dot, so without QDir::Hidden the list would be empty even when a
// temporary file had been left behind.
QStringList partFilesIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral(".olv-*")}, QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace

// Each test builds its own Rig, and so its own controller state, while the server and the work
// folder are shared by all of them. The folder "links" is read by several tests and must keep its
// five entries; tests that change files make a folder of their own below the work folder.
class TestPaneLinks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void linksListedAndOpened();
    void linksDeletedAsLinks_data();
    void linksDeletedAsLinks();
    void linkToFolderCopiedAsFolder();
    void homeFolderOnConnect();
    void pathField_data();
    void pathField();
    void permissionsDialogModes();
    void permissions_data();
    void permissions();
    void permissionsStopAtFirstFailure_data();
    void permissionsStopAtFirstFailure();
    void editSavesReachServer();
    void editAsksWhenServerChanged();
    void editorCommandFromSettings();
    void openDoesNotWatch();

    void screenshots();

private:
    // Absolute path below the work folder. The server runs on this machine, so the same string
    // names the file both over SFTP and for direct checks on the disk.
    QString work(const QString &rel) const { return m_work.filePath(rel); }
    QString connectTab(Rig &rig, const std::optional<QString> &path);
    // The pane's entry for a name, once it is listed.
    SftpFileModel entryNamed(FileListWidget &pane, const QString &name);

    // Started once for all tests in initTestCase and stopped in cleanupTestCase.
    std::unique_ptr<test::SshdFixture> m_sshd;
    QTemporaryDir m_work;
    // Stands in as HOME for this process only. The account's home folder on the server is a
    // different one, see homeFolderOnConnect.
    QTemporaryDir m_home;
};

void TestPaneLinks::initTestCase()
{
    ui::applyLook(true);
    // Downloads land below HOME/Downloads.
    QVERIFY(m_home.isValid());
    // Set before any test builds a Rig, so nothing can have read the real home folder and copied
    // files into it.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    m_sshd = std::make_unique<test::SshdFixture>();
    QVERIFY2(m_sshd->start(), qPrintable(m_sshd->error()));
    QDir root(m_work.path());
    // mkpath makes every missing level, so this one call creates links, links/target and
    // links/target/sub.
    QVERIFY(root.mkpath(QStringLiteral("links/target/sub")));
    test::writeFile(work(QStringLiteral("links/target/inner.txt")), "inner");
    test::writeFile(work(QStringLiteral("links/file.txt")), "file");
    // A link inside the linked folder back to its parent: a walk that
    // followed it would never end.
    QVERIFY(QFile::link(work(QStringLiteral("links")), work(QStringLiteral("links/target/sub/up"))));
    QVERIFY(QFile::link(work(QStringLiteral("links/target")), work(QStringLiteral("links/tofolder"))));
    QVERIFY(QFile::link(work(QStringLiteral("links/file.txt")), work(QStringLiteral("links/tofile"))));
    // Making this link succeeds although nothing is called "nowhere": a symbolic link only stores
    // a path and does not check it.
    QVERIFY(QFile::link(work(QStringLiteral("links/nowhere")), work(QStringLiteral("links/dangling"))));
}

// Stops the server while its files still exist. Members are destroyed in reverse order, so left to
// the destructor the temporary folders would go before the server.
void TestPaneLinks::cleanupTestCase() { m_sshd.reset(); }

// Trusts the server first, then opens a tab on it. Returns the tab's id, or an empty string when
// either step fails, which callers check before going on. Without a path the tab starts in the
// account's home folder.
QString TestPaneLinks::connectTab(Rig &rig, const std::optional<QString> &path)
{
    if (!rig.trust(*m_sshd)) return {};
    return rig.openServerTab(m_sshd->record(QStringLiteral("srv"), QStringLiteral("SRV")), path).value_or(QString());
}

// Listings arrive asynchronously, so the name is looked for repeatedly for up to 20 seconds, and
// the predicate keeps the row it found. If the name never appears, a default-made entry is
// returned.
SftpFileModel TestPaneLinks::entryNamed(FileListWidget &pane, const QString &name)
{
    int row = -1;
    (void)QTest::qWaitFor([&] { return (row = rowNamed(pane.model(), name)) >= 0; }, 20000);
    if (row < 0) return {};
    return pane.model()->entryAt(row);
}

// ---------------------------------------------------------------------------
// Links

void TestPaneLinks::linksListedAndOpened()
{
    Rig rig;
    FileListWidget pane(rig.scope);
    pane.resize(800, 500);
    pane.show();
    const QString tab = connectTab(rig, work(QStringLiteral("links")));
    QVERIFY(!tab.isEmpty());
    // Five entries: target, tofolder, tofile, file.txt and dangling. The links further down do not
    // count, as only this folder is listed.
    QTRY_COMPARE_WITH_TIMEOUT(pane.model()->rowCount(), 5, 20000);

    // The link to a folder is a folder among the folders; the others stay files.
    QStringList shown;
    // Turns each entry into a short text, so that order, kind and link flag are compared in one
    // go: "tofolder:dl" is a folder reached through a link, "dangling:fl" a link treated as a
    // file.
    for (int i = 0; i < pane.model()->rowCount(); ++i) {
        const SftpFileModel e = pane.model()->entryAt(i);
        shown << QStringLiteral("%1:%2%3").arg(e.name, e.isDirectory ? QStringLiteral("d") : QStringLiteral("f"),
                                               e.isSymlink ? QStringLiteral("l") : QString());
    }
    // Folders come first, then the rest, each group by name. A link to a folder therefore sorts
    // with the folders, and a link whose target is missing falls back to being a file.
    QCOMPARE(shown, (QStringList{"target:d", "tofolder:dl", "dangling:fl", "file.txt:f", "tofile:fl"}));

    // The tree offers it as a folder too.
    rig.bloc->add(ExpandTreeNodeEvent(QStringLiteral("srv"), work(QStringLiteral("links"))));
    QTRY_VERIFY_WITH_TIMEOUT(rig.state().expandedNodes.contains(
                                 ExplorerState::nodeKey(QStringLiteral("srv"), work(QStringLiteral("links")))),
                             20000);
    // The tree's folders are taken from the cached listing, filtered by the same isDirectory flag
    // that the pane shows.
    QStringList folders;
    for (const SftpFileModel &f :
         rig.state().directoryCache.value(ExplorerState::nodeKey(QStringLiteral("srv"), work(QStringLiteral("links")))))
        if (f.isDirectory) folders << f.name;
    QCOMPARE(folders, (QStringList{"target", "tofolder"}));

    // Opened through its own path.
    clickRow(pane.listView(), rowNamed(pane.model(), QStringLiteral("tofolder")));
    // The tab keeps the path of the link and does not switch to links/target. Back and Up depend
    // on this path.
    QTRY_COMPARE_WITH_TIMEOUT(rig.state().activeTab().currentPath, work(QStringLiteral("links/tofolder")), 20000);
    // The target holds inner.txt and sub, so two rows prove that the linked folder's content was
    // listed.
    QTRY_COMPARE_WITH_TIMEOUT(pane.model()->rowCount(), 2, 20000);
    QVERIFY(rowNamed(pane.model(), QStringLiteral("inner.txt")) >= 0);
    QCOMPARE(pane.pathField()->path(), work(QStringLiteral("links/tofolder")));

    // A link to a file or to nothing does not open as a folder.
    rig.bloc->add(NavigateBackEvent(tab));
    QTRY_COMPARE_WITH_TIMEOUT(rig.state().activeTab().currentPath, work(QStringLiteral("links")), 20000);
    QTRY_COMPARE(pane.model()->rowCount(), 5);
    for (const char *name : {"tofile", "dangling"}) {
        clickRow(pane.listView(), rowNamed(pane.model(), QString::fromLatin1(name)));
        // A navigation that must not happen gives nothing to wait for, so a short fixed time is
        // left for a wrong one to show itself.
        QTest::qWait(100);
        QCOMPARE(rig.state().activeTab().currentPath, work(QStringLiteral("links")));
    }
}

// The second column names a file that must survive the deletion, relative to the row's folder. It
// is empty for the dangling link, which has no target to check.
void TestPaneLinks::linksDeletedAsLinks_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("target");
    QTest::newRow("link to a folder") << "tofolder"
                                      << "target/inner.txt";
    QTest::newRow("link to a file") << "tofile"
                                    << "file.txt";
    QTest::newRow("dangling link") << "dangling" << QString();
}

void TestPaneLinks::linksDeletedAsLinks()
{
    QFETCH(QString, link);
    QFETCH(QString, target);
    // A copy of the folder of links for each row.
    const QString folder = work(QStringLiteral("del-") + link);
    // Built afresh for each row, for example in del-tofolder, because the test deletes from it and
    // the shared folder "links" must stay whole.
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/target")));
    test::writeFile(folder + QStringLiteral("/target/inner.txt"), "inner");
    test::writeFile(folder + QStringLiteral("/file.txt"), "file");
    QVERIFY(QFile::link(folder + QStringLiteral("/target"), folder + QStringLiteral("/tofolder")));
    QVERIFY(QFile::link(folder + QStringLiteral("/file.txt"), folder + QStringLiteral("/tofile")));
    QVERIFY(QFile::link(folder + QStringLiteral("/nowhere"), folder + QStringLiteral("/dangling")));

    Rig rig;
    FileListWidget pane(rig.scope);
    pane.show();
    const QString tab = connectTab(rig, folder);
    QVERIFY(!tab.isEmpty());
    const SftpFileModel entry = entryNamed(pane, link);
    QVERIFY(entry.isSymlink);
    rig.bloc->add(DeleteFilesEvent(tab, QStringLiteral("srv"), {entry}, {}));
    // Asks isSymLink, which looks at the link itself. An exists check would follow the link and be
    // false for the dangling one even before it was deleted.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo(folder + QLatin1Char('/') + link).isSymLink(), 20000);
    // The pane must drop the row as well; the check on the disk alone would pass with a stale
    // list.
    QTRY_COMPARE_WITH_TIMEOUT(rowNamed(pane.model(), link), -1, 20000);
    QVERIFY(!rig.state().errorMessage);
    // What it pointed to is untouched.
    if (!target.isEmpty()) QVERIFY(QFileInfo(folder + QLatin1Char('/') + target).isFile());
    // Checked for every row. For tofolder it is the main point: a recursive delete that went
    // through the link would have emptied the target.
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/target/inner.txt")));
}

// A selected link to a folder is copied as the folder it points to; links
// inside the copied tree are not followed.
void TestPaneLinks::linkToFolderCopiedAsFolder()
{
    Rig rig;
    rig.releaseTransfers = true;
    // The real copies, instead of the rig's held ones.
    TransferBloc live(&rig.sftp, &rig.notifier);
    // Settles name clashes in advance, so the paste does not depend on the default policy.
    live.add(SetConflictPolicyEvent(ConflictPolicy::overwrite));
    // A second controller that shares the rig's SFTP, SSH and storage services but hands its
    // copies to the live transfers.
    ExplorerBloc explorer(&rig.sftp, &rig.ssh, &live, &rig.storage);
    // Only this copy of the scope is redirected, and the rig keeps its own. The scope holds plain
    // pointers, so both objects are declared before the pane and outlive it.
    AppScope scope = rig.scope;
    scope.explorer = &explorer;
    scope.transfers = &live;
    FileListWidget pane(scope);
    pane.show();
    // connectTab opens its tab through the rig, which is not the controller used here, so trusting
    // and connecting are done by hand.
    QVERIFY(rig.trust(*m_sshd));
    explorer.add(ConnectServerEvent(m_sshd->record(QStringLiteral("srv"), QStringLiteral("SRV")),
                                    work(QStringLiteral("links"))));
    // The controller starts with one local tab, and the server's tab is appended as the second and
    // last.
    QTRY_VERIFY_WITH_TIMEOUT(explorer.state().tabs.size() == 2, 20000);
    const QString tab = explorer.state().tabs.last().tabId;
    const SftpFileModel entry = entryNamed(pane, QStringLiteral("tofolder"));
    QVERIFY(entry.isDirectory && entry.isSymlink);

    const QString downloads = m_home.filePath(QStringLiteral("Downloads"));
    QVERIFY(QDir().mkpath(downloads));
    explorer.add(CopyFilesEvent({entry}, QStringLiteral("srv"), tab));
    // Copying fills the clipboard asynchronously. Pasting before it has content would have nothing
    // to transfer.
    QTRY_VERIFY(explorer.state().clipboard && explorer.state().clipboard->hasContent());
    // The local side uses the same id for its tab and for its server, hence localId() twice.
    explorer.add(PasteFilesEvent(localId(), localId(), downloads));
    QTRY_VERIFY_WITH_TIMEOUT(!live.state().tasks.isEmpty() && live.state().tasks.first().isFinished(), 30000);
    // Finished does not mean succeeded, so the status is checked separately, with the task's own
    // message as the explanation.
    const TransferTask task = live.state().tasks.first();
    QVERIFY2(task.status == TransferStatus::success, qPrintable(task.errorMessage.value_or(QString())));
    QVERIFY(task.isDirectory);

    const QString copied = downloads + QStringLiteral("/tofolder");
    QVERIFY(QFileInfo(copied).isDir());
    // isDir follows links and would also be true for a copied link. This check is what shows that
    // a real folder was made.
    QVERIFY(!QFileInfo(copied).isSymLink());
    QCOMPARE(test::readFile(copied + QStringLiteral("/inner.txt")), QByteArray("inner"));
    QVERIFY(QFileInfo(copied + QStringLiteral("/sub")).isDir());
    // The link back up inside it was not followed.
    QVERIFY(!QFileInfo::exists(copied + QStringLiteral("/sub/up")));
    // The controller is closed before the transfers it hands its work to.
    explorer.close();
    live.close();
}

// With no path given, the tab must open in the home folder the server's account has. That comes
// from the password database and not from HOME, which initTestCase points at a temporary folder.
// The path is made canonical because a home folder reached through a link would otherwise compare
// as different.
void TestPaneLinks::homeFolderOnConnect()
{
    const passwd *pw = ::getpwuid(::getuid());
    QVERIFY(pw);
    const QString home = QDir(QFile::decodeName(pw->pw_dir)).canonicalPath();
    {
        Rig rig;
        const QString tab = connectTab(rig, std::nullopt);
        QVERIFY(!tab.isEmpty());
        QCOMPARE(rig.state().activeTab().currentPath, home);
        // The listing is already cached under the resolved path, so the first folder has been read
        // by the time the tab counts as open.
        QVERIFY(rig.state().directoryCache.contains(ExplorerState::nodeKey(QStringLiteral("srv"), home)));
    }
    {
        // A folder asked for wins.
        Rig rig;
        const QString tab = connectTab(rig, work(QStringLiteral("links")));
        QVERIFY(!tab.isEmpty());
        QCOMPARE(rig.state().activeTab().currentPath, work(QStringLiteral("links")));
    }
}

void TestPaneLinks::pathField_data()
{
    QTest::addColumn<QString>("typed");    // "~" for the work folder
    QTest::addColumn<QString>("expected"); // the tab's folder afterwards
    QTest::addColumn<bool>("error");
    // Each row starts in ~/links. The "~" is replaced by the test before typing, so the field
    // itself never receives a tilde.
    QTest::newRow("absolute") << "~/links/target"
                              << "~/links/target" << false;
    // Resolved against the tab's folder: ~/links plus target/sub gives ~/links/target/sub.
    QTest::newRow("relative") << "target/sub"
                              << "~/links/target/sub" << false;
    // From ~/links, ".." leads to the work folder, then links, "." and tofolder follow, and the
    // trailing slash is dropped. The result is ~/links/tofolder: the link's name stays and is not
    // replaced by its target.
    QTest::newRow("parent, cleaned") << "../links/./tofolder/"
                                     << "~/links/tofolder" << false;
    // On an error the tab stays where it was, so the expected folder is the starting one.
    QTest::newRow("missing folder") << "~/links/no-such"
                                    << "~/links" << true;
    QTest::newRow("a file") << "~/links/file.txt"
                            << "~/links" << true;
}

void TestPaneLinks::pathField()
{
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    QFETCH(bool, error);
    typed.replace(QStringLiteral("~"), m_work.path());
    expected.replace(QStringLiteral("~"), m_work.path());
    Rig rig;
    FileListWidget pane(rig.scope);
    pane.resize(800, 500);
    pane.show();
    // The window must really be on the screen before it can be activated and take the keyboard
    // shortcut below.
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    const QString tab = connectTab(rig, work(QStringLiteral("links")));
    QVERIFY(!tab.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(pane.model()->rowCount(), 5, 20000);

    // Ctrl+L turns the path into a field holding it.
    PathField *field = pane.pathField();
    QVERIFY(!field->isEditing());
    pane.activateWindow();
    pane.listView()->setFocus();
    QTest::keyClick(pane.listView(), Qt::Key_L, Qt::ControlModifier);
    QTRY_VERIFY(field->isEditing());
    QCOMPARE(field->editor()->text(), work(QStringLiteral("links")));
    // Selects the old path so that the typed text replaces it instead of being added to it.
    field->editor()->selectAll();
    QTest::keyClicks(field->editor(), typed);
    QTest::keyClick(field->editor(), Qt::Key_Return);
    // Return closes the field at once, before the server has answered. Whether the folder exists
    // is learned only afterwards.
    QVERIFY(!field->isEditing());
    if (error) {
        QTRY_VERIFY_WITH_TIMEOUT(rig.state().errorMessage.has_value(), 20000);
        QVERIFY2(rig.state().errorMessage->contains(QStringLiteral("Cannot list")), qPrintable(*rig.state().errorMessage));
        // The failure must not leave the pane in an error or loading state: the old listing counts
        // as loaded again.
        QTRY_COMPARE(rig.state().status, ExplorerStatus::loaded);
        QCOMPARE(rig.state().activeTab().currentPath, expected);
        // Only the starting folder is in the history, so Back cannot lead to a folder that failed
        // to open.
        QCOMPARE(rig.state().activeTab().history.size(), 1);
        QCOMPARE(field->path(), expected);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().activeTab().currentPath, expected, 20000);
        QTRY_COMPARE(field->path(), expected);
        QVERIFY(!rig.state().errorMessage);
    }

    // A click on the path edits it too; Escape puts the label back and goes nowhere.
    const QString before = rig.state().activeTab().currentPath;
    QTest::mouseClick(field->label(), Qt::LeftButton);
    QVERIFY(field->isEditing());
    QTest::keyClicks(field->editor(), QStringLiteral("/"));
    QTest::keyClick(field->editor(), Qt::Key_Escape);
    QVERIFY(!field->isEditing());
    // Leaves time for an unwanted navigation to "/" before checking that the folder is the same.
    QTest::qWait(100);
    QCOMPARE(rig.state().activeTab().currentPath, before);

    // Up goes to the parent folder.
    auto *up = child<QToolButton>(&pane, "upButton");
    QVERIFY(up->isEnabled());
    QTest::mouseClick(up, Qt::LeftButton);
    // The parent is found by cutting the last part off the path: ~/links/target/sub gives
    // ~/links/target. In the error rows the tab is still in ~/links, so Up leads to the work
    // folder.
    QTRY_COMPARE_WITH_TIMEOUT(rig.state().activeTab().currentPath, QFileInfo(before).path(), 20000);
}

// ---------------------------------------------------------------------------
// Permissions

void TestPaneLinks::permissionsDialogModes()
{
    // Each group of three letters is one octal digit with r=4, w=2 and x=1: rwx is 7, r-x is 5 and
    // --- is 0, giving 0750.
    QCOMPARE(PermissionsDialog::modeFromText(QStringLiteral("rwxr-x---")), std::optional<quint32>(0750));
    QCOMPARE(PermissionsDialog::modeFromText(QStringLiteral("rw-r--r--")), std::optional<quint32>(0644));
    // Exactly nine characters are needed. This text has eight and the next has ten, and both give
    // no mode rather than a partial one.
    QVERIFY(!(PermissionsDialog::modeFromText(QStringLiteral("rw-r--r-"))));
    QVERIFY(!(PermissionsDialog::modeFromText(QStringLiteral("rw-r--r-x?"))));
    QCOMPARE(PermissionsDialog::modeFromOctal(QStringLiteral("0755")), std::optional<quint32>(0755));
    QCOMPARE(PermissionsDialog::modeFromOctal(QStringLiteral("640")), std::optional<quint32>(0640));
    // 8 and 9 are not octal digits, so the whole text is refused.
    QVERIFY(!(PermissionsDialog::modeFromOctal(QStringLiteral("68"))));
    QVERIFY(!(PermissionsDialog::modeFromOctal(QStringLiteral("99"))));

    // The boxes and the octal field follow each other; a folder offers the
    // modes inside, each kind on its own.
    QWidget host;
    host.resize(700, 500);
    host.show();
    // Two levels of optional: the outer one is empty until the dialog has been answered, the inner
    // one is empty when the answer holds no choice.
    std::optional<std::optional<PermissionsDialog::Choice>> answer;
    // A coroutine, so the test can go on and operate the dialog while ask is waiting. The lambda
    // captures nothing on purpose: the closure is gone after this statement, while parameters live
    // on in the coroutine. The reference to the answer stays valid because the test function waits
    // for it below.
    [](QWidget *parent, auto &out) -> DetachedTask {
        out = co_await PermissionsDialog::ask(parent, {QStringLiteral("site"), true, 0755, QStringLiteral("ann"),
                                                       QStringLiteral("www")});
    }(&host, answer);
    QDialog *d = openDialog(&host, "permissionsDialog");
    QVERIFY(d);
    QVERIFY(child<QLabel>(d, "ownerLabel")->text().contains(QStringLiteral("ann")));
    QVERIFY(child<QLabel>(d, "ownerLabel")->text().contains(QStringLiteral("www")));
    auto *octal = child<QLineEdit>(d, "octalField");
    QCOMPARE(octal->text(), QStringLiteral("755"));
    QVERIFY(child<QCheckBox>(d, "ownerWrite")->isChecked());
    QVERIFY(!child<QCheckBox>(d, "groupWrite")->isChecked());
    // Execute for others is worth 1 in the last digit, so clearing it turns 755 into 754.
    child<QCheckBox>(d, "othersExecute")->click();
    QCOMPARE(octal->text(), QStringLiteral("754"));
    octal->selectAll();
    // The other direction: 700 typed into the field must clear the group and others boxes and
    // leave the owner's set.
    QTest::keyClicks(octal, QStringLiteral("700"));
    QVERIFY(!child<QCheckBox>(d, "groupRead")->isChecked());
    QVERIFY(child<QCheckBox>(d, "ownerExecute")->isChecked());
    auto *inside = child<QGroupBox>(d, "insideGroup");
    QVERIFY(!inside->isChecked());
    inside->setChecked(true);
    // With this box off the folders inside are left alone, which the choice reports as an empty
    // foldersInside, distinct from a mode of 0.
    child<QCheckBox>(d, "foldersInsideBox")->setChecked(false);
    auto *files = child<QLineEdit>(d, "filesInsideOctal");
    files->selectAll();
    QTest::keyClicks(files, QStringLiteral("600"));
    child<QPushButton>(d, "acceptButton")->click();
    QTRY_VERIFY(answer.has_value());
    QVERIFY(answer->has_value());
    QCOMPARE((*answer)->mode, 0700u);
    QCOMPARE((*answer)->filesInside, std::optional<quint32>(0600));
    QVERIFY(!((*answer)->foldersInside));
}

void TestPaneLinks::permissions_data()
{
    QTest::addColumn<bool>("remote");
    QTest::newRow("server") << true;
    QTest::newRow("local") << false;
}

// A file; a folder with everything inside (files and folders apart); files
// only; and through the entry menu's dialog.
void TestPaneLinks::permissions()
{
    QFETCH(bool, remote);
    // Separate folders, so the second row does not start from the modes the first one left.
    const QString base = work(remote ? QStringLiteral("perm-server") : QStringLiteral("perm-local"));
    QVERIFY(QDir().mkpath(base + QStringLiteral("/top/sub/deeper")));
    test::writeFile(base + QStringLiteral("/top/a.txt"));
    test::writeFile(base + QStringLiteral("/top/sub/b.txt"));
    test::writeFile(base + QStringLiteral("/single.txt"));
    // Points from inside the folder to a file outside it. A change that followed the link would
    // show up on single.txt.
    QVERIFY(QFile::link(base + QStringLiteral("/single.txt"), base + QStringLiteral("/top/link")));
    // Set explicitly, since the modes of newly made files and folders depend on the umask of
    // whoever runs the test.
    for (const char *f : {"/top/a.txt", "/top/sub/b.txt", "/single.txt"}) QVERIFY(setMode(base + f, 0644));
    for (const char *f : {"/top", "/top/sub", "/top/sub/deeper"}) QVERIFY(setMode(base + f, 0755));

    Rig rig;
    // The local disk uses one id for both tab and server. The server row replaces both below, and
    // the rest of the test is the same for the two.
    QString tab = localId();
    QString server = localId();
    if (remote) {
        tab = connectTab(rig, base);
        QVERIFY(!tab.isEmpty());
        server = QStringLiteral("srv");
    }
    auto changed = [&](const QString &path, quint32 mode) { return modeOf(base + path) == mode; };

    // No modes for the inside are given, so only the named entry changes.
    rig.bloc->add(ChangePermissionsEvent(tab, server, base + QStringLiteral("/single.txt"), 0600));
    QTRY_VERIFY_WITH_TIMEOUT(changed(QStringLiteral("/single.txt"), 0600), 20000);

    // Files inside 0640, folders inside 0750, the folder itself 0700; the
    // link inside is neither followed nor changed.
    QVERIFY(setMode(base + QStringLiteral("/single.txt"), 0644));
    rig.bloc->add(ChangePermissionsEvent(tab, server, base + QStringLiteral("/top"), 0700, 0640u, 0750u));
    // The walk's order is its own: the outcome is waited for as a whole.
    QTRY_VERIFY_WITH_TIMEOUT(changed(QStringLiteral("/top/sub/deeper"), 0750) && changed(QStringLiteral("/top"), 0700)
                                 && changed(QStringLiteral("/top/a.txt"), 0640)
                                 && changed(QStringLiteral("/top/sub"), 0750)
                                 && changed(QStringLiteral("/top/sub/b.txt"), 0640),
                             20000);
    // Still the 0644 set just before. If the walk had gone through top/link, it would have become
    // 0640 like the other files.
    QCOMPARE(modeOf(base + QStringLiteral("/single.txt")), 0644u);
    QVERIFY(!rig.state().errorMessage);

    // Files only: the folders inside keep their modes.
    rig.bloc->add(ChangePermissionsEvent(tab, server, base + QStringLiteral("/top"), 0755, 0600u, std::nullopt));
    QTRY_VERIFY_WITH_TIMEOUT(changed(QStringLiteral("/top/sub/b.txt"), 0600) && changed(QStringLiteral("/top"), 0755)
                                 && changed(QStringLiteral("/top/a.txt"), 0600),
                             20000);
    // 0750 is left from the previous step. The missing folder mode means "do not touch" and does
    // not fall back to the 0755 given for the folder itself.
    QVERIFY(changed(QStringLiteral("/top/sub"), 0750));
    QVERIFY(changed(QStringLiteral("/top/sub/deeper"), 0750));
    QVERIFY(!rig.state().errorMessage);
}

void TestPaneLinks::permissionsStopAtFirstFailure_data()
{
    QTest::addColumn<bool>("remote");
    QTest::addColumn<QString>("untouched"); // what comes after the failure in the walk
    // A server's listing is walked folders first, then by name; the local
    // walk does a folder's files before its folders.
    QTest::newRow("server") << true << "/top/b.txt";
    // Server order: zz, a-locked.txt, b.txt, so b.txt comes after the failure. Local order: the
    // files of top, then zz, so zz/inner.txt comes after it whatever order the files are taken in.
    QTest::newRow("local") << false << "/top/zz/inner.txt";
}

void TestPaneLinks::permissionsStopAtFirstFailure()
{
    QFETCH(bool, remote);
    QFETCH(QString, untouched);
    const QString base = work(remote ? QStringLiteral("fail-server") : QStringLiteral("fail-local"));
    QVERIFY(QDir().mkpath(base + QStringLiteral("/top/zz")));
    // All files start at 0644 and the change asks for 0600, so a file that still has 0644 was not
    // reached or could not be changed.
    for (const char *f : {"/top/a-locked.txt", "/top/b.txt", "/top/zz/inner.txt"}) {
        test::writeFile(base + f);
        QVERIFY(setMode(base + f, 0644));
    }
    const QString locked = base + QStringLiteral("/top/a-locked.txt");
    // A read-only mode would not do, because the owner and root may still change it. The immutable
    // flag makes chmod itself fail, but setting it needs privileges and a suitable file system, so
    // the test is skipped elsewhere.
    if (!setImmutable(locked, true)) QSKIP("chattr +i does not work on this file system");
    // An immutable file cannot be deleted either, so the temporary folder could not be removed.
    // The guard also runs when a failed check leaves the function early.
    const auto unlock = qScopeGuard([&] { setImmutable(locked, false); });

    Rig rig;
    QString tab = localId();
    QString server = localId();
    if (remote) {
        tab = connectTab(rig, base);
        QVERIFY(!tab.isEmpty());
        server = QStringLiteral("srv");
    }
    rig.bloc->add(ChangePermissionsEvent(tab, server, base + QStringLiteral("/top"), 0755, 0600u, 0700u));
    QTRY_VERIFY_WITH_TIMEOUT(rig.state().errorMessage.has_value(), 20000);
    const QString message = *rig.state().errorMessage;
    // The message must name the entry that failed, not the folder the change was asked for.
    QVERIFY2(message.startsWith(QStringLiteral("Failed to change permissions of ") + locked + QStringLiteral(": ")),
             qPrintable(message));
    QCOMPARE(modeOf(locked), 0644u);
    QCOMPARE(modeOf(base + untouched), 0644u);
}

// ---------------------------------------------------------------------------
// Edit and Open

void TestPaneLinks::editSavesReachServer()
{
    const QString remotePath = work(QStringLiteral("edit/page.html"));
    QVERIFY(QDir().mkpath(work(QStringLiteral("edit"))));
    test::writeFile(remotePath, "<p>old</p>\n");
    // Group write is rarely part of a new file's default mode, so the check at the end can tell a
    // preserved mode from a fresh one.
    QVERIFY(setMode(remotePath, 0664));

    Rig rig;
    FileListWidget pane(rig.scope);
    pane.show();
    const QString tab = connectTab(rig, work(QStringLiteral("edit")));
    QVERIFY(!tab.isEmpty());
    // Shortens the pause the editor leaves after a save, so the uploads follow quickly.
    pane.editor()->setSettleTime(50);
    // Both spies are connected before the entry is opened, so no signal can be missed.
    QSignalSpy opened(&pane, &FileListWidget::entryOpened);
    QSignalSpy uploaded(pane.editor(), &RemoteEditor::uploaded);
    // The last argument asks for editing: the private copy is watched and its saves are uploaded.
    // openDoesNotWatch passes false for the same call.
    pane.openEntry(entryNamed(pane, QStringLiteral("page.html")), true);
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 20000);
    const QString local = opened.first().at(0).toString();
    // The desktop's application for its type was asked to open the private copy.
    QCOMPARE(rig.platform.urlOpener.opened, QList<QUrl>{QUrl::fromLocalFile(local)});
    QCOMPARE(test::readFile(local), QByteArray("<p>old</p>\n"));
    QVERIFY(local.contains(QStringLiteral("olvaran-preview-")));
    QVERIFY(pane.editor()->isWatching(local));

    // Two saves, the second with every byte value and written by a rename
    // over the copy, as many editors save.
    test::writeFile(local, "<p>new</p>\n");
    QTRY_COMPARE_WITH_TIMEOUT(uploaded.size(), 1, 20000);
    QCOMPARE(test::readFile(remotePath), QByteArray("<p>new</p>\n"));
    QByteArray binary;
    // 7 and 256 share no factor, so every run of 256 bytes holds each value once: 0, 7, 14 and so
    // on, wrapping at i=37 to 3. Zero bytes and line endings are included, so any text conversion
    // on the way would show.
    for (int i = 0; i < 70000; ++i) binary.append(char(i * 7 % 256));
    test::writeFile(local + QStringLiteral(".swp"), binary);
    // The system's rename replaces an existing file in one step, while QFile::rename refuses to.
    // The copy is then a new file under the old name, and the upload that follows shows that
    // watching survives this.
    QVERIFY(::rename(QFile::encodeName(local + QStringLiteral(".swp")).constData(), QFile::encodeName(local).constData()) == 0);
    QTRY_COMPARE_WITH_TIMEOUT(uploaded.size(), 2, 20000);
    QCOMPARE(test::readFile(remotePath), binary);
    // Through a temporary file that is gone, with the file's own mode.
    QCOMPARE(partFilesIn(work(QStringLiteral("edit"))), QStringList());
    // The upload replaces the file, so the mode has to be carried over to the new one: 0664 as set
    // at the start.
    QCOMPARE(modeOf(remotePath), 0664u);
    QVERIFY(!rig.state().errorMessage);
}

void TestPaneLinks::editAsksWhenServerChanged()
{
    const QString remotePath = work(QStringLiteral("edit2/notes.txt"));
    QVERIFY(QDir().mkpath(work(QStringLiteral("edit2"))));
    test::writeFile(remotePath, "first");

    Rig rig;
    FileListWidget pane(rig.scope);
    pane.resize(800, 500);
    pane.show();
    const QString tab = connectTab(rig, work(QStringLiteral("edit2")));
    QVERIFY(!tab.isEmpty());
    pane.editor()->setSettleTime(50);
    QSignalSpy opened(&pane, &FileListWidget::entryOpened);
    QSignalSpy uploaded(pane.editor(), &RemoteEditor::uploaded);
    QSignalSpy declined(pane.editor(), &RemoteEditor::uploadDeclined);
    pane.openEntry(entryNamed(pane, QStringLiteral("notes.txt")), true);
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 20000);
    const QString local = opened.first().at(0).toString();

    // Someone else changes the server's file meanwhile.
    test::writeFile(remotePath, "changed by someone else");
    // Saved only after the server's file has changed. The other way round, the upload could finish
    // before there was any difference to ask about.
    test::writeFile(local, "mine");
    QDialog *d = openDialog(&pane, "replaceEditedDialog");
    QVERIFY(d);
    // Declining ends only this upload. The server's file keeps the other person's text, and the
    // local copy stays watched, as the next save shows.
    d->reject();
    QTRY_COMPARE_WITH_TIMEOUT(declined.size(), 1, 20000);
    QCOMPARE(test::readFile(remotePath), QByteArray("changed by someone else"));
    QCOMPARE(uploaded.size(), 0);

    // Saved again: asked again, and replaced this time.
    test::writeFile(local, "mine, again");
    d = openDialog(&pane, "replaceEditedDialog");
    QVERIFY(d);
    child<QPushButton>(d, "acceptButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(uploaded.size(), 1, 20000);
    QCOMPARE(test::readFile(remotePath), QByteArray("mine, again"));

    // The server's file is now as uploaded: the next save asks nothing.
    test::writeFile(local, "third");
    // Nobody answers a dialog here, so the second upload can only arrive if no question was asked.
    // A successful upload has become the new state to compare with.
    QTRY_COMPARE_WITH_TIMEOUT(uploaded.size(), 2, 20000);
    QCOMPARE(test::readFile(remotePath), QByteArray("third"));
    QVERIFY(!pane.findChild<QDialog *>(QStringLiteral("replaceEditedDialog")));
}

// The configured command gets the path of the private copy as its last argument, which sh -c sees
// as $0. printf writes "a=2" without a line end, hence the exact bytes expected on the server. The
// setting is stored before the pane is built, and no save is made by the test itself: the
// command's write alone must cause the upload.
void TestPaneLinks::editorCommandFromSettings()
{
    const QString remotePath = work(QStringLiteral("edit3/conf.ini"));
    QVERIFY(QDir().mkpath(work(QStringLiteral("edit3"))));
    test::writeFile(remotePath, "a=1\n");

    Rig rig;
    // The editor: a command that writes the file it is given.
    test::await(rig.storage.updateSetting(QStringLiteral("editor_command"),
                                          QStringLiteral("sh -c \"printf a=2 > $0\"").toStdString()));
    FileListWidget pane(rig.scope);
    pane.show();
    const QString tab = connectTab(rig, work(QStringLiteral("edit3")));
    QVERIFY(!tab.isEmpty());
    pane.editor()->setSettleTime(50);
    QSignalSpy uploaded(pane.editor(), &RemoteEditor::uploaded);
    pane.openEntry(entryNamed(pane, QStringLiteral("conf.ini")), true);
    QTRY_COMPARE_WITH_TIMEOUT(uploaded.size(), 1, 20000);
    QCOMPARE(test::readFile(remotePath), QByteArray("a=2"));
    // The command replaces the desktop's application; it is not started in addition to it.
    QVERIFY(rig.platform.urlOpener.opened.isEmpty());
}

// Opening without editing makes the same private copy and hands it to the desktop's application,
// but leaves it unwatched, so saves to it are not sent to the server.
void TestPaneLinks::openDoesNotWatch()
{
    const QString remotePath = work(QStringLiteral("edit4/readme.txt"));
    QVERIFY(QDir().mkpath(work(QStringLiteral("edit4"))));
    test::writeFile(remotePath, "read me");

    Rig rig;
    FileListWidget pane(rig.scope);
    pane.show();
    const QString tab = connectTab(rig, work(QStringLiteral("edit4")));
    QVERIFY(!tab.isEmpty());
    QSignalSpy opened(&pane, &FileListWidget::entryOpened);
    pane.openEntry(entryNamed(pane, QStringLiteral("readme.txt")), false);
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 20000);
    const QString local = opened.first().at(0).toString();
    QCOMPARE(rig.platform.urlOpener.opened, QList<QUrl>{QUrl::fromLocalFile(local)});
    QCOMPARE(test::readFile(local), QByteArray("read me"));
    QVERIFY(!pane.editor()->isWatching(local));
}

// ---------------------------------------------------------------------------

void TestPaneLinks::screenshots()
{
    // Makes pictures for looking at, not for comparing, so it runs only when the variable names a
    // folder for them.
    const QString out = qEnvironmentVariable("OLV_SCREENSHOT_DIR");
    if (out.isEmpty()) QSKIP("OLV_SCREENSHOT_DIR is not set");
    QDir().mkpath(out);
    for (const bool dark : {true, false}) {
        ui::applyLook(dark);
        const QString look = dark ? QStringLiteral("dark") : QStringLiteral("light");
        Rig rig;
        QWidget window;
        window.resize(900, 560);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *pane = new FileListWidget(rig.scope, &window);
        layout->addWidget(pane);
        window.show();
        const QString tab = connectTab(rig, work(QStringLiteral("links")));
        QVERIFY(!tab.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(pane->model()->rowCount(), 5, 20000);
        // Gives the window time to paint the finished listing before it is grabbed.
        QTest::qWait(50);
        QVERIFY(window.grab().save(QDir(out).filePath(QStringLiteral("links_%1.png").arg(look))));

        pane->promptPermissions(pane->model()->entryAt(rowNamed(pane->model(), QStringLiteral("target"))));
        QDialog *d = openDialog(pane, "permissionsDialog");
        QVERIFY(d);
        child<QGroupBox>(d, "insideGroup")->setChecked(true);
        QTest::qWait(50);
        // The dialog is a window of its own and is not part of what the main window grabs. It is
        // grabbed separately and painted on top, with its screen position converted to the main
        // window's coordinates.
        QImage over = window.grab().toImage();
        QPainter p(&over);
        p.drawPixmap(window.mapFromGlobal(d->mapToGlobal(QPoint(0, 0))), d->grab());
        // The painter must be finished before the image it draws on is saved.
        p.end();
        QVERIFY(over.save(QDir(out).filePath(QStringLiteral("permissions_%1.png").arg(look))));
        d->reject();
        // Waits until the dialog is really gone, as the pane and the rig are destroyed at the end
        // of this round.
        QTRY_VERIFY(!pane->findChild<QDialog *>(QStringLiteral("permissionsDialog")));
    }
    // The loop ends with the light look, so the look chosen in initTestCase is put back.
    ui::applyLook(true);
}

// Provides main with a QApplication, which the widgets need, and runs the test slots. The moc file
// is included below because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(TestPaneLinks)
#include "tst_pane_links.moc"
