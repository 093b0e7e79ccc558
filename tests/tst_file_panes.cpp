// The two file panes, their entry menus and the destination picker, on the
// real controller: server folders come from the real sshd, local folders are
// real folders in a temporary place. Screens run offscreen.
#include "core/localfs/local_fs.h"
#include "core/platform_access.h"
#include "core/ssh/sftp_client.h"
#include "core/ssh/sftp_service.h"
#include "core/ssh/ssh_client_service.h"
#include "core/services/background_transfer_service.h"
#include "core/services/storage_service.h"
#include "core/util/paths.h"
#include "features/explorer/bloc/explorer_bloc.h"
#include "features/explorer/models/drag_payload_mime.h"
#include "features/explorer/models/file_kinds.h"
#include "features/explorer/models/local_file_list_model.h"
#include "features/explorer/models/pane_order.h"
#include "features/explorer/models/preview_download.h"
#include "features/explorer/models/remote_file_list_model.h"
#include "features/explorer/widgets/context_menu_region.h"
#include "features/explorer/widgets/directory_picker_dialog.h"
#include "features/explorer/widgets/explorer_page.h"
#include "features/explorer/widgets/file_list_widget.h"
#include "features/explorer/widgets/filter_field.h"
#include "features/explorer/widgets/local_file_list_widget.h"
#include "features/explorer/widgets/pane_parts.h"
#include "features/transfer/transfer_bloc.h"
#include "support/explorer_rig.h"
#include "support/fake_platform.h"
#include "support/local_files.h"
#include "support/sshd_fixture.h"
#include "ui/app_colors.h"
#include "ui/snack_bar.h"
#include "ui/theme.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QTimeZone>
#include <QContextMenuEvent>
#include <QMenu>
#include <QKeySequence>
#include <QMimeData>
#include <QPainter>
#include <QVBoxLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSet>
#include <QStackedWidget>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolButton>

#include <QCoroTimer>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace olv;

namespace {

using Rig = test::ExplorerRig;

// Finds a widget below root by its object name, whatever its depth. A missing name gives null, and
// callers mostly use the result unchecked, so the warning printed just before tells which name was
// wrong when a test then crashes.
template <typename T>
T *child(QWidget *root, const char *name)
{
    auto *w = root->findChild<T *>(QString::fromLatin1(name));
    if (!w) qWarning("no child %s", name);
    return w;
}

// Clicks the centre of a row of a pane's list.
void clickRow(panes::PaneListView *view, int row, Qt::KeyboardModifiers mods = {})
{
    // visualRect() speaks in viewport coordinates, so the click has to go to the viewport and not
    // to the list itself. The row must exist and be scrolled into view, or the centre falls
    // outside what is shown; the tests therefore size their panes before clicking.
    const QRect r = view->visualRect(view->model()->index(row, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, mods, r.center());
}

// Scans the display text of the shown rows and gives the first exact match, with case counting, or
// -1. A name held back by the filter or the hidden-files switch is no row and gives -1 too, which
// is why tests use "rowNamed(...) >= 0" to ask whether a name is listed.
int rowNamed(QAbstractItemModel *model, const QString &name)
{
    for (int i = 0; i < model->rowCount(); ++i)
        if (model->index(i, 0).data().toString() == name) return i;
    return -1;
}

// Sends one key press, without a release, straight to the widget. Unlike QTest::keyClick() it can
// mark the press as an auto-repeat, which remoteShortcuts() needs for a held V. Neither focus nor
// an active window is required, since the event goes past the usual routing.
void sendKey(QWidget *w, int key, Qt::KeyboardModifiers mods, bool autoRepeat = false)
{
    QKeyEvent press(QEvent::KeyPress, key, mods, QString(), autoRepeat);
    QApplication::sendEvent(w, &press);
}

// Drops mime data in the middle of a widget, as a drag from anywhere would.
void drop(QWidget *target, QMimeData *mime)
{
    // Plays the two events a drop consists of: the enter, where a target decides whether it wants
    // the data, and then the drop. The drop is sent whatever the target answered to the enter, so
    // a test about refusal looks at its own enter event instead.
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, mime, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    QDropEvent dropEvent(at, Qt::CopyAction, mime, Qt::LeftButton, {});
    QApplication::sendEvent(target, &dropEvent);
    // The helper owns mime and ends it here; sendEvent() has returned, so the handlers are through
    // with it. Pass data made with new, decode what you want to check beforehand, and do not touch
    // the pointer after the call.
    delete mime;
}

// Shows a local pane and waits for its start folder's listing.
void waitStarted(LocalFileListWidget &pane)
{
    // The spy exists before show(), so the listing that showing starts cannot end unseen. Waiting
    // for it also matters to tests that count listingFinished later: a start listing still on its
    // way would add one to their count.
    QSignalSpy started(&pane, &LocalFileListWidget::listingFinished);
    pane.show();
    // A failing QVERIFY leaves this helper only, not the test that called it. The test is still
    // marked as failed, but goes on with a pane that is not ready.
    QVERIFY(started.wait(10000));
}

// Presses keys written as key sequences ("Down", "Alt+Left", "Ctrl+R") on a
// widget, each one down and up; after each one, waits for waitAfter.
template <typename Wait>
void pressKeys(QWidget *w, const QStringList &keys, Wait waitAfter)
{
    // Each key is followed by waitAfter because the next one often acts on its result: in "Down,
    // Return, Alt+Left" the Return has to have opened the folder before Alt+Left can go back.
    // Tests whose keys take effect at once pass an empty lambda.
    for (const QString &k : keys) {
        const QKeySequence sequence = QKeySequence::fromString(k);
        // A sequence may hold several chords, as "Ctrl+K, Ctrl+C" does, and an empty string holds
        // none. Just the first chord is pressed below, so exactly one is demanded here and the
        // offending text is shown otherwise.
        QVERIFY2(sequence.count() == 1, qPrintable(k));
        QTest::keyClick(w, sequence[0].key(), sequence[0].keyboardModifiers());
        waitAfter();
    }
}

// How far the column header's captions reach past the rows' right edge
// (the list's vertical scroll bar makes the rows narrower).
static int captionOverhang(QWidget *pane, QAbstractScrollArea *list)
{
    // Both right edges are brought into the pane's coordinates before they are subtracted, as
    // header and viewport have different parents. With a header ending at x = 799 and rows ending
    // at 785 beside a 14 pixel scroll bar the result is 14; the tests want 0, the captions in line
    // with the rows.
    auto *header = pane->findChild<QWidget *>(QStringLiteral("columnHeader"));
    QWidget *rows = list->viewport();
    return header->mapTo(pane, header->contentsRect().topRight()).x() - rows->mapTo(pane, rows->rect().topRight()).x();
}

// What a small dialog asks about: its field's text, or its question.
QString dialogAbout(QDialog *d)
{
    // The field is looked for first, so a dialog that has both a field and a text answers with the
    // field. With neither the result is empty, which fails a caller's contains() for any non-empty
    // expectation.
    if (auto *field = d->findChild<QLineEdit *>(QStringLiteral("nameField"))) return field->text();
    if (auto *text = d->findChild<QLabel *>(QStringLiteral("dialogText"))) return text->text();
    return {};
}

QString readText(const QString &path) { return QString::fromUtf8(test::readFile(path)); }

// Files below a folder (not folders), relative.
QStringList filesBelow(const QString &root)
{
    // Hidden and System are in the filter so that a partial file with a leading dot, or a dangling
    // link, is found as well. The root must come without a trailing slash: below "/tmp/run", the
    // path "/tmp/run/x/huge.bin" loses 8 + 1 characters and becomes "x/huge.bin". A root that does
    // not exist gives an empty list.
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) out << it.next().mid(root.size() + 1);
    return out;
}

} // namespace

// One sshd and one work folder serve the whole run, while each pane test builds its own Rig and
// panes. Slots run in the order declared, and a slot ending in _data fills the table for its
// namesake. Many tests wait for exactly seven rows in "mixed", so a test that changes that folder
// has to put it back before it ends.
class TestFilePanes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    // Tables
    void remoteIcons_data();
    void remoteIcons();
    void localIcons_data();
    void localIcons();
    void sizeTexts_data();
    void sizeTexts();
    void dates();
    void parentFolder_data();
    void parentFolder();
    void menuItems_data();
    void menuItems();
    void dragPayloadRoundTrip();
    void rowsDragWithThePointer();

    // Remote pane
    void remoteLoadingEmptyAndColumns();
    void remoteListingErrorShown_data();
    void remoteListingErrorShown();
    void remoteListingFailingMidway();
    void remoteBackForward();
    void remotePasteButton_data();
    void remotePasteButton();
    void remoteClickSelectsOrNavigates();
    void remoteShortcuts();
    void remoteDrops();
    void remoteDialogs();
    void remoteKeys_data();
    void remoteKeys();
    void dialogsForAssistiveTechnology();
    void remoteUnrelatedUpdateKeepsModel();
    void sortOrders_data();
    void sortOrders();
    void remoteSelection_data();
    void remoteSelection();
    void remoteActionsTakeTheSelection();
    void remoteDoubleClickOpensOneFolder();
    void remoteFilterHiddenAndSortKept();
    void previewIgnoresPlantedLink();
    void previewCancelRemovesPartialFile();

    // Local pane
    void localStartFolder_data();
    void localStartFolder();
    void localSelectionAndBar();
    void localRangesSortAndHiddenKept();
    void localKeys_data();
    void localKeys();
    void localDragPayload();
    void localErrorAndRetry();
    void localOvertakenListingDropped();
    void localListingOnWorker();
    void localDeleteDialogs();
    void localMenuTicks_data();
    void localMenuTicks();
    void localMenuActsOnTicked();
    void localRenameSelectsStem_data();
    void localRenameSelectsStem();

    // Picker
    void pickerLocal();
    void pickerRemote();

    // Pictures of the panes in both looks, into $OLV_SCREENSHOT_DIR when set.
    void screenshots();

private:
    // The default id "srv" is also written out in the tests, for example when they ask
    // listingErrorFor() or compare a payload's serverId. Changing it here means changing it there.
    ServerConnection record(const QString &id = QStringLiteral("srv")) const;
    // Connects and opens a server tab at path; returns its id.
    QString connectTab(Rig &rig, const QString &path);
    // Gives a path below the work folder, or the folder itself for an empty rel. The same string
    // serves both sides: tests make files there directly and hand it to the server tab as the
    // remote path, because the sshd runs on this machine.
    QString work(const QString &rel = {}) const
    {
        return rel.isEmpty() ? m_work.path() : QDir(m_work.path()).filePath(rel);
    }

    // Empty until initTestCase() creates it and empty again after cleanupTestCase(); the tests
    // between them may use it without a check, since a failed initTestCase() keeps them from
    // running.
    std::unique_ptr<test::SshdFixture> m_sshd;
    QTemporaryDir m_work;
};

void TestFilePanes::initTestCase()
{
    // The dark look is the state each test may expect. A test that switches to the light one calls
    // applyLook(true) again at its end.
    ui::applyLook(true);
    m_sshd = std::make_unique<test::SshdFixture>();
    // When the server does not start, the failure here makes QtTest skip the test slots, and the
    // fixture's own error text says why.
    QVERIFY2(m_sshd->start(), qPrintable(m_sshd->error()));
    QDir root(m_work.path());
    // mkpath() makes the parents as well, so "mixed/docs" also creates "mixed". "deep" and "twice"
    // hold a single folder on each level, which lets tests address it as row 0; in "twice" the
    // inner folders also take the same place on screen, as the double-click test needs.
    for (const char *d : {"mixed/docs", "mixed/photos", "empty", "deep/a/b", "big", "dotted", "twice/inner/deeper"})
        QVERIFY(root.mkpath(QString::fromUtf8(d)));
    // Together with the folders docs and photos these five files make the seven rows that tests
    // wait for in "mixed". The contents matter in places: notes.md is compared after a preview,
    // and backup.zip holds three letters and no archive, so that extracting it fails.
    test::writeFile(work("mixed/report.pdf"), "pdf");
    test::writeFile(work("mixed/notes.md"), "# notes\n");
    test::writeFile(work("mixed/backup.zip"), "zip");
    test::writeFile(work("mixed/Makefile"), "all:\n");
    test::writeFile(work("mixed/photo.JPG"), "jpg");
    // ".secret" is the one name beginning with a dot, so the hidden-files switch changes this
    // folder from four rows to three. The capital in "Beta.txt" shows that sorting ignores case:
    // by character code it would stand before "alpha.txt".
    for (const char *name : {".secret", "alpha.txt", "Beta.txt", "gamma.md"})
        test::writeFile(work(QStringLiteral("dotted/") + QString::fromLatin1(name)), name);
    // A file large enough that a preview of it is still running when cancelled.
    QFile big(work("big/huge.bin"));
    QVERIFY(big.open(QIODevice::WriteOnly));
    // resize() sets the length to 512 MiB, that is 536870912 bytes, without writing them out, so
    // preparing the file is quick while reading it over the connection still takes its time.
    QVERIFY(big.resize(qint64(512) * 1024 * 1024));
}

// The fixture goes here and not with the test object: members are destroyed in reverse order,
// which would remove the work folder first, while the server was still there.
void TestFilePanes::cleanupTestCase() { m_sshd.reset(); }

ServerConnection TestFilePanes::record(const QString &id) const
{
    // The second argument is the id in capitals, "SRV" for "srv", so a mix-up of the two strings
    // would show.
    return m_sshd->record(id, id.toUpper());
}

QString TestFilePanes::connectTab(Rig &rig, const QString &path)
{
    // The server has to be trusted before a tab can be opened on it. Both failures end in an empty
    // string, so callers test isEmpty() right away; going on without a tab would make the later
    // waits run out one by one.
    if (!rig.trust(*m_sshd)) return {};
    return rig.openServerTab(record(), path).value_or(QString());
}

// ---------------------------------------------------------------------------
// Tables

void TestFilePanes::remoteIcons_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("icon");
    const auto row = [](const char *n, bool dir, const char *icon) {
        // The name is the row's tag as well as its data, so a failing row is reported by the file
        // name it is about.
        QTest::newRow(n) << QString::fromUtf8(n) << dir << QString::fromUtf8(icon);
    };
    row("report.pdf", false, "picture_as_pdf");
    row("photo.JPG", false, "image");
    row("a.webp", false, "image");
    row("clip.mkv", false, "movie");
    row("song.flac", false, "music_note");
    row("archive.tar.gz", false, "folder_zip");
    row("data.7z", false, "folder_zip");
    // The two panes choose icons from separate tables. "main.rs" is code here but "main.kt" gets
    // the plain file icon, while localIcons_data() expects code for the same "main.kt"; an
    // extension added to one side does not reach the other.
    row("main.rs", false, "code");
    row("main.kt", false, "insert_drive_file_outlined");
    row("notes.md", false, "description");
    row("Makefile", false, "insert_drive_file_outlined");
    // Names without a dot fall back to the plain file icon. The last row sets the folder flag on a
    // name ending in ".zip" and still expects the folder icon: being a folder decides before the
    // extension is looked at.
    row("README", false, "insert_drive_file_outlined");
    row("photos.zip", true, "folder");
}

void TestFilePanes::remoteIcons()
{
    QFETCH(QString, name);
    QFETCH(bool, folder);
    QFETCH(QString, icon);
    SftpFileModel f;
    // The name is all that is set, since extension() works the extension out from it. "photo.JPG"
    // has to come out as an image and "archive.tar.gz" as an archive, so neither capitals nor an
    // inner dot may disturb the lookup.
    f.name = name;
    QCOMPARE(filekinds::remoteFileIcon(f.extension(), folder), icon);
    // Every icon name resolves to a glyph of the embedded font.
    QVERIFY(!panes::ligature(icon).isEmpty());
}

void TestFilePanes::localIcons_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("icon");
    const auto row = [](const char *n, const char *icon) {
        QTest::newRow(n) << QString::fromUtf8(n) << QString::fromUtf8(icon);
    };
    row("main.kt", "code");
    row("logo.svg", "image_outlined");
    row("clip.MOV", "movie_outlined");
    row("song.aac", "music_note_outlined");
    row("doc.pdf", "picture_as_pdf_outlined");
    row("a.rar", "folder_zip_outlined");
    row("todo.txt", "description_outlined");
    row("config.yaml", "data_object");
    // A name without a dot is looked up as if it were its own extension: "json" gets the data
    // icon, while "notes" matches no entry and falls back. "weird." has nothing after its dot and
    // falls back too.
    row("json", "data_object");
    row("notes", "insert_drive_file_outlined");
    row("weird.", "insert_drive_file_outlined");
}

void TestFilePanes::localIcons()
{
    QFETCH(QString, name);
    QFETCH(QString, icon);
    QCOMPARE(filekinds::localFileIcon(name), icon);
}

void TestFilePanes::sizeTexts_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    // Bytes are written whole, KB and MB with one decimal, GB with two. The rows sit on both sides
    // of each unit's limit, because that is where a changed comparison would show first.
    QTest::newRow("0") << qint64(0) << "0 B";
    QTest::newRow("1023") << qint64(1023) << "1023 B";
    QTest::newRow("1024") << qint64(1024) << "1.0 KB";
    QTest::newRow("1536") << qint64(1536) << "1.5 KB";
    // The unit is chosen from the byte count before rounding. 1048575 is one byte short of a
    // megabyte, so it stays in KB; divided by 1024 it is 1023.999, which one decimal rounds to
    // "1024.0 KB". The row for 1073741823 is the same case one unit up.
    QTest::newRow("1048575") << qint64(1048575) << "1024.0 KB";
    QTest::newRow("1048576") << qint64(1048576) << "1.0 MB";
    QTest::newRow("1073741823") << qint64(1073741823) << "1024.0 MB";
    QTest::newRow("1073741824") << qint64(1073741824) << "1.00 GB";
    // GB is the largest unit, so larger sizes keep growing in it: 5 * 1024 = 5120 GB. The first
    // factor is a qint64 to keep the product in 64 bits.
    QTest::newRow("5 TB") << qint64(5) * 1024 * 1073741824LL << "5120.00 GB";
}

void TestFilePanes::sizeTexts()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(filekinds::formatLocalSize(bytes), text);
}

void TestFilePanes::dates()
{
    // The time is local because the texts show local time; a UTC value would shift the hour, and
    // close to midnight the day, with the machine's time zone. The single-digit day tells the two
    // formats apart: "Jan 5" for the server pane, "05 Jan" for the local one.
    const QDateTime t(QDate(2024, 1, 5), QTime(14, 3), Qt::LocalTime);
    QCOMPARE(filekinds::formatRemoteDate(t), QStringLiteral("Jan 5, 2024 14:03"));
    QCOMPARE(filekinds::formatLocalDate(t), QStringLiteral("05 Jan 2024"));
    QCOMPARE(filekinds::formatLocalDay(t.date()), QStringLiteral("05 Jan 2024"));

    // A listed file shows its day of modification as the pane draws it.
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("dated"));
    test::writeFile(path);
    QFile f(path);
    // setFileTime() works on an open file only, so the file is opened just to be dated. It is
    // closed again before the folder is listed.
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(t, QFileDevice::FileModificationTime));
    f.close();
    const LocalListing listing = listLocalFolder(dir.path());
    // The file goes through the real listing and the real model, so this part also covers how the
    // modification time is read from disk and not merely how a given date is written.
    QCOMPARE(listing.entries.size(), 1);
    LocalFileListModel model;
    model.setEntries(listing.entries);
    QCOMPARE(model.dateText(0), QStringLiteral("05 Jan 2024"));
    // The file was written without giving any content; the expected text relies on writeFile()
    // putting four bytes into it by default.
    QCOMPARE(model.sizeText(0), QStringLiteral("4 B"));
}

void TestFilePanes::parentFolder_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("parent");
    // The root is its own parent, which ends a walk upwards. A trailing slash does not count as a
    // level ("/a/b/" gives "/a", not "/a/b"), and doubled slashes count as one ("//a//b" gives
    // "/a").
    QTest::newRow("deep") << "/Users/ann/Downloads" << "/Users/ann";
    QTest::newRow("top") << "/Users" << "/";
    QTest::newRow("root") << "/" << "/";
    QTest::newRow("trailing") << "/a/b/" << "/a";
    QTest::newRow("doubled") << "//a//b" << "/a";
}

void TestFilePanes::parentFolder()
{
    QFETCH(QString, path);
    QFETCH(QString, parent);
    // The local pane and the picker each have a function for this. Running one table through both
    // keeps "up" meaning the same folder in either place.
    QCOMPARE(localParentPath(path), parent);
    QCOMPARE(DirectoryPickerDialog::parentPath(path), parent);
}

// Menu lines as "Label" items and "-" for dividers, for both panes.
void TestFilePanes::menuItems_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("local");
    // The lines that every entry has after its opening part, starting with the divider before
    // Rename. Whatever depends on the entry stands before this block or is appended after
    // "Compress to Zip".
    const QString tail = QStringLiteral("-|Rename|Move|Delete|Permissions…|-|Compress to Zip");
    // Files open with the desktop's application; server files also in an editor.
    const QString rOpen = QStringLiteral("Open|Edit|"), lOpen = QStringLiteral("Open|");
    QTest::newRow("report.PDF") << "report.PDF" << false << "Copy|Paste here|Preview|" + rOpen + tail
                                << "Copy|Preview|" + lOpen + tail;
    QTest::newRow("photos") << "photos" << true << "Copy|Paste here|Add to bookmark|" + tail + "|Compare with…"
                            << "Copy|Add to bookmark|" + tail + "|Compare with…";
    // Extract Archive goes by the name and comes before Compare with…, which goes with folders.
    // This row sets both conditions at once and so pins the order of the two lines.
    QTest::newRow("backup.zip") << "backup.zip" << true
                                << "Copy|Paste here|Add to bookmark|" + tail + "|Extract Archive|Compare with…"
                                << "Copy|Add to bookmark|" + tail + "|Extract Archive|Compare with…";
    QTest::newRow("notes.md") << "notes.md" << false << "Copy|Paste here|Open as text|" + rOpen + tail
                              << "Copy|Open as text|" + lOpen + tail;
    QTest::newRow("archive.tar.gz") << "archive.tar.gz" << false
                                    << "Copy|Paste here|" + rOpen + tail + "|Extract Archive"
                                    << "Copy|" + lOpen + tail + "|Extract Archive";
    // These rows mark where Extract Archive ends: .zip, .tar.gz and .tgz have it, .7z and .tar.bz2
    // do not. A bare "zip" counts as its own extension and has it as well, while "data." with its
    // empty extension gets just the common lines.
    QTest::newRow("data.tgz") << "data.tgz" << false << "Copy|Paste here|" + rOpen + tail + "|Extract Archive"
                              << "Copy|" + lOpen + tail + "|Extract Archive";
    QTest::newRow("data.7z") << "data.7z" << false << "Copy|Paste here|" + rOpen + tail << "Copy|" + lOpen + tail;
    QTest::newRow("data.tar.bz2") << "data.tar.bz2" << false << "Copy|Paste here|" + rOpen + tail
                                  << "Copy|" + lOpen + tail;
    QTest::newRow("zip") << "zip" << false << "Copy|Paste here|" + rOpen + tail + "|Extract Archive"
                         << "Copy|" + lOpen + tail + "|Extract Archive";
    QTest::newRow("data.") << "data." << false << "Copy|Paste here|" + rOpen + tail << "Copy|" + lOpen + tail;
}

void TestFilePanes::menuItems()
{
    QFETCH(QString, name);
    QFETCH(bool, folder);
    QFETCH(QString, remote);
    QFETCH(QString, local);
    // Flattens a menu into the notation of the table, labels joined by "|" and dividers as "-".
    // One string comparison then covers the labels, their order and the places of the dividers.
    const auto labels = [](const QList<ContextMenuRegion::Item> &items) {
        QStringList out;
        for (const auto &i : items) out << (i.divider ? QStringLiteral("-") : i.label);
        return out.join(QLatin1Char('|'));
    };
    QCOMPARE(labels(ContextMenuRegion::items(ContextMenuRegion::Kind::remote, {name, folder, false})), remote);
    // The remote menu offers pasting whatever the clipboard holds.
    QCOMPARE(labels(ContextMenuRegion::items(ContextMenuRegion::Kind::remote, {name, folder, true})), remote);
    QCOMPARE(labels(ContextMenuRegion::items(ContextMenuRegion::Kind::local, {name, folder, false})), local);
    // The local one only with something on the clipboard, as the second line.
    QString withPaste = local;
    // The first four characters are the word "Copy", the first line of each local menu in the
    // table. "Copy|Open|…" thus becomes "Copy|Paste / Download here|Open|…". Should another line
    // ever come first, this replacement would cut into it.
    withPaste.replace(0, 4, QStringLiteral("Copy|Paste / Download here"));
    QCOMPARE(labels(ContextMenuRegion::items(ContextMenuRegion::Kind::local, {name, folder, true})), withPaste);

    // The real menu: its actions in the same order, and a chosen item reaches
    // the handler only after the menu closed.
    QWidget host;
    QList<ContextMenuRegion::Action> chosen;
    // The item list checked above is data; this builds the QMenu from it and reads the actions
    // back, so a line lost or reordered on the way into the real menu is caught too.
    QMenu *menu = ContextMenuRegion::buildMenu(ContextMenuRegion::Kind::remote, {name, folder, false}, &host,
                                               [&](ContextMenuRegion::Action a) { chosen << a; });
    QStringList shown;
    for (QAction *a : menu->actions()) shown << (a->isSeparator() ? QStringLiteral("-") : a->text());
    QCOMPARE(shown.join(QLatin1Char('|')), remote);
    menu->actions().first()->trigger();
    // Right after trigger() the handler must not have run yet: it comes through the event loop
    // once the menu is out of the way. A handler that opens a dialog would otherwise do so with
    // the menu still up. The QTRY below then lets the loop deliver it.
    QVERIFY(chosen.isEmpty());
    QTRY_COMPARE(chosen, QList<ContextMenuRegion::Action>{ContextMenuRegion::Action::copy});
}

void TestFilePanes::dragPayloadRoundTrip()
{
    DragPayload p;
    p.type = QStringLiteral("sftp");
    p.tabId = QStringLiteral("tab-1");
    p.serverId = QStringLiteral("srv");
    SftpFileModel f;
    // The blank in name and path is deliberate, as it would expose an encoding that splits on
    // spaces.
    f.name = QStringLiteral("a b.txt");
    f.path = QStringLiteral("/x/a b.txt");
    f.size = 12;
    f.modified = QDateTime(QDate(2024, 1, 5), QTime(14, 3), Qt::UTC);
    f.permissions = QStringLiteral("rw-r--r--");
    p.files = {f};
    // encodeDragPayload() hands the mime data to the caller, so it is put under an owner at once.
    // In a real drag that owner is the QDrag.
    std::unique_ptr<QMimeData> mime(encodeDragPayload(p));
    const auto back = decodeDragPayload(mime.get());
    QVERIFY(back);
    QCOMPARE(back->type, p.type);
    QCOMPARE(back->tabId, p.tabId);
    QCOMPARE(back->serverId, p.serverId);
    QCOMPARE(back->files.size(), 1);
    QVERIFY(back->files.first() == f);
    // Permissions are compared separately, in addition to the == on the whole entry, so that
    // losing them in the encoding fails here by name.
    QCOMPARE(back->files.first().permissions, f.permissions);

    // Files from another program: local paths, as a drag from the local pane.
    QMimeData outside;
    // Three urls go in and two paths come out: the web address is no local file and is dropped,
    // and the folder loses its trailing slash, "/tmp/dir/" becoming "/tmp/dir".
    outside.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/one")), QUrl(QStringLiteral("https://x/y")),
                     QUrl::fromLocalFile(QStringLiteral("/tmp/dir/"))});
    // Plain urls are not the panes' own format, so decoding gives nothing and
    // payloadFromFileUrls() has to be asked. Its result looks like a drag from the local pane,
    // which lets drop targets treat both alike.
    QVERIFY(!decodeDragPayload(&outside));
    const auto local = payloadFromFileUrls(&outside);
    QVERIFY(local);
    QCOMPARE(local->type, QStringLiteral("local"));
    QCOMPARE(local->tabId, localId());
    QCOMPARE(local->paths, QStringList({QStringLiteral("/tmp/one"), QStringLiteral("/tmp/dir")}));
}

// ---------------------------------------------------------------------------
// Remote pane

namespace {

// A pane list that counts the drags it starts instead of running them.
class DragProbe : public panes::PaneListView {
public:
    // Counts startDrag() calls. A fresh probe per case starts it and the list of clicks from zero.
    int started = 0;
    QList<int> clicked;
    DragProbe()
    {
        // rowClicked is the list's own signal, so this records what a pane would have been told,
        // not the raw mouse events.
        connect(this, &panes::PaneListView::rowClicked, this, [this](int row) { clicked << row; });
    }

protected:
    // Overridden because a real drag runs an event loop of its own until something is dropped, and
    // the test would hang in it.
    void startDrag(Qt::DropActions) override { ++started; }
};

void sendMouse(QWidget *w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    // The two button arguments differ by event. button is the one that caused it and is NoButton
    // for a move, while held lists those down afterwards: the same button for a press, still that
    // button during a move, none after the release. The list tells a pull from plain hovering by
    // held.
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, {});
    QApplication::sendEvent(w, &e);
}

} // namespace

// A row pulled with the left button held is dragged (the panes keep their
// own selection, so the item view's selection-based drag start never fires);
// a small wobble is still a click; right button and empty space drag nothing.
void TestFilePanes::rowsDragWithThePointer()
{
    QStringListModel model({QStringLiteral("one"), QStringLiteral("two")});
    struct Case {
        const char *what;
        // Row -1 stands for a press on the free area; 300 by 200 pixels with two rows leaves the
        // point (150, 190) below them.
        int row; // -1: below the rows
        Qt::MouseButton button;
        QPoint pull;
        int drags;
        QList<int> clicks;
    };
    const QList<Case> cases = {
        {"pulled far", 0, Qt::LeftButton, QPoint(40, 25), 1, {}},
        {"a wobble", 1, Qt::LeftButton, QPoint(2, 1), 0, {1}},
        {"right button", 0, Qt::RightButton, QPoint(40, 25), 0, {}},
        {"empty space", -1, Qt::LeftButton, QPoint(40, 25), 0, {}},
    };
    for (const Case &c : cases) {
        qInfo("%s", c.what);
        // The view is new for each case, so no press, click or drag of the case before can leave
        // its mark on the next.
        DragProbe view;
        view.setModel(&model);
        view.resize(300, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QWidget *vp = view.viewport();
        const QPoint at = c.row >= 0 ? view.visualRect(model.index(c.row, 0)).center() : QPoint(150, 190);
        sendMouse(vp, QEvent::MouseButtonPress, at, c.button, c.button);
        // The pointer moves in two steps, half way and then all the way. A pull of (40, 25) is
        // well past Qt's usual drag distance of 10 pixels after the first step, yet one drag is
        // expected, so the second move must not start another. The wobble of (2, 1) stays under
        // the distance throughout.
        sendMouse(vp, QEvent::MouseMove, at + c.pull / 2, Qt::NoButton, c.button);
        sendMouse(vp, QEvent::MouseMove, at + c.pull, Qt::NoButton, c.button);
        sendMouse(vp, QEvent::MouseButtonRelease, at + c.pull, c.button, Qt::NoButton);
        QCOMPARE(view.started, c.drags);
        // Drag and click exclude each other: the far pull reports no click on release, and the
        // wobble reports exactly one, for row 1. The right button and the free area report
        // neither.
        QCOMPARE(view.clicked, c.clicks);
    }
}

void TestFilePanes::remoteLoadingEmptyAndColumns()
{
    Rig rig;
    FileListWidget pane(rig.scope);
    pane.resize(800, 500);
    pane.show();
    // Page 0 of the stack is the spinner and page 1 the list; the checks below use these numbers.
    auto *stack = pane.findChild<QStackedWidget *>();
    auto *bar = child<QWidget>(&pane, "pathBar");

    // Loading shows the spinner alone, without the path bar.
    bool sawLoading = false;
    // Set from inside the state callback because loading can be over before a polling check would
    // look. The subscription is made before the tab is opened, so no loading state is missed, and
    // each one overwrites the flag, so the last one seen decides.
    rig.bloc->subscribe([&](const ExplorerState &s) {
        if (s.status == ExplorerStatus::loading) sawLoading = stack->currentIndex() == 0 && !bar->isVisible();
    }, &pane);
    const QString tab = connectTab(rig, work(QStringLiteral("mixed")));
    QVERIFY(!tab.isEmpty());
    // A second navigation within the open tab follows, to a folder without entries. Here the list
    // page has to come back with zero rows and the path bar visible, rather than staying on the
    // spinner.
    rig.bloc->add(NavigateToEvent(tab, work(QStringLiteral("empty"))));
    QTRY_COMPARE(rig.state().activeTab().currentPath, work(QStringLiteral("empty")));
    QVERIFY(sawLoading);
    QTRY_COMPARE(stack->currentIndex(), 1);
    QVERIFY(bar->isVisible());
    QCOMPARE(pane.model()->rowCount(), 0);
    QCOMPARE(child<panes::ElidedLabel>(&pane, "pathLabel")->fullText(), work(QStringLiteral("empty")));
    const QImage empty = pane.listView()->viewport()->grab().toImage();
    QVERIFY(!empty.isNull());

    // The extra columns show from a 550 pixel wide window on.
    pane.resize(549, 500);
    // The limit is tried on both sides, 549 without the columns and 550 with them. The waits allow
    // for the resize being handled through the event loop.
    QTRY_VERIFY(!pane.showsColumns());
    pane.resize(550, 500);
    QTRY_VERIFY(pane.showsColumns());

    // With a vertical scroll bar beside the rows, the captions stay over their columns.
    rig.bloc->add(NavigateToEvent(tab, work(QStringLiteral("mixed"))));
    QTRY_COMPARE(pane.model()->rowCount(), 7);
    // Seven rows do not fit into a pane 200 pixels high, so a scroll bar appears. It narrows the
    // rows but not the header by itself, and the header has to make up for it.
    pane.resize(800, 200);
    QTRY_VERIFY(pane.listView()->verticalScrollBar()->isVisible());
    QTRY_COMPARE(captionOverhang(&pane, pane.listView()), 0);
}

void TestFilePanes::remoteListingErrorShown_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("dark") << true;
    QTest::newRow("light") << false;
}

// A folder whose listing failed says why instead of passing for an empty
// one; once it lists, the usual empty wording is back.
void TestFilePanes::remoteListingErrorShown()
{
    QFETCH(bool, dark);
    ui::applyLook(dark);
    // Each look gets a folder name of its own, because the test creates the folder at its end.
    // With a shared name the second run would find it existing and see no error.
    const QString missing = work(dark ? QStringLiteral("gone-dark") : QStringLiteral("gone-light"));
    Rig rig;
    FileListWidget pane(rig.scope);
    pane.resize(800, 500);
    pane.show();
    const QString tab = connectTab(rig, work(QStringLiteral("mixed")));
    QVERIFY(!tab.isEmpty());
    QTRY_COMPARE(pane.model()->rowCount(), 7);
    QCOMPARE(pane.listView()->emptyText(), QStringLiteral("Empty directory"));

    rig.bloc->add(NavigateToEvent(tab, missing));
    QTRY_COMPARE(rig.state().activeTab().currentPath, missing);
    // The error is kept per server and path, not per pane, so it is asked for with both. It still
    // belongs to that folder after the tab has moved elsewhere.
    const std::optional<QString> reason = rig.state().listingErrorFor(QStringLiteral("srv"), missing);
    QVERIFY(reason);
    QVERIFY2(reason->contains(QStringLiteral("No such file")), qPrintable(*reason));
    const QString text = QStringLiteral("Cannot list ") + missing + QStringLiteral(": ") + *reason;
    QTRY_COMPARE(pane.model()->rowCount(), 0);
    // The error takes the place of the empty wording in the same list, together with an icon and
    // an accessible description. The description carries the full text, since a screen reader
    // cannot read what is painted into the viewport.
    QTRY_COMPARE(pane.listView()->emptyText(), text);
    QCOMPARE(pane.listView()->emptyIcon(), QStringLiteral("error_outline"));
    QCOMPARE(pane.listView()->accessibleDescription(), text);
    // The error icon is drawn in the look's error red.
    const QImage shot = pane.listView()->viewport()->grab().toImage();
    const QColor errorRed = ui::AppColors::errorRed(pane.listView());
    // Counts the pixels whose three channels each lie within 24 of the error colour. The margin
    // takes in most of the smoothed edges, and more than 60 hits are needed, so a few stray pixels
    // of a similar colour do not pass for an icon.
    int red = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (qAbs(c.red() - errorRed.red()) < 24 && qAbs(c.green() - errorRed.green()) < 24
                && qAbs(c.blue() - errorRed.blue()) < 24)
                ++red;
        }
    QVERIFY2(red > 60, qPrintable(QString::number(red)));
    const QString out = qEnvironmentVariable("OLV_SCREENSHOT_DIR");
    if (!out.isEmpty()) {
        QDir().mkpath(out);
        QVERIFY(pane.grab().save(QDir(out).filePath(QStringLiteral("remote_listing_error_%1.png")
                                                        .arg(dark ? QStringLiteral("dark") : QStringLiteral("light")))));
        // A second picture at 360 pixels shows how the long text wraps. The size is put back
        // afterwards, so the steps below run the same with and without pictures.
        pane.resize(360, 500);
        QTest::qWait(50);
        QVERIFY(pane.grab().save(QDir(out).filePath(QStringLiteral("remote_listing_error_narrow_%1.png")
                                                        .arg(dark ? QStringLiteral("dark") : QStringLiteral("light")))));
        pane.resize(800, 500);
    }

    // The folder appears and is listed again: an empty folder, said so.
    QVERIFY(QDir().mkpath(missing));
    rig.bloc->add(RefreshDirectoryEvent(tab));
    QTRY_VERIFY(!rig.state().listingErrorFor(QStringLiteral("srv"), missing));
    QTRY_COMPARE(pane.listView()->emptyText(), QStringLiteral("Empty directory"));
    QVERIFY(pane.listView()->emptyIcon().isEmpty());
    QVERIFY(pane.listView()->accessibleDescription().isEmpty());
    ui::applyLook(true);
}

// A listing that fails after several batches have come in (here: past the
// ceiling on entries) brings no half folder: the pane shows the error,
// never a part of the rows, and the folder shown before is still there,
// going back to it sends no listing.
void TestFilePanes::remoteListingFailingMidway()
{
    const QString big = work(QStringLiteral("midway"));
    QVERIFY(QDir().mkpath(big));
    // 1200 entries are more than twice the ceiling of 500 set below, so the listing is cut off
    // while more is still to come.
    for (int i = 0; i < 1200; ++i) test::writeFile(QDir(big).filePath(QStringLiteral("f%1").arg(i)));
    // The tuning is one object for the whole process, reached by reference. The guard puts the
    // saved values back even when a check returns early; otherwise later tests would list under
    // the low ceiling.
    auto &tuning = SftpClient::tuning();
    const SftpClient::Tuning saved = tuning;
    const auto restore = qScopeGuard([&] { tuning = saved; });
    Rig rig;
    FileListWidget pane(rig.scope);
    pane.resize(800, 500);
    pane.show();
    const QString tab = connectTab(rig, work(QStringLiteral("mixed")));
    QVERIFY(!tab.isEmpty());
    QTRY_COMPARE(pane.model()->rowCount(), 7);

    // Lowered once "mixed" is shown, so that the connection and the first listing run under the
    // normal values.
    tuning.maxListingEntries = 500;
    int most = 0;
    // Looks at the model on each reset while the tab is at the big folder and keeps the highest
    // row count. Checking the rows at the end alone would miss a half listing that was shown
    // briefly and then replaced by the error, so the maximum itself has to be 0.
    QObject::connect(pane.model(), &QAbstractItemModel::modelReset, &pane, [&] {
        if (rig.state().activeTab().currentPath == big) most = std::max(most, pane.model()->rowCount());
    });
    rig.bloc->add(NavigateToEvent(tab, big));
    QTRY_COMPARE(rig.state().activeTab().currentPath, big);
    QTRY_VERIFY(rig.state().listingErrorFor(QStringLiteral("srv"), big));
    const QString text = QStringLiteral("Cannot list %1: The listing of %1 has more than 500 entries; it was stopped")
                             .arg(big);
    QTRY_COMPARE(pane.listView()->emptyText(), text);
    QCOMPARE(pane.model()->rowCount(), 0);
    QCOMPARE(most, 0);
    // The same text is also in the state's errorMessage, so the failure is reported apart from the
    // empty list.
    QCOMPARE(rig.state().errorMessage.value_or(QString()), text);

    // The folder shown before comes back from the cache as it was.
    rig.bloc->add(NavigateBackEvent(tab));
    QTRY_COMPARE(pane.model()->rowCount(), 7);
    QCOMPARE(rig.state().activeTab().currentPath, work(QStringLiteral("mixed")));

    // Below the ceiling, the same folder lists whole.
    tuning = saved;
    rig.bloc->add(NavigateToEvent(tab, big));
    QTRY_COMPARE_WITH_TIMEOUT(pane.model()->rowCount(), 1200, 30000);
    QVERIFY(!rig.state().listingErrorFor(QStringLiteral("srv"), big));
}

void TestFilePanes::remoteBackForward()
{
    Rig rig;
    FileListWidget pane(rig.scope);
    pane.resize(800, 500);
    pane.show();
    const QString tab = connectTab(rig, work(QStringLiteral("deep")));
    QVERIFY(!tab.isEmpty());
    auto *back = child<QToolButton>(&pane, "backButton");
    auto *forward = child<QToolButton>(&pane, "forwardButton");
    QTRY_COMPARE(pane.model()->rowCount(), 1);
    // Opening the tab is no step in its history, so both directions are disabled at first.
    QVERIFY(!back->isEnabled());
    QVERIFY(!forward->isEnabled());

    clickRow(pane.listView(), 0); // the folder "a"
    QTRY_COMPARE(rig.state().activeTab().currentPath, work(QStringLiteral("deep/a")));
    QTRY_VERIFY(back->isEnabled());
    QVERIFY(!forward->isEnabled());

    // A disabled button does nothing.
    QTest::mouseClick(forward, Qt::LeftButton);
    // There is no signal for nothing happening, so the test gives a wrong navigation 50 ms to show
    // itself before it looks at the path. The same pattern is used throughout this file.
    QTest::qWait(50);
    QCOMPARE(rig.state().activeTab().currentPath, work(QStringLiteral("deep/a")));

    // Going back swaps the buttons: forward becomes possible and back is exhausted, since "deep"
    // was the first folder of the tab.
    QTest::mouseClick(back, Qt::LeftButton);
    QTRY_COMPARE(rig.state().activeTab().currentPath, work(QStringLiteral("deep")));
    QTRY_VERIFY(forward->isEnabled());
    QVERIFY(!back->isEnabled());
    QTest::mouseClick(forward, Qt::LeftButton);
    QTRY_COMPARE(rig.state().activeTab().currentPath, work(QStringLiteral("deep/a")));
}

void TestFilePanes::remotePasteButton_data()
{
    QTest::addColumn<QStringList>("localPaths");
    QTest::addColumn<int>("remoteFiles");
    QTest::addColumn<QString>("label"); // empty: no button
    QTest::newRow("empty") << QStringList() << 0 << QString();
    // The arrow tells the direction: up for local paths that would be uploaded, right for entries
    // that are on a server already. The number is the count of entries on the clipboard, and with
    // nothing there the button is hidden.
    QTest::newRow("3 local") << QStringList{"/a", "/b", "/c"} << 0 << QStringLiteral("Paste (3) ↑");
    QTest::newRow("2 remote") << QStringList() << 2 << QStringLiteral("Paste (2) →");
}

void TestFilePanes::remotePasteButton()
{
    QFETCH(QStringList, localPaths);
    QFETCH(int, remoteFiles);
    QFETCH(QString, label);
    Rig rig;
    FileListWidget pane(rig.scope);
    pane.show();
    auto *paste = child<QPushButton>(&pane, "pasteButton");
    // The clipboard lives in the controller, so the test fills it with events and needs neither a
    // connection nor real files; nothing is pasted here.
    if (!localPaths.isEmpty()) rig.bloc->add(CopyLocalFilesEvent(localPaths, localId()));
    if (remoteFiles > 0) {
        QList<SftpFileModel> files;
        for (int i = 0; i < remoteFiles; ++i) {
            SftpFileModel f;
            f.name = QStringLiteral("f%1").arg(i);
            f.path = QStringLiteral("/f%1").arg(i);
            files << f;
        }
        rig.bloc->add(CopyFilesEvent(files, QStringLiteral("srv"), QStringLiteral("tab")));
    }
    // The row that expects no button would pass at once, as the button starts hidden. The pause
    // gives the events time to arrive, so a button appearing by mistake is seen.
    QTest::qWait(50);
    QTRY_COMPARE(paste->isVisible(), !label.isEmpty());
    if (!label.isEmpty()) QCOMPARE(paste->text(), label);
}

void TestFilePanes::remoteClickSelectsOrNavigates()
{
    Rig rig;
    FileListWidget pane(rig.scope);
    pane.resize(800, 500);
    pane.show();
    const QString tab = connectTab(rig, work(QStringLiteral("mixed")));
    QVERIFY(!tab.isEmpty());
    QTRY_COMPARE(pane.model()->rowCount(), 7);
    // Folders first, then by name without regard to case.
    QCOMPARE(pane.model()->index(0, 0).data().toString(), QStringLiteral("docs"));

    // A click on a file marks it and stays in the folder, while a click on a folder opens it. Both
    // kinds are clicked here because they go through the same row signal.
    const int file = rowNamed(pane.model(), QStringLiteral("notes.md"));
    clickRow(pane.listView(), file);
    QCOMPARE(pane.model()->selectedPath(), std::optional<QString>(work(QStringLiteral("mixed/notes.md"))));
    QVERIFY(pane.model()->index(file, 0).data(RemoteFileListModel::SelectedRole).toBool());
    QTest::qWait(50);
    QCOMPARE(rig.state().activeTab().currentPath, work(QStringLiteral("mixed")));

    // Another click moves the one mark.
    const int other = rowNamed(pane.model(), QStringLiteral("Makefile"));
    clickRow(pane.listView(), other);
    QVERIFY(!pane.model()->index(file, 0).data(RemoteFileListModel::SelectedRole).toBool());
    QVERIFY(pane.model()->index(other, 0).data(RemoteFileListModel::SelectedRole).toBool());

    clickRow(pane.listView(), rowNamed(pane.model(), QStringLiteral("photos")));
    QTRY_COMPARE(rig.state().activeTab().currentPath, work(QStringLiteral("mixed/photos")));
    // The selected path stays; it names nothing listed now.
    QCOMPARE(pane.model()->selectedPath(), std::optional<QString>(work(QStringLiteral("mixed/photos"))));
}

void TestFilePanes::remoteShortcuts()
{
    Rig rig;
    FileListWidget pane(rig.scope);
    pane.resize(800, 500);
    pane.show();
    const QString tab = connectTab(rig, work(QStringLiteral("mixed")));
    QVERIFY(!tab.isEmpty());
    QTRY_COMPARE(pane.model()->rowCount(), 7);
    auto *view = pane.listView();

    // Copy with nothing selected, paste with an empty clipboard: nothing.
    sendKey(view, Qt::Key_C, Qt::ControlModifier);
    sendKey(view, Qt::Key_V, Qt::ControlModifier);
    QTest::qWait(50);
    QVERIFY(!rig.state().clipboard);
    QVERIFY(rig.transfers.state().tasks.isEmpty());

    // Without the shortcut key the letters do not copy.
    clickRow(view, rowNamed(pane.model(), QStringLiteral("notes.md")));
    // Alt in place of Ctrl checks that the modifier is looked at, and not just whether some
    // modifier is down.
    sendKey(view, Qt::Key_C, Qt::AltModifier);
    QTest::qWait(50);
    QVERIFY(!rig.state().clipboard);

    sendKey(view, Qt::Key_C, Qt::ControlModifier);
    QTRY_VERIFY(rig.state().clipboard);
    QCOMPARE(rig.state().clipboard->files.size(), 1);
    QCOMPARE(rig.state().clipboard->files.first().name, QStringLiteral("notes.md"));
    // The clipboard remembers the tab it was filled from, along with the entries.
    QCOMPARE(rig.state().clipboard->sourceTabId, tab);
    QCOMPARE(ui::currentSnackBarText(&pane), QStringLiteral("Copied: notes.md"));

    // A held V does not paste again and again: repeats pass.
    sendKey(view, Qt::Key_V, Qt::ControlModifier, true);
    QTest::qWait(50);
    QVERIFY(rig.state().clipboard);
    // Pasting server entries into their own folder queues a copy onto itself.
    sendKey(view, Qt::Key_V, Qt::ControlModifier);
    QTRY_COMPARE(rig.transfers.state().tasks.size(), 1);
    QVERIFY(!rig.state().clipboard);
}

void TestFilePanes::remoteDrops()
{
    Rig rig;
    FileListWidget pane(rig.scope);
    pane.resize(800, 500);
    pane.show();
    const QString tab = connectTab(rig, work(QStringLiteral("mixed")));
    QVERIFY(!tab.isEmpty());
    QTRY_COMPARE(pane.model()->rowCount(), 7);
    auto *area = child<panes::DropArea>(&pane, "remoteDropArea");

    // A row dropped on its own pane does nothing.
    auto [own, label] = pane.listView()->dragSource(rowNamed(pane.model(), QStringLiteral("notes.md")));
    QCOMPARE(label, QStringLiteral("notes.md"));
    const auto payload = decodeDragPayload(own);
    QVERIFY(payload);
    QCOMPARE(payload->type, QStringLiteral("sftp"));
    QCOMPARE(payload->tabId, tab);
    QCOMPARE(payload->serverId, QStringLiteral("srv"));
    QCOMPARE(payload->files.size(), 1);
    drop(area, own);
    // The payload names the tab it came from, which is this pane's own, and the drop is therefore
    // ignored. No task, no locked tab and no highlight left on the area are three separate traces
    // such a drop could leave behind.
    QTest::qWait(100);
    QVERIFY(rig.transfers.state().tasks.isEmpty());
    QVERIFY(!rig.state().activeTab().isLocked);
    QVERIFY(!area->isHighlighted());

    // Files of another program upload into the shown folder.
    const QString outside = work(QStringLiteral("outside.txt"));
    test::writeFile(outside, "from a file manager");
    // Made with new because drop() deletes it. It carries nothing but a url, as a file manager
    // would send it, so it takes the path through payloadFromFileUrls().
    auto *mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(outside)});
    drop(area, mime);
    QTRY_COMPARE(rig.transfers.state().tasks.size(), 1);
    const TransferTask task = rig.transfers.state().tasks.first();
    QVERIFY(task.type == TransferType::localToSftp);
    QCOMPARE(task.sourcePath, outside);
    // The destination is the folder shown joined with the file's own name, so an upload lands
    // where the user is looking.
    QCOMPARE(task.destinationPath, work(QStringLiteral("mixed")) + QStringLiteral("/outside.txt"));

    // Something else entirely is refused on entering.
    QMimeData text;
    text.setText(QStringLiteral("hello"));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, {});
    QApplication::sendEvent(area, &enter);
    QVERIFY(!enter.isAccepted());
}

// Waits for the pane's dialog of that name to be open.
static QDialog *openDialog(QWidget *pane, const char *name)
{
    // Polls for up to three seconds, since dialogs open through the event loop and not within the
    // call that asks for them. The result is null when no such dialog came up, so callers check it
    // before use.
    QDialog *d = nullptr;
    (void)QTest::qWaitFor([&] {
        d = pane->findChild<QDialog *>(QString::fromLatin1(name));
        return d && d->isVisible();
    }, 3000);
    return d;
}

// A key that opens no dialog (dialog empty), or the named dialog, speaking of
// about; the dialog is closed again.
static void expectDialog(QWidget *pane, const QString &dialog, const QString &about)
{
    // With no dialog expected, any dialog below the pane is a failure, whatever its name; about is
    // not looked at then.
    if (dialog.isEmpty()) {
        QTest::qWait(50);
        QVERIFY(!pane->findChild<QDialog *>());
        return;
    }
    QDialog *d = openDialog(pane, dialog.toLatin1().constData());
    QVERIFY(d);
    QVERIFY2(dialogAbout(d).contains(about), qPrintable(dialogAbout(d)));
    // Answers as Cancel, so asking about a rename or a delete changes nothing on disk. Waiting
    // until the object itself is gone keeps a later findChild() from picking up a dialog that has
    // been closed. As in any helper, a failed check returns from here alone, so callers look at
    // QTest::currentTestFailed().
    d->reject();
    QTRY_VERIFY(!pane->findChild<QDialog *>());
}

void TestFilePanes::remoteDialogs()
{
    Rig rig;
    FileListWidget pane(rig.scope);
    pane.resize(800, 500);
    pane.show();
    const QString tab = connectTab(rig, work(QStringLiteral("mixed")));
    QVERIFY(!tab.isEmpty());
    QTRY_COMPARE(pane.model()->rowCount(), 7);
    // A copy of the entry, not a reference into the model. The prompts below are still given it
    // after listings have replaced the rows, and even after the file has been renamed.
    const SftpFileModel notes = pane.model()->entryAt(rowNamed(pane.model(), QStringLiteral("notes.md")));

    // Rename with an unchanged name, with blanks, or after Cancel: no event.
    // With blanks around a new name: the name without them.
    struct Case {
        QString typed;
        bool accept;
        bool renames;
    };
    // The order counts: the first three cases check that notes.md is still there, and the last one
    // renames it. A case added after it would find the file under its new name.
    for (const Case &c : {Case{QStringLiteral("notes.md"), true, false}, Case{QStringLiteral("   "), true, false},
                          Case{QStringLiteral("other.md"), false, false},
                          Case{QStringLiteral("  renamed.md  "), true, true}}) {
        pane.promptRename(notes);
        QDialog *d = openDialog(&pane, "renameDialog");
        QVERIFY(d);
        auto *field = d->findChild<QLineEdit *>(QStringLiteral("nameField"));
        QCOMPARE(field->text(), QStringLiteral("notes.md"));
        // The name starts selected without its extension.
        QCOMPARE(field->selectedText(), QStringLiteral("notes"));
        field->setText(c.typed);
        // Enter in the field confirms, Escape cancels.
        QTest::keyClick(field, c.accept ? Qt::Key_Return : Qt::Key_Escape);
        QTRY_VERIFY(!pane.findChild<QDialog *>(QStringLiteral("renameDialog")));
        if (c.renames) {
            // The new name has to turn up as a row. That covers the rename on the server as well
            // as the listing that follows it.
            QTRY_COMPARE(rowNamed(pane.model(), QStringLiteral("renamed.md")) >= 0, true);
        } else {
            QTest::qWait(100);
            QVERIFY(QFile::exists(work(QStringLiteral("mixed/notes.md"))));
        }
    }

    // A click outside the dialog's card, on the backdrop over the window,
    // closes it as Cancel.
    pane.promptRename(notes);
    QDialog *outside = openDialog(&pane, "renameDialog");
    QVERIFY(outside);
    // The dialog covers the whole window and the visible card sits on it. A click on the card must
    // not count as one on the backdrop, and so the test first clicks just inside the card's corner
    // and then in the corner of the window.
    QCOMPARE(outside->geometry(), pane.geometry());
    auto *card = outside->findChild<QWidget *>(QStringLiteral("dialogCard"));
    QVERIFY(card && card->isVisible());
    outside->findChild<QLineEdit *>(QStringLiteral("nameField"))->setText(QStringLiteral("elsewhere.md"));
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(4, 4)); // on the card: stays
    QVERIFY(outside->isVisible());
    QTest::mouseClick(outside, Qt::LeftButton, {}, QPoint(5, 5));
    QTRY_VERIFY(!pane.findChild<QDialog *>(QStringLiteral("renameDialog")));
    QTest::qWait(100);
    QVERIFY(!QFile::exists(work(QStringLiteral("mixed/elsewhere.md"))));

    // New folder: blanks make nothing, a name makes the folder.
    for (const QString &typed : {QStringLiteral("  "), QStringLiteral(" fresh ")}) {
        pane.promptNewFolder();
        QDialog *d = openDialog(&pane, "newFolderDialog");
        QVERIFY(d);
        d->findChild<QLineEdit *>(QStringLiteral("nameField"))->setText(typed);
        QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("acceptButton")), Qt::LeftButton);
        QTRY_VERIFY(!pane.findChild<QDialog *>(QStringLiteral("newFolderDialog")));
    }
    QTRY_VERIFY(QFileInfo(work(QStringLiteral("mixed/fresh"))).isDir());

    // Delete asks by name; only "Delete" deletes.
    QTRY_VERIFY2(rowNamed(pane.model(), QStringLiteral("renamed.md")) >= 0,
                 qPrintable(QString::number(pane.model()->rowCount())));
    const SftpFileModel renamed = pane.model()->entryAt(rowNamed(pane.model(), QStringLiteral("renamed.md")));
    pane.confirmDelete(renamed);
    QDialog *d = openDialog(&pane, "deleteDialog");
    QVERIFY(d);
    QCOMPARE(d->findChild<QLabel *>(QStringLiteral("dialogText"))->text(),
             QStringLiteral("Are you sure you want to delete \"renamed.md\"?"));
    // The test accepts and then watches the disk directly, since the sshd works on the same files.
    // Renamed.md is gone for good after this; notes.md is written anew at the end.
    QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("acceptButton")), Qt::LeftButton);
    QTRY_VERIFY(!QFile::exists(work(QStringLiteral("mixed/renamed.md"))));

    // Move through the picker into a sub-folder.
    QTRY_VERIFY(rowNamed(pane.model(), QStringLiteral("Makefile")) >= 0);
    const SftpFileModel makefile = pane.model()->entryAt(rowNamed(pane.model(), QStringLiteral("Makefile")));
    pane.promptMove(makefile);
    auto *picker = qobject_cast<DirectoryPickerDialog *>(openDialog(&pane, "directoryPicker"));
    QVERIFY(picker);
    QTRY_VERIFY(!picker->isLoading());
    QCOMPARE(picker->currentPath(), work(QStringLiteral("mixed")));
    // The picker starts in the folder the entry is in. Its button is waited for before the click,
    // because a click on a button still disabled would do nothing and the move would never start.
    picker->navigateToDir(QStringLiteral("docs"));
    QTRY_COMPARE(picker->currentPath(), work(QStringLiteral("mixed/docs")));
    QTRY_VERIFY(picker->findChild<QPushButton *>(QStringLiteral("selectFolderButton"))->isEnabled());
    QTest::mouseClick(picker->findChild<QPushButton *>(QStringLiteral("selectFolderButton")), Qt::LeftButton);
    QTRY_VERIFY(QFile::exists(work(QStringLiteral("mixed/docs/Makefile"))));
    // Put things back for the other tests.
    QFile moved(work(QStringLiteral("mixed/docs/Makefile")));
    // The seven rows of "mixed" are restored: Makefile moved back, notes.md written again, the new
    // folder removed. The tests after this one wait for exactly that count.
    QVERIFY2(moved.rename(work(QStringLiteral("mixed/Makefile"))),
             qPrintable(moved.errorString() + test::tree(work(QStringLiteral("mixed"))).join(QLatin1Char(' '))));
    test::writeFile(work(QStringLiteral("mixed/notes.md")), "# notes\n");
    QVERIFY(QDir(work(QStringLiteral("mixed/fresh"))).removeRecursively());
}

// Keys on the remote pane, in "mixed" (rows: docs, photos, backup.zip,
// Makefile, notes.md, photo.JPG, report.pdf): where the pane is after them,
// which row is selected (the keyboard cursor), which dialog asks about what,
// and whether the folder was listed again (a file added meanwhile shows).
void TestFilePanes::remoteKeys_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("folder");   // relative to the work folder; "." for itself
    QTest::addColumn<QString>("selected"); // the selected row's name; empty: no listed row selected
    QTest::addColumn<QString>("dialog");   // the asking dialog's objectName; empty: none
    QTest::addColumn<QString>("about");    // the dialog's field text, or a part of its question
    QTest::addColumn<bool>("relisted");

    const QString mixed = QStringLiteral("mixed");
    // A null string that fills several columns. What it means depends on the column: no row
    // selected, no dialog, or nothing to look for in it.
    const QString none;
    QTest::newRow("Down: the first row") << QStringList{"Down"} << mixed << "docs" << none << none << false;
    // Traced: Down selects docs, Down photos, End report.pdf in the last row, and Up then
    // photo.JPG just above it. The first Down has no cursor to start from and therefore takes row
    // 0.
    QTest::newRow("Down Down End Up") << QStringList{"Down", "Down", "End", "Up"} << mixed << "photo.JPG" << none
                                      << none << false;
    QTest::newRow("Up stops at the top") << QStringList{"Down", "Down", "Up", "Up", "Up"} << mixed << "docs"
                                         << none << none << false;
    QTest::newRow("Page Down to the end") << QStringList{"Down", "PgDown"} << mixed << "report.pdf" << none << none
                                          << false;
    QTest::newRow("Page Up, Home") << QStringList{"End", "PgUp", "End", "Home"} << mixed << "docs" << none << none
                                   << false;
    // The second Down reaches photos and Return opens it. The folder is empty, so no listed row
    // can be selected there.
    QTest::newRow("Return opens a folder") << QStringList{"Down", "Down", "Return"} << "mixed/photos" << none
                                           << none << none << false;
    QTest::newRow("Return on a file selects it only")
        << QStringList{"End", "Return"} << mixed << "report.pdf" << none << none << false;
    QTest::newRow("Return without a cursor") << QStringList{"Return"} << mixed << none << none << none << false;
    // Going up selects the folder one came from, so that Return would lead straight back into it.
    QTest::newRow("Backspace: the parent, on the folder left")
        << QStringList{"Backspace"} << "." << "mixed" << none << none << false;
    QTest::newRow("Alt+Up: the parent") << QStringList{"Alt+Up"} << "." << "mixed" << none << none << false;
    // Back shows mixed with docs selected, and without a new listing: the rows come from the
    // cache, and a file added meanwhile does not show. F5 and Ctrl+R below are the ways here to
    // list it again.
    QTest::newRow("Alt+Left: back, on the folder left")
        << QStringList{"Down", "Return", "Alt+Left"} << mixed << "docs" << none << none << false;
    QTest::newRow("Alt+Right: forward") << QStringList{"Down", "Return", "Alt+Left", "Alt+Right"} << "mixed/docs"
                                        << none << none << none << false;
    QTest::newRow("Alt+Left without history") << QStringList{"Alt+Left"} << mixed << none << none << none << false;
    QTest::newRow("F5 lists again") << QStringList{"F5"} << mixed << none << none << none << true;
    QTest::newRow("Ctrl+R lists again") << QStringList{"Ctrl+R"} << mixed << none << none << none << true;
    // Three times Down passes docs and photos and stops on backup.zip, the first file. Its full
    // name stands in the field, and that is what the about column compares.
    QTest::newRow("F2 renames the cursor row") << QStringList{"Down", "Down", "Down", "F2"} << mixed << "backup.zip"
                                               << "renameDialog" << "backup.zip" << false;
    QTest::newRow("F2 without a cursor") << QStringList{"F2"} << mixed << none << none << none << false;
    QTest::newRow("Delete asks for the selected row")
        << QStringList{"End", "Del"} << mixed << "report.pdf" << "deleteDialog" << "\"report.pdf\"" << false;
    QTest::newRow("Escape clears the selection") << QStringList{"Down", "Down", "Escape"} << mixed << none << none
                                                 << none << false;
}

void TestFilePanes::remoteKeys()
{
    QFETCH(QStringList, keys);
    QFETCH(QString, folder);
    QFETCH(QString, selected);
    QFETCH(QString, dialog);
    QFETCH(QString, about);
    QFETCH(bool, relisted);
    Rig rig;
    FileListWidget pane(rig.scope);
    pane.resize(800, 500);
    pane.show();
    // Keyboard focus is given in an active window only, and the focus check below would otherwise
    // wait in vain.
    QVERIFY(QTest::qWaitForWindowActive(&pane));
    const QString tab = connectTab(rig, work(QStringLiteral("mixed")));
    QVERIFY(!tab.isEmpty());
    QTRY_COMPARE(pane.model()->rowCount(), 7);
    auto *view = pane.listView();
    // The list has the keyboard when the pane is shown.
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(view));

    // A file the shown rows do not know of: only a new listing brings it.
    const QString late = work(QStringLiteral("mixed/late.txt"));
    test::writeFile(late, "late");
    // Removes the file even when a check returns early, since the other tests count on seven rows
    // in this folder.
    const auto removeLate = qScopeGuard([&] { QFile::remove(late); });

    // After each key: the controller has taken it and the rows are the
    // listing of the folder it shows.
    const auto settle = [&] {
        // Lets the key's event reach the controller first. Without the pause the old, settled
        // state could satisfy the check below at once.
        QTest::qWait(30);
        QTRY_VERIFY([&] {
            const ExplorerState &s = rig.state();
            const TabModel t = s.activeTab();
            const auto it = s.directoryCache.constFind(ExplorerState::nodeKey(t.serverId, t.currentPath));
            return s.status != ExplorerStatus::loading && it != s.directoryCache.constEnd()
                   && pane.model()->rowCount() == it->size();
        }());
    };
    // settle() runs after each key, so every step starts from a finished folder.
    pressKeys(view, keys, settle);

    const QString want = folder == QLatin1String(".") ? work() : work(folder);
    QTRY_COMPARE(rig.state().activeTab().currentPath, want);
    settle();
    const auto &path = pane.model()->selectedPath();
    // The selected path may name something not listed here, as after opening a folder; row is then
    // -1 and the name is compared as empty.
    const int row = path ? pane.model()->rowOfPath(*path) : -1;
    QCOMPARE(row >= 0 ? pane.model()->entryAt(row).name : QString(), selected);
    // The selected row is the cursor.
    if (row >= 0) QCOMPARE(view->cursorRow(), row);

    expectDialog(&pane, dialog, about);
    // expectDialog() fails within itself and returns normally, so the test has to stop here on its
    // own.
    if (QTest::currentTestFailed()) return;
    // Asked only where the keys end in mixed itself; in another folder late.txt is not listed
    // either way.
    if (folder == QLatin1String("mixed")) QCOMPARE(rowNamed(pane.model(), QStringLiteral("late.txt")) >= 0, relisted);
}

// What a screen reader finds of an accessible object: role, name and the
// named parts below it.
static QList<QAccessibleInterface *> accessibleParts(QAccessibleInterface *root)
{
    // Walks the tree depth first and returns the descendants without the root. A null root gives
    // an empty list, and children that have no interface are passed over.
    QList<QAccessibleInterface *> out;
    for (int i = 0; root && i < root->childCount(); ++i) {
        QAccessibleInterface *c = root->child(i);
        if (!c) continue;
        out << c;
        out << accessibleParts(c);
    }
    return out;
}

static QAccessibleInterface *accessiblePart(QAccessibleInterface *root, QAccessible::Role role, const QString &name)
{
    // The first part with this role and exactly this name. The role matters because a label may
    // carry the same words as the field or button it belongs to.
    for (QAccessibleInterface *c : accessibleParts(root))
        if (c->role() == role && c->text(QAccessible::Name) == name) return c;
    return nullptr;
}

// The rename, new-folder and delete dialogs of both panes are what assistive
// technology lists as the program's windows: a modal dialog named by its
// title, with a named field and named buttons (not a popup, which the
// accessibility bus leaves out of the program's windows).
void TestFilePanes::dialogsForAssistiveTechnology()
{
    Rig rig;
    FileListWidget remote(rig.scope);
    remote.resize(800, 500);
    remote.show();
    const QString tab = connectTab(rig, work(QStringLiteral("mixed")));
    QVERIFY(!tab.isEmpty());
    QTRY_COMPARE(remote.model()->rowCount(), 7);
    const SftpFileModel notes = remote.model()->entryAt(rowNamed(remote.model(), QStringLiteral("notes.md")));
    // Both panes live on the same controller and show the same folder, one through the server and
    // the other from disk, so one table of cases can cover the dialogs of both.
    LocalFileListWidget local(rig.scope);
    local.resize(800, 500);
    waitStarted(local);
    local.navigate(work(QStringLiteral("mixed")));
    QTRY_COMPARE(local.currentFolder(), work(QStringLiteral("mixed")));
    QTRY_VERIFY(rowNamed(local.model(), QStringLiteral("notes.md")) >= 0);
    const LocalEntry localNotes = local.model()->entryAt(rowNamed(local.model(), QStringLiteral("notes.md")));

    // open is a function because the dialog must not come up before its turn in the loop. The
    // lambdas hold references to the panes and entries above, which live until the test ends.
    struct Case {
        const char *what;
        QWidget *pane;
        std::function<void()> open;
        const char *objectName;
        QString title;
        QString field; // empty: a question, no field
        QString accept;
    };
    const QList<Case> cases = {
        {"remote rename", &remote, [&] { remote.promptRename(notes); }, "renameDialog", QStringLiteral("Rename"),
         QStringLiteral("New name"), QStringLiteral("Rename")},
        {"remote new folder", &remote, [&] { remote.promptNewFolder(); }, "newFolderDialog",
         QStringLiteral("New Folder"), QStringLiteral("Folder name"), QStringLiteral("Create")},
        {"remote delete", &remote, [&] { remote.confirmDelete(notes); }, "deleteDialog",
         QStringLiteral("Confirm Delete"), QString(), QStringLiteral("Delete")},
        {"local rename", &local, [&] { local.promptRename(localNotes); }, "renameDialog", QStringLiteral("Rename"),
         QStringLiteral("New name"), QStringLiteral("Rename")},
        {"local delete", &local, [&] { local.confirmDelete(localNotes); }, "deleteDialog",
         QStringLiteral("Confirm Delete"), QString(), QStringLiteral("Delete")},
    };
    for (const Case &c : cases) {
        qInfo("%s", c.what);
        c.open();
        QDialog *d = openDialog(c.pane, c.objectName);
        QVERIFY(d);
        // Either way of being modal will do, modal by flag or by window modality; what must not
        // happen is a dialog that leaves its window usable.
        QVERIFY(d->isModal() || d->windowModality() != Qt::NonModal);
        // The interface of the application object is the root of the tree, and its children are
        // the program's top-level windows. The dialog is recognised by object() and not by its
        // title, as "Rename" could be the name of something else.
        QAccessibleInterface *app = QAccessible::queryAccessibleInterface(qApp);
        QVERIFY(app);
        QAccessibleInterface *window = nullptr;
        for (int i = 0; i < app->childCount(); ++i)
            if (app->child(i) && app->child(i)->object() == d) window = app->child(i);
        QVERIFY2(window, "the dialog is not among the program's windows");
        QCOMPARE(window->role(), QAccessible::Dialog);
        QCOMPARE(window->text(QAccessible::Name), c.title);
        QVERIFY(accessiblePart(window, QAccessible::Button, QStringLiteral("Cancel")));
        QAccessibleInterface *accept = accessiblePart(window, QAccessible::Button, c.accept);
        QVERIFY(accept);
        if (!c.field.isEmpty()) {
            QAccessibleInterface *field = accessiblePart(window, QAccessible::EditableText, c.field);
            QVERIFY2(field, qPrintable(c.field));
            // A screen reader announces the part that has the focus, so the field has to report it
            // through its interface. It comes through the event loop, hence the wait.
            QTRY_VERIFY(field->state().focused);
        } else {
            // Without a field nothing else would say what is about to be deleted, so the question
            // has to be in the window's description.
            QVERIFY(window->text(QAccessible::Description).contains(QStringLiteral("notes.md")));
        }
        // Escape answers Cancel, as for any dialog.
        QTest::keyClick(d, Qt::Key_Escape);
        // Waited for because both panes use the same object names for their dialogs and each case
        // has to start without one left over.
        QTRY_VERIFY(!c.pane->findChild<QDialog *>(QString::fromLatin1(c.objectName)));
    }
    // Each case ended with Escape, among them two questions about deleting this very file.
    QVERIFY(QFile::exists(work(QStringLiteral("mixed/notes.md"))));
}

void TestFilePanes::remoteUnrelatedUpdateKeepsModel()
{
    Rig rig;
    FileListWidget pane(rig.scope);
    pane.resize(800, 500);
    pane.show();
    const QString tab = connectTab(rig, work(QStringLiteral("mixed")));
    QVERIFY(!tab.isEmpty());
    QTRY_COMPARE(pane.model()->rowCount(), 7);
    // The spies start after the rows have come in, so from here on a single signal means that the
    // pane rebuilt rows it already had. A needless reset would also cost the user the scroll
    // position.
    QSignalSpy resets(pane.model(), &QAbstractItemModel::modelReset);
    QSignalSpy changes(pane.model(), &QAbstractItemModel::dataChanged);
    // A state change elsewhere (a bookmark, the tree) leaves the rows alone.
    rig.bloc->add(ExpandTreeNodeEvent(QStringLiteral("srv"), work(QStringLiteral("deep"))));
    QTRY_VERIFY(rig.state().isExpanded(QStringLiteral("srv"), work(QStringLiteral("deep"))));
    QTest::qWait(50);
    QCOMPARE(resets.count(), 0);
    QCOMPARE(changes.count(), 0);
    // A refresh with the same entries keeps the rows as well.
    rig.bloc->add(RefreshDirectoryEvent(tab));
    const int trigger = rig.state().refreshTrigger;
    QTRY_VERIFY(rig.state().refreshTrigger > trigger);
    QTest::qWait(50);
    // The refresh has run, as the raised counter shows, and the entries were the same. The pane
    // has to compare them and leave the model untouched.
    QCOMPARE(resets.count(), 0);
}

// ---------------------------------------------------------------------------
// Order, selection, filter

namespace {

// Builds one entry from just the values that sorting looks at. day is a day in January 2024 at
// noon UTC, so a larger number means a later change.
SftpFileModel listed(const QString &name, bool dir, qint64 size, int day, const QString &perms)
{
    SftpFileModel f;
    f.name = name;
    f.path = QStringLiteral("/srv/") + name;
    f.isDirectory = dir;
    f.size = size;
    f.modified = QDateTime(QDate(2024, 1, day), QTime(12, 0), Qt::UTC);
    f.permissions = perms;
    return f;
}

// The names in the order of the rows, after sorting, filtering and hiding. Comparing this list
// checks the order and the choice of rows in one go.
QStringList shownNames(const QAbstractItemModel *model)
{
    QStringList names;
    for (int i = 0; i < model->rowCount(); ++i) names << model->index(i, 0).data().toString();
    return names;
}

} // namespace

void TestFilePanes::sortOrders_data()
{
    // The column goes through the table as a plain int and is turned back into the enum in
    // sortOrders().
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("descending");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<QStringList>("names");
    using C = PaneOrder::Column;
    // Folders first in every order; names in natural order, case ignored.
    QTest::newRow("name") << int(C::name) << false << QString() << true
                          << QStringList{"Archive", "build", "src_2", "src_10", ".profile", "notes", "README",
                                         "report_2.txt", "Report_3.txt", "report_10.txt"};
    // Reversing turns each group round by itself. The folders stay in front, so the result is not
    // simply the first list read backwards.
    QTest::newRow("name, reversed") << int(C::name) << true << QString() << true
                                    << QStringList{"src_10", "src_2", "build", "Archive", "report_10.txt",
                                                   "Report_3.txt", "report_2.txt", "README", "notes", ".profile"};
    // The folders have the same size of 4096 and fall back to the order of names. So do notes and
    // README with 300 bytes each, between report_10.txt with 10 and Report_3.txt with 900.
    QTest::newRow("size") << int(C::size) << false << QString() << true
                          << QStringList{"Archive", "build", "src_2", "src_10", ".profile", "report_10.txt",
                                         "notes", "README", "Report_3.txt", "report_2.txt"};
    // The tie is reversed as well: README now stands before notes. The order applies to the whole
    // comparison, name included.
    QTest::newRow("size, reversed") << int(C::size) << true << QString() << true
                                    << QStringList{"src_10", "src_2", "build", "Archive", "report_2.txt",
                                                   "Report_3.txt", "README", "notes", "report_10.txt", ".profile"};
    // build and src_10 share day 1 and stand by name; Archive is from day 2 and src_2 from day 6.
    // The files run from report_2.txt on day 3 to Report_3.txt on day 10.
    QTest::newRow("modified") << int(C::modified) << false << QString() << true
                              << QStringList{"build", "src_10", "Archive", "src_2", "report_2.txt", "notes",
                                             "README", ".profile", "report_10.txt", "Report_3.txt"};
    // Permissions compare as text, where "-" comes before the letters: "rwx------", "rwxr-x---",
    // "rwxr-xr-x", "rwxrwxr-x" for the folders. Three files have "rw-r--r--" and are ordered by
    // name among themselves.
    QTest::newRow("permissions") << int(C::permissions) << false << QString() << true
                                 << QStringList{"Archive", "src_2", "src_10", "build", "notes", ".profile", "README",
                                                "report_10.txt", "report_2.txt", "Report_3.txt"};
    QTest::newRow("hidden names left out") << int(C::name) << false << QString() << false
                                           << QStringList{"Archive", "build", "src_2", "src_10", "notes", "README",
                                                          "report_2.txt", "Report_3.txt", "report_10.txt"};
    QTest::newRow("filter, case ignored") << int(C::name) << false << QStringLiteral("REP") << true
                                          << QStringList{"report_2.txt", "Report_3.txt", "report_10.txt"};
    // The filter applies to folders as well and looks anywhere in the name. build and notes have
    // no "r" and drop out; README matches through its capital. What is left keeps the order asked
    // for, here the largest first.
    QTest::newRow("filter matches inside names") << int(C::size) << true << QStringLiteral("r") << true
                                                 << QStringList{"src_10", "src_2", "Archive", "report_2.txt",
                                                                "Report_3.txt", "README", "report_10.txt",
                                                                ".profile"};
    QTest::newRow("filter without match") << int(C::name) << false << QStringLiteral("zzz") << true << QStringList{};
}

void TestFilePanes::sortOrders()
{
    QFETCH(int, column);
    QFETCH(bool, descending);
    QFETCH(QString, filter);
    QFETCH(bool, hidden);
    QFETCH(QStringList, names);
    // A listing in the server's own order (arbitrary).
    const QList<SftpFileModel> listing{
        listed(QStringLiteral("report_10.txt"), false, 10, 9, QStringLiteral("rw-r--r--")),
        listed(QStringLiteral("src_10"), true, 4096, 1, QStringLiteral("rwxr-xr-x")),
        listed(QStringLiteral("README"), false, 300, 5, QStringLiteral("rw-r--r--")),
        listed(QStringLiteral("report_2.txt"), false, 5000, 3, QStringLiteral("rw-rw-r--")),
        listed(QStringLiteral("Archive"), true, 4096, 2, QStringLiteral("rwx------")),
        listed(QStringLiteral(".profile"), false, 2, 8, QStringLiteral("rw-r--r--")),
        listed(QStringLiteral("Report_3.txt"), false, 900, 10, QStringLiteral("rw-rw-rw-")),
        listed(QStringLiteral("build"), true, 4096, 1, QStringLiteral("rwxrwxr-x")),
        listed(QStringLiteral("notes"), false, 300, 4, QStringLiteral("r--r--r--")),
        listed(QStringLiteral("src_2"), true, 4096, 6, QStringLiteral("rwxr-x---")),
    };
    RemoteFileListModel model;
    // The order, filter and switch hold whether set before or after the rows.
    for (const bool settingsFirst : {true, false}) {
        RemoteFileListModel m;
        const auto apply = [&] {
            m.setOrder(PaneOrder{PaneOrder::Column(column), descending});
            m.setFilter(filter);
            m.setShowHidden(hidden);
        };
        if (settingsFirst) apply();
        m.setEntries(listing);
        if (!settingsFirst) apply();
        QCOMPARE(shownNames(&m), names);
        // Rows and entries agree (the row's entry is the one its name shows).
        for (int r = 0; r < m.rowCount(); ++r) QCOMPARE(m.entryAt(r).name, names.at(r));
    }
}

void TestFilePanes::remoteSelection_data()
{
    QTest::addColumn<QStringList>("steps"); // "click:NAME", "ctrl:NAME", "shift:NAME", or keys
    QTest::addColumn<QStringList>("selected");
    // Rows: docs, photos, backup.zip, Makefile, notes.md, photo.JPG, report.pdf.
    const QStringList all{"docs", "photos", "backup.zip", "Makefile", "notes.md", "photo.JPG", "report.pdf"};
    QTest::newRow("Ctrl-click adds") << QStringList{"click:backup.zip", "ctrl:notes.md", "ctrl:report.pdf"}
                                     << QStringList{"backup.zip", "notes.md", "report.pdf"};
    QTest::newRow("Ctrl-click takes out") << QStringList{"click:backup.zip", "ctrl:notes.md", "ctrl:backup.zip"}
                                          << QStringList{"notes.md"};
    QTest::newRow("Ctrl-click on a folder selects it, opens nothing")
        << QStringList{"click:Makefile", "ctrl:docs"} << QStringList{"docs", "Makefile"};
    QTest::newRow("Shift-click: a range down") << QStringList{"click:backup.zip", "shift:photo.JPG"}
                                               << QStringList{"backup.zip", "Makefile", "notes.md", "photo.JPG"};
    QTest::newRow("Shift-click: a range up") << QStringList{"click:report.pdf", "shift:notes.md"}
                                             << QStringList{"notes.md", "photo.JPG", "report.pdf"};
    // The anchor stays on notes.md, row 4. The first Shift-click selects rows 4 to 6, the second
    // rows 3 to 4; the range is set anew and not added to the one before.
    QTest::newRow("Shift-click again: from the same anchor")
        << QStringList{"click:notes.md", "shift:report.pdf", "shift:Makefile"}
        << QStringList{"Makefile", "notes.md"};
    QTest::newRow("a plain click: one again") << QStringList{"click:backup.zip", "ctrl:notes.md", "click:Makefile"}
                                              << QStringList{"Makefile"};
    QTest::newRow("Ctrl+A") << QStringList{"Ctrl+A"} << all;
    QTest::newRow("Ctrl+A, Escape") << QStringList{"Ctrl+A", "Escape"} << QStringList{};
    // End puts the cursor on row 6, and two steps up with Shift reach row 4, so rows 4 to 6 are
    // selected.
    QTest::newRow("Shift+Up from the end") << QStringList{"End", "Shift+Up", "Shift+Up"}
                                           << QStringList{"notes.md", "photo.JPG", "report.pdf"};
    QTest::newRow("Shift+Home") << QStringList{"End", "Shift+Home"} << all;
    // Down is row 0 and two steps with Shift reach row 2. The plain Up moves on from there, not
    // from the anchor, and leaves photos in row 1 as the single selection.
    QTest::newRow("Shift+Down, then a plain move") << QStringList{"Down", "Shift+Down", "Shift+Down", "Up"}
                                                   << QStringList{"photos"};
    // The Ctrl-click moves the anchor to Makefile. The range down from it replaces what was
    // selected before, so backup.zip is no longer among the names.
    QTest::newRow("Ctrl-click, then Shift+Down from it")
        << QStringList{"click:backup.zip", "ctrl:Makefile", "Shift+Down"} << QStringList{"Makefile", "notes.md"};
}

void TestFilePanes::remoteSelection()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, selected);
    Rig rig;
    FileListWidget pane(rig.scope);
    pane.resize(800, 500);
    pane.show();
    QVERIFY(QTest::qWaitForWindowActive(&pane));
    const QString tab = connectTab(rig, work(QStringLiteral("mixed")));
    QVERIFY(!tab.isEmpty());
    QTRY_COMPARE(pane.model()->rowCount(), 7);
    auto *view = pane.listView();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(view));
    for (const QString &step : steps) {
        // Steps with a colon are clicks, "how:name"; the others are keys such as "Ctrl+A" and go
        // to pressKeys().
        const qsizetype colon = step.indexOf(QLatin1Char(':'));
        if (colon < 0) {
            pressKeys(view, {step}, [] {});
            continue;
        }
        const QString how = step.left(colon);
        const int row = rowNamed(pane.model(), step.mid(colon + 1));
        QVERIFY2(row >= 0, qPrintable(step));
        const Qt::KeyboardModifiers mods = how == QLatin1String("ctrl")    ? Qt::ControlModifier
                                           : how == QLatin1String("shift") ? Qt::ShiftModifier
                                                                           : Qt::NoModifier;
        clickRow(view, row, mods);
        // Clicks land apart, never as a double-click.
        QTest::qWait(QApplication::doubleClickInterval() + 50);
    }
    QStringList names;
    for (const SftpFileModel &e : pane.model()->selectedEntries()) names << e.name;
    QCOMPARE(names, selected);
    // Selected rows show as selected, the others not.
    for (int r = 0; r < pane.model()->rowCount(); ++r)
        QCOMPARE(pane.model()->index(r, 0).data(RemoteFileListModel::SelectedRole).toBool(),
                 selected.contains(pane.model()->entryAt(r).name));
    // None of it opened a folder.
    QTest::qWait(50);
    QCOMPARE(rig.state().activeTab().currentPath, work(QStringLiteral("mixed")));
}

void TestFilePanes::remoteActionsTakeTheSelection()
{
    Rig rig;
    FileListWidget pane(rig.scope);
    pane.resize(800, 500);
    pane.show();
    QVERIFY(QTest::qWaitForWindowActive(&pane));
    const QString tab = connectTab(rig, work(QStringLiteral("mixed")));
    QVERIFY(!tab.isEmpty());
    QTRY_COMPARE(pane.model()->rowCount(), 7);
    auto *view = pane.listView();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(view));

    // Three files chosen with the keyboard: backup.zip, Makefile, notes.md.
    pressKeys(view, {"Down", "Down", "Down", "Shift+Down", "Shift+Down"}, [] {});
    const QStringList three{work(QStringLiteral("mixed/backup.zip")), work(QStringLiteral("mixed/Makefile")),
                            work(QStringLiteral("mixed/notes.md"))};
    const auto paths = [](const QList<SftpFileModel> &files) {
        QStringList out;
        for (const SftpFileModel &f : files) out << f.path;
        return out;
    };
    QCOMPARE(paths(pane.model()->selectedEntries()), three);

    // A drag from any of them carries all three.
    auto [mime, label] = view->dragSource(rowNamed(pane.model(), QStringLiteral("Makefile")));
    const auto payload = decodeDragPayload(mime);
    delete mime;
    QVERIFY(payload);
    QCOMPARE(paths(payload->files), three);
    QCOMPARE(label, QStringLiteral("3 items"));
    // A drag from a row outside the selection carries that row alone.
    auto [single, singleLabel] = view->dragSource(rowNamed(pane.model(), QStringLiteral("report.pdf")));
    QCOMPARE(paths(decodeDragPayload(single)->files), QStringList{work(QStringLiteral("mixed/report.pdf"))});
    delete single;

    // Ctrl+C copies the three; pasted into a local folder they become three
    // downloads.
    pressKeys(view, {"Ctrl+C"}, [] {});
    QTRY_VERIFY(rig.state().clipboard && rig.state().clipboard->files.size() == 3);
    QCOMPARE(paths(rig.state().clipboard->files), three);
    QTemporaryDir target;
    // Both ids are the local one, so the paste goes into a folder of this machine. The copied
    // entries themselves say which server they come from.
    rig.bloc->add(PasteFilesEvent(localId(), localId(), target.path()));
    QTRY_COMPARE_WITH_TIMEOUT(rig.transfers.state().tasks.size(), 3, 20000);
    QStringList sources;
    for (const TransferTask &t : rig.transfers.state().tasks) sources << t.sourcePath;
    // Sorted on both sides, because what counts is one task per file and not the order in which
    // the tasks were queued.
    sources.sort();
    QStringList wanted = three;
    wanted.sort();
    QCOMPARE(sources, wanted);
    // The rig holds its copies until told: they end before the test does.
    rig.releaseTransfers = true;
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(rig.transfers.state().tasks.cbegin(), rig.transfers.state().tasks.cend(),
                                         [](const TransferTask &t) { return t.isFinished(); }),
                             20000);

    // Delete asks about the three, by count; Escape answers no.
    pressKeys(view, {"Del"}, [] {});
    QDialog *d = openDialog(&pane, "deleteDialog");
    QVERIFY(d);
    QCOMPARE(d->findChild<QLabel *>(QStringLiteral("dialogText"))->text(),
             QStringLiteral("Are you sure you want to delete these 3 items?"));
    QTest::keyClick(d, Qt::Key_Escape);
    QTRY_VERIFY(!pane.findChild<QDialog *>(QStringLiteral("deleteDialog")));
    QTest::qWait(100);
    // The pause before this gives a wrong deletion time to reach the disk; the three files have to
    // be there still.
    for (const QString &p : three) QVERIFY(QFile::exists(p));

    // A right click on a row outside the selection selects it first; one
    // inside keeps the selection.
    const auto rightClick = [&](const QString &name) {
        const QRect r = view->visualRect(pane.model()->index(rowNamed(pane.model(), name), 0));
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, r.center(), view->viewport()->mapToGlobal(r.center()));
        QApplication::sendEvent(view->viewport(), &menuEvent);
        QTRY_VERIFY(QApplication::activePopupWidget());
        QApplication::activePopupWidget()->close();
        QTRY_VERIFY(!QApplication::activePopupWidget());
    };
    rightClick(QStringLiteral("notes.md"));
    QCOMPARE(paths(pane.model()->selectedEntries()), three);
    rightClick(QStringLiteral("report.pdf"));
    QCOMPARE(paths(pane.model()->selectedEntries()), QStringList{work(QStringLiteral("mixed/report.pdf"))});
}

void TestFilePanes::remoteDoubleClickOpensOneFolder()
{
    Rig rig;
    FileListWidget pane(rig.scope);
    pane.resize(800, 500);
    pane.show();
    const QString tab = connectTab(rig, work(QStringLiteral("twice")));
    QVERIFY(!tab.isEmpty());
    QTRY_COMPARE(pane.model()->rowCount(), 1);
    // The first click opens "inner"; its listing arrives before the second
    // click, which lands on "deeper", in the same place: it opens nothing.
    auto *view = pane.listView();
    // Taken once and used for both clicks: the two folders each show a single row, so this point
    // lies on inner first and on deeper afterwards.
    const QPoint at = view->visualRect(pane.model()->index(0, 0)).center();
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at);
    QTRY_COMPARE(rig.state().activeTab().currentPath, work(QStringLiteral("twice/inner")));
    // The second half of the double click has to come after the new row is in place, since that is
    // the case in question. The row count is checked within the expression, so entryAt(0) is not
    // asked for a row while there is none.
    QTRY_COMPARE(pane.model()->rowCount() == 1 ? pane.model()->entryAt(0).name : QString(), QStringLiteral("deeper"));
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::qWait(300);
    QCOMPARE(rig.state().activeTab().currentPath, work(QStringLiteral("twice/inner")));
    // A later single click opens it as always.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    clickRow(view, 0);
    QTRY_COMPARE(rig.state().activeTab().currentPath, work(QStringLiteral("twice/inner/deeper")));
}

void TestFilePanes::remoteFilterHiddenAndSortKept()
{
    Rig rig;
    // On the heap, so that the test can end this pane in the middle and open another one, as a
    // restart would.
    auto pane = std::make_unique<FileListWidget>(rig.scope);
    pane->resize(800, 500);
    pane->show();
    QVERIFY(QTest::qWaitForWindowActive(pane.get()));
    // The stored settings are read on their own, not within the constructor. The changes below are
    // made after that, so they are changes to the loaded values.
    QTRY_VERIFY(pane->viewSettingsLoaded());
    const QString tab = connectTab(rig, work(QStringLiteral("dotted")));
    QVERIFY(!tab.isEmpty());
    // Hidden names show by default.
    QTRY_COMPARE(shownNames(pane->model()), (QStringList{".secret", "alpha.txt", "Beta.txt", "gamma.md"}));
    auto *view = pane->listView();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(view));

    // Typing opens the filter with what was typed.
    QTest::keyClicks(view, QStringLiteral("a"));
    QLineEdit *field = pane->filterField()->lineEdit();
    QVERIFY(field->isVisible());
    QCOMPARE(field->text(), QStringLiteral("a"));
    QCOMPARE(shownNames(pane->model()), (QStringList{"alpha.txt", "Beta.txt", "gamma.md"}));
    QTest::keyClicks(field, QStringLiteral("L"));
    QCOMPARE(shownNames(pane->model()), QStringList{"alpha.txt"});
    // Escape empties it and gives the list the keyboard again.
    QTest::keyClick(field, Qt::Key_Escape);
    QVERIFY(!field->isVisible());
    QCOMPARE(pane->model()->rowCount(), 4);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(view));
    // Ctrl+F opens it empty; Escape in the list closes it too.
    pressKeys(view, {"Ctrl+F"}, [] {});
    QVERIFY(field->isVisible());
    QTest::keyClicks(field, QStringLiteral("md"));
    QCOMPARE(shownNames(pane->model()), QStringList{"gamma.md"});
    // Down in the field moves the keyboard to the list and leaves the filter standing, so a user
    // can go on to pick among the matches. Escape in the list then closes the field.
    QTest::keyClick(field, Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(view));
    pressKeys(view, {"Escape"}, [] {});
    QVERIFY(!field->isVisible());
    QCOMPARE(pane->model()->rowCount(), 4);

    // Ctrl+H hides names beginning with "."; the button shows it.
    QSignalSpy stored(pane.get(), &FileListWidget::viewSettingsStored);
    pressKeys(view, {"Ctrl+H"}, [] {});
    QCOMPARE(shownNames(pane->model()), (QStringList{"alpha.txt", "Beta.txt", "gamma.md"}));
    auto *hiddenButton = child<QToolButton>(pane.get(), "hiddenFilesButton");
    QVERIFY(!hiddenButton->isChecked());
    QCOMPARE(hiddenButton->accessibleName(), QStringLiteral("Show hidden files"));
    QTRY_COMPARE_WITH_TIMEOUT(stored.count(), 1, 10000);
    // A click on the Name caption reverses the name order.
    auto *header = child<QWidget>(pane.get(), "columnHeader");
    // x = 60 lies on the Name caption. The order was by name already, so the click turns it round;
    // on another column's caption it would change the column.
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(60, header->height() / 2));
    QCOMPARE(shownNames(pane->model()), (QStringList{"gamma.md", "Beta.txt", "alpha.txt"}));
    QTRY_COMPARE_WITH_TIMEOUT(stored.count(), 2, 10000);

    // A new pane over a new storage service on the same files (a restart)
    // reads both back; the filter is not kept.
    pane.reset();
    // A new service on the same folders has no memory of its own, so what it returns must have
    // reached the disk. The original service could have answered from what it still held.
    StorageService fresh(&rig.platform.folders, &rig.platform.credentials);
    // The scope is copied and just its storage exchanged; the rest of the rig stays in use. fresh
    // is declared before the pane that uses it and so outlives it.
    AppScope scope = rig.scope;
    scope.storage = &fresh;
    FileListWidget again(scope);
    again.resize(800, 500);
    again.show();
    QTRY_VERIFY(again.viewSettingsLoaded());
    QTRY_COMPARE(shownNames(again.model()), (QStringList{"gamma.md", "Beta.txt", "alpha.txt"}));
    QVERIFY(!again.model()->showsHidden());
    QCOMPARE(again.model()->order(), (PaneOrder{PaneOrder::Column::name, true}));
    // The filter belongs to the moment and is not stored, or a restart would show a folder with
    // entries missing for no visible reason.
    QVERIFY(again.model()->filter().isEmpty());
    // Ctrl+H shows them again.
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(again.listView()));
    pressKeys(again.listView(), {"Ctrl+H"}, [] {});
    QCOMPARE(again.model()->rowCount(), 4);
}

void TestFilePanes::previewIgnoresPlantedLink()
{
    Rig rig;
    FileListWidget pane(rig.scope);
    pane.resize(800, 500);
    pane.show();
    const QString tab = connectTab(rig, work(QStringLiteral("mixed")));
    QVERIFY(!tab.isEmpty());
    QTRY_COMPARE(pane.model()->rowCount(), 7);

    // Another user plants a link where a shared temporary copy would go.
    QTemporaryDir victimDir;
    const QString victim = QDir(victimDir.path()).filePath(QStringLiteral("precious"));
    test::writeFile(victim, "keep me");
    const QString temp = rig.platform.folders.temporaryDir();
    // The link has the plain name of the file to be previewed and lies directly in the temporary
    // folder. A copy written to that simple path would go through the link into the other file,
    // which the check on its content below would reveal.
    QVERIFY(QFile::link(victim, QDir(temp).filePath(QStringLiteral("notes.md"))));

    QSignalSpy ready(&pane, &FileListWidget::previewReady);
    const SftpFileModel notes = pane.model()->entryAt(rowNamed(pane.model(), QStringLiteral("notes.md")));
    pane.previewFile(notes);
    QTRY_COMPARE(ready.count(), 1);
    // The signal carries the path of the local copy first and the name to show second.
    const QString local = ready.first().at(0).toString();
    QCOMPARE(ready.first().at(1).toString(), QStringLiteral("notes.md"));
    QCOMPARE(readText(local), QStringLiteral("# notes\n"));
    QCOMPARE(readText(victim), QStringLiteral("keep me"));
    QVERIFY(!pane.findChild<QDialog *>(QStringLiteral("previewCard")));

    // The copy lives in a private folder of this run, below the temporary one.
    const QString runFolder = PreviewFile::runFolder();
    QVERIFY(local.startsWith(runFolder + QLatin1Char('/')));
    QVERIFY(runFolder.startsWith(temp + QLatin1Char('/')));
    struct stat st{};
    QCOMPARE(::stat(QFile::encodeName(runFolder).constData(), &st), 0);
    // The mask leaves the permission bits alone, without the file type that st_mode holds as well.
    // 0700 lets the owner in and nobody else.
    QCOMPARE(int(st.st_mode & 0777), 0700);

    // A second preview of the same name gets a copy of its own.
    pane.previewFile(notes);
    QTRY_COMPARE(ready.count(), 2);
    // Two previews may be open at the same time, so the second must neither reuse nor overwrite
    // the first one's file.
    QVERIFY(ready.at(1).at(0).toString() != local);
    QCOMPARE(readText(local), QStringLiteral("# notes\n"));

    // A name that is no file name fails the preview with a message.
    SftpFileModel dotdot = notes;
    // The rest of the entry stays that of notes.md, so the name is what makes the preview fail.
    // The count of ready signals stays at 2: the failure is told as a message and opens nothing.
    dotdot.name = QStringLiteral("..");
    pane.previewFile(dotdot);
    QTRY_VERIFY(ui::currentSnackBarText(&pane).startsWith(QStringLiteral("Failed to preview: ")));
    QCOMPARE(ready.count(), 2);
}

void TestFilePanes::previewCancelRemovesPartialFile()
{
    Rig rig;
    FileListWidget pane(rig.scope);
    pane.resize(800, 500);
    pane.show();
    const QString tab = connectTab(rig, work(QStringLiteral("big")));
    QVERIFY(!tab.isEmpty());
    QTRY_COMPARE(pane.model()->rowCount(), 1);
    QSignalSpy ready(&pane, &FileListWidget::previewReady);
    pane.previewFile(pane.model()->entryAt(0));
    QDialog *card = openDialog(&pane, "previewCard");
    // When no card comes up, the reason is likely in the snack bar, so its text goes into the
    // failure message.
    QVERIFY2(card, qPrintable(ui::currentSnackBarText(&pane)));
    auto *bytes = card->findChild<QLabel *>(QStringLiteral("bytesReceived"));
    // Waits until bytes have come in. Cancelling earlier would test a download that had not begun,
    // with no partial file to remove.
    QTRY_VERIFY(bytes->text() != QStringLiteral("0 B received"));
    const QString runFolder = PreviewFile::runFolder();
    // Accepts the file directly in the run folder or deeper down, since each preview keeps its
    // copy in a place of its own. The filter matches a part of the path, so a longer temporary
    // name that contains huge.bin counts as well.
    QTRY_VERIFY(filesBelow(runFolder).contains(QStringLiteral("huge.bin"), Qt::CaseInsensitive)
                || !filesBelow(runFolder).filter(QStringLiteral("huge.bin")).isEmpty());
    // Escape does not close the card; Cancel does, at once.
    QTest::keyClick(card, Qt::Key_Escape);
    QVERIFY(card->isVisible());
    QTest::mouseClick(card->findChild<QPushButton *>(QStringLiteral("cancelPreviewButton")), Qt::LeftButton);
    QTRY_VERIFY(!pane.findChild<QDialog *>(QStringLiteral("previewCard")));
    // Checked without waiting: by the time the card is gone the partial file has to be gone too.
    // The second look after 300 ms catches a late write that would bring it back.
    QVERIFY(filesBelow(runFolder).filter(QStringLiteral("huge.bin")).isEmpty());
    // The pane works on; nothing is opened later.
    QTest::qWait(300);
    QCOMPARE(ready.count(), 0);
    QVERIFY(filesBelow(runFolder).filter(QStringLiteral("huge.bin")).isEmpty());
    // Cancelling was the user's choice, so it is not reported as a failed preview either.
    QCOMPARE(ui::currentSnackBarText(&pane), QString());
}

// ---------------------------------------------------------------------------
// Local pane

void TestFilePanes::localStartFolder_data()
{
    QTest::addColumn<bool>("homeSet");
    QTest::addColumn<bool>("downloads");
    // An empty value means HOME itself. The slash is the root and applies where HOME is not set
    // and there is nothing else to go by.
    QTest::addColumn<QString>("expected"); // relative to HOME; "/" for the root
    QTest::newRow("HOME/Downloads") << true << true << "Downloads";
    QTest::newRow("HOME") << true << false << "";
    QTest::newRow("unset") << false << false << "/";
}

void TestFilePanes::localStartFolder()
{
    QFETCH(bool, homeSet);
    QFETCH(bool, downloads);
    QFETCH(QString, expected);
    QTemporaryDir home;
    if (downloads) QVERIFY(QDir(home.path()).mkpath(QStringLiteral("Downloads")));
    // HOME belongs to the whole process, so the old value is kept and put back further down. It is
    // set before the rig and the pane are built, as the pane looks for its start folder when it is
    // shown.
    const QByteArray oldHome = qgetenv("HOME");
    if (homeSet) qputenv("HOME", QFile::encodeName(home.path()));
    else qunsetenv("HOME");
    const QString want = expected == QLatin1String("/") ? expected
                         : expected.isEmpty()          ? home.path()
                                                       : QDir(home.path()).filePath(expected);
    Rig rig;
    {
        LocalFileListWidget pane(rig.scope);
        pane.show();
        // currentFolder() is what the pane shows, and the tab's currentPath is what the controller
        // knows. They are checked one after the other because the second follows the first through
        // an event.
        QTRY_COMPARE(pane.currentFolder(), want);
        // The local tab follows the pane.
        QTRY_COMPARE(rig.state().tabs.first().currentPath, want);
        if (want != QLatin1String("/")) {
            // "/" opened by hand counts as not placed: the pane shown again
            // (after a server tab) opens the default folder once more.
            pane.navigate(QStringLiteral("/"));
            QTRY_COMPARE(rig.state().tabs.first().currentPath, QStringLiteral("/"));
            // Hiding and showing stands for a change to a server tab and back. A folder other than
            // "/" would be kept on return; the root is taken for a tab that was never placed, so
            // the start folder is opened instead.
            pane.hide();
            pane.show();
            QTRY_COMPARE(pane.currentFolder(), want);
        }
    }
    qputenv("HOME", oldHome);

    // A fresh pane on a placed local tab comes back to that folder.
    if (homeSet && downloads) {
        // HOME has its old value again here, so the start rules would lead elsewhere. The wanted
        // folder can come only from the path that the local tab kept in the controller, which
        // outlived the first pane.
        LocalFileListWidget again(rig.scope);
        again.show();
        QTRY_COMPARE(again.currentFolder(), want);
    }
}

void TestFilePanes::localSelectionAndBar()
{
    QTemporaryDir dir;
    for (const char *f : {"a.txt", "b.txt", "c.txt", ".bashrc"}) test::writeFile(QDir(dir.path()).filePath(QString::fromUtf8(f)));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("sub")));
    Rig rig;
    LocalFileListWidget pane(rig.scope);
    pane.resize(800, 500);
    waitStarted(pane);
    pane.navigate(dir.path());
    QTRY_COMPARE(pane.currentFolder(), dir.path());
    // Four files and the folder. Hidden names show by default, and ".bashrc" comes straight after
    // the folder.
    QCOMPARE(pane.model()->rowCount(), 5);
    QCOMPARE(pane.model()->index(0, 0).data().toString(), QStringLiteral("sub"));
    QCOMPARE(pane.model()->index(1, 0).data().toString(), QStringLiteral(".bashrc"));
    auto *copy = child<QPushButton>(&pane, "copySelectedButton");
    QVERIFY(!copy->isVisible());

    // Cmd-C with nothing selected does nothing.
    sendKey(pane.listView(), Qt::Key_C, Qt::ControlModifier);
    QTest::qWait(50);
    QVERIFY(!rig.state().clipboard);

    // In this pane a plain click ticks a file and keeps the others, unlike in the server pane,
    // where it moves a single mark. The three are clicked out of row order on purpose, for the
    // order check below.
    for (const char *f : {"c.txt", "a.txt", "b.txt"}) clickRow(pane.listView(), rowNamed(pane.model(), QString::fromUtf8(f)));
    QCOMPARE(pane.model()->selectedPaths().size(), 3);
    QVERIFY(copy->isVisible());
    QCOMPARE(copy->text(), QStringLiteral("Copy (3)"));
    // A click on a ticked row takes the tick off again. Of c, a, b this leaves c, b.
    clickRow(pane.listView(), rowNamed(pane.model(), QStringLiteral("a.txt")));
    const QStringList two{QDir(dir.path()).filePath(QStringLiteral("c.txt")),
                          QDir(dir.path()).filePath(QStringLiteral("b.txt"))};
    // The order of ticking is kept, not the order of the rows, and the copied paths below follow
    // it as well.
    QCOMPARE(pane.model()->selectedPaths(), two);
    QCOMPARE(copy->text(), QStringLiteral("Copy (2)"));

    // Copy sends the paths in the order they were chosen.
    sendKey(pane.listView(), Qt::Key_C, Qt::ControlModifier);
    QTRY_VERIFY(rig.state().clipboard);
    QCOMPARE(rig.state().clipboard->localPaths, two);
    QCOMPARE(ui::currentSnackBarText(&pane), QStringLiteral("Copied 2 item(s) from Local"));
    // Local paths on the clipboard: no Download button.
    QVERIFY(!child<QPushButton>(&pane, "downloadButton")->isVisible());

    // Remote entries on the clipboard: the Download button with their count.
    SftpFileModel f;
    f.name = QStringLiteral("x");
    f.path = QStringLiteral("/x");
    // The same entry twice is enough, since the button shows the number of entries and nothing is
    // transferred.
    rig.bloc->add(CopyFilesEvent({f, f}, QStringLiteral("srv"), QStringLiteral("tab")));
    auto *download = child<QPushButton>(&pane, "downloadButton");
    QTRY_VERIFY(download->isVisible());
    QCOMPARE(download->text(), QStringLiteral("Download (2) ↓"));

    // A folder opens with an empty selection.
    clickRow(pane.listView(), rowNamed(pane.model(), QStringLiteral("sub")));
    QTRY_COMPARE(pane.currentFolder(), QDir(dir.path()).filePath(QStringLiteral("sub")));
    // Ticks belong to the folder they were made in. Kept across a change of folder, they would let
    // an action reach files that are no longer in sight.
    QVERIFY(pane.model()->selectedPaths().isEmpty());
    QVERIFY(!copy->isVisible());
    QTRY_COMPARE(rig.state().tabs.first().currentPath, QDir(dir.path()).filePath(QStringLiteral("sub")));

    // Parent folder goes back up; it is disabled at "/".
    auto *up = child<QToolButton>(&pane, "parentFolderButton");
    QTest::mouseClick(up, Qt::LeftButton);
    QTRY_COMPARE(pane.currentFolder(), dir.path());

    // With a vertical scroll bar beside the rows, the captions stay over their columns.
    pane.resize(800, 160);
    // The lower height forces a scroll bar, and then the pane goes back to its normal size for the
    // steps that follow.
    QTRY_VERIFY(pane.listView()->verticalScrollBar()->isVisible());
    QTRY_COMPARE(captionOverhang(&pane, pane.listView()), 0);
    pane.resize(800, 500);
    pane.navigate(QStringLiteral("/"));
    QTRY_COMPARE(pane.currentFolder(), QStringLiteral("/"));
    QVERIFY(!up->isEnabled());

    // The narrow window hides size and date in the rows only.
    pane.resize(499, 400);
    // The limit in this pane is 500 pixels, against 550 in the server pane. Both sides of it are
    // tried, 499 and 500.
    QTRY_VERIFY(!pane.showsColumns());
    pane.resize(500, 400);
    QTRY_VERIFY(pane.showsColumns());
}

// Keys on the local pane, in a folder with sub/, .bashrc, a.txt, b.txt and
// c.txt (in that order): where the pane is after them, the cursor row, the
// checked rows in the order checked, which dialog asks about what, and
// whether the folder was listed again (a file added meanwhile shows).
void TestFilePanes::localRangesSortAndHiddenKept()
{
    QTemporaryDir dir;
    for (const char *f : {"a.txt", "b.txt", "c_10.txt", "c_2.txt", ".bashrc"})
        test::writeFile(QDir(dir.path()).filePath(QString::fromUtf8(f)));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("sub")));
    Rig rig;
    auto pane = std::make_unique<LocalFileListWidget>(rig.scope);
    pane->resize(800, 500);
    waitStarted(*pane);
    QTRY_VERIFY(pane->viewSettingsLoaded());
    pane->navigate(dir.path());
    QTRY_COMPARE(pane->currentFolder(), dir.path());
    // Natural order, folders first.
    QCOMPARE(shownNames(pane->model()), (QStringList{"sub", ".bashrc", "a.txt", "b.txt", "c_2.txt", "c_10.txt"}));
    auto *view = pane->listView();
    // Sorted by character code, so that the checks below do not depend on the order of ticking. In
    // that order "c_10.txt" comes before "c_2.txt", the reverse of what the rows show.
    const auto ticked = [&] {
        QStringList names;
        for (const QString &p : pane->model()->selectedPaths()) names << QFileInfo(p).fileName();
        names.sort();
        return names;
    };
    // Shift-click ticks the rows from the last one clicked; Ctrl-click
    // ticks a folder without opening it.
    clickRow(view, rowNamed(pane->model(), QStringLiteral("a.txt")));
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    // From a.txt, row 2, to c_2.txt, row 4. The range follows the rows as shown and so leaves out
    // c_10.txt, which the natural order puts after it. The pauses keep the clicks from joining
    // into a double click.
    clickRow(view, rowNamed(pane->model(), QStringLiteral("c_2.txt")), Qt::ShiftModifier);
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    clickRow(view, rowNamed(pane->model(), QStringLiteral("sub")), Qt::ControlModifier);
    QCOMPARE(ticked(), (QStringList{"a.txt", "b.txt", "c_2.txt", "sub"}));
    QTest::qWait(100);
    QCOMPARE(pane->currentFolder(), dir.path());
    // Escape empties the ticks; Shift with arrows ticks the rows passed.
    view->setFocus();
    // End stands on c_10.txt, and two steps up with Shift pass c_2.txt and b.txt, so these three
    // are ticked.
    pressKeys(view, {"Escape", "End", "Shift+Up", "Shift+Up"}, [] {});
    QCOMPARE(ticked(), (QStringList{"b.txt", "c_10.txt", "c_2.txt"}));
    // Typing filters; Escape empties the filter, then the ticks.
    pressKeys(view, {"C"}, [] {});
    // The key arrives as a lower-case letter, and ".bashrc" matches with its last one. The folder
    // sub has none and drops out: the filter makes no exception for folders.
    QCOMPARE(shownNames(pane->model()), (QStringList{".bashrc", "c_2.txt", "c_10.txt"}));
    pane->filterField()->lineEdit()->clear();
    // The field is emptied first and Escape then closes it; the six rows are back.
    QTest::keyClick(pane->filterField()->lineEdit(), Qt::Key_Escape);
    QCOMPARE(pane->model()->rowCount(), 6);

    // Ctrl+H and a click on the Name caption; both are stored.
    QSignalSpy stored(pane.get(), &LocalFileListWidget::viewSettingsStored);
    view->setFocus();
    pressKeys(view, {"Ctrl+H"}, [] {});
    QCOMPARE(shownNames(pane->model()), (QStringList{"sub", "a.txt", "b.txt", "c_2.txt", "c_10.txt"}));
    QTRY_COMPARE_WITH_TIMEOUT(stored.count(), 1, 10000);
    auto *header = child<QWidget>(pane.get(), "columnHeader");
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(75, header->height() / 2));
    QCOMPARE(shownNames(pane->model()), (QStringList{"sub", "c_10.txt", "c_2.txt", "b.txt", "a.txt"}));
    QTRY_COMPARE_WITH_TIMEOUT(stored.count(), 2, 10000);
    // Choosing another column starts it in ascending order, which is what the new pane below is
    // expected to read back.
    pane->sortBy(int(PaneOrder::Column::size));
    QTRY_COMPARE_WITH_TIMEOUT(stored.count(), 3, 10000);

    // A restart reads them back; the server pane keeps its own order.
    pane.reset();
    StorageService fresh(&rig.platform.folders, &rig.platform.credentials);
    AppScope scope = rig.scope;
    scope.storage = &fresh;
    LocalFileListWidget again(scope);
    again.resize(800, 500);
    waitStarted(again);
    QTRY_VERIFY(again.viewSettingsLoaded());
    QCOMPARE(again.model()->order(), (PaneOrder{PaneOrder::Column::size, false}));
    QVERIFY(!again.model()->showsHidden());
    FileListWidget remote(scope);
    QTRY_VERIFY(remote.viewSettingsLoaded());
    // Column and direction are stored for each pane separately, so the server pane is still at its
    // default. The switch for hidden names is shared: it was turned off in the local pane and is
    // off here as well.
    QCOMPARE(remote.model()->order(), PaneOrder{});
    QVERIFY(!remote.model()->showsHidden());
}

void TestFilePanes::localKeys_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("folder");      // "" the folder itself, "sub", or ".." its parent
    // "*" stands for the folder just left. Its name comes from the temporary folder and is not
    // known when the table is filled; localKeys() puts it in.
    QTest::addColumn<QString>("cursor");      // the cursor row's name; empty: no cursor
    QTest::addColumn<QStringList>("checked"); // names
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("about");
    QTest::addColumn<bool>("relisted");

    const QString here, none;
    const QStringList no;
    QTest::newRow("Down: the first row") << QStringList{"Down"} << here << "sub" << no << none << none << false;
    QTest::newRow("Space checks the cursor row")
        << QStringList{"Down", "Down", "Space"} << here << ".bashrc" << QStringList{".bashrc"} << none << none
        << false;
    // Traced: End and Space tick c.txt, Up and Space tick b.txt, Down and Space take c.txt off
    // again. The cursor ends on c.txt, which is not ticked: cursor and ticks are independent in
    // this pane.
    QTest::newRow("Space again unchecks") << QStringList{"End", "Space", "Up", "Space", "Down", "Space"} << here
                                          << "c.txt" << QStringList{"b.txt"} << none << none << false;
    QTest::newRow("Page Down to the end") << QStringList{"Down", "PgDown"} << here << "c.txt" << no << none << none
                                          << false;
    QTest::newRow("Page Up, Home") << QStringList{"End", "PgUp", "End", "Home"} << here << "sub" << no << none
                                   << none << false;
    QTest::newRow("Return on a file checks it, as a click")
        << QStringList{"Home", "Down", "Down", "Return"} << here << "a.txt" << QStringList{"a.txt"} << none << none
        << false;
    QTest::newRow("Return opens a folder") << QStringList{"Down", "Return"} << "sub" << none << no << none << none
                                           << false;
    QTest::newRow("Return without a cursor") << QStringList{"Return"} << here << none << no << none << none << false;
    QTest::newRow("Backspace: the parent, on the folder left")
        << QStringList{"Backspace"} << ".." << "*" << no << none << none << false;
    QTest::newRow("Alt+Up: the parent") << QStringList{"Alt+Up"} << ".." << "*" << no << none << none << false;
    // sub was ticked before, and Ctrl+A brings the rest without ticking it a second time. The
    // expected names are in the order of the rows.
    QTest::newRow("Ctrl+A checks every row")
        << QStringList{"Down", "Space", "Ctrl+A"} << here << "sub"
        << QStringList{"sub", ".bashrc", "a.txt", "b.txt", "c.txt"} << none << none << false;
    QTest::newRow("Escape unchecks") << QStringList{"Ctrl+A", "Escape"} << here << none << no << none << none
                                     << false;
    QTest::newRow("F5 lists again") << QStringList{"F5"} << here << none << no << none << none << true;
    QTest::newRow("Ctrl+R lists again") << QStringList{"Ctrl+R"} << here << none << no << none << none << true;
    QTest::newRow("F2 renames the cursor row") << QStringList{"Down", "Down", "F2"} << here << ".bashrc" << no
                                               << "renameDialog" << ".bashrc" << false;
    QTest::newRow("F2 without a cursor") << QStringList{"F2"} << here << none << no << none << none << false;
    // a.txt and c.txt are ticked while the cursor has moved on to b.txt. The ticks win: the
    // question is about two items and b.txt is not one of them. The next row shows the cursor row
    // being taken when nothing is ticked.
    QTest::newRow("Delete asks for the checked rows")
        << QStringList{"Down", "Down", "Down", "Space", "End", "Space", "Up", "Del"} << here << "b.txt"
        << QStringList{"a.txt", "c.txt"} << "deleteDialog" << "these 2 items" << false;
    QTest::newRow("Delete asks for the cursor row alone")
        << QStringList{"End", "Del"} << here << "c.txt" << no << "deleteDialog" << "\"c.txt\"" << false;
}

void TestFilePanes::localKeys()
{
    QFETCH(QStringList, keys);
    QFETCH(QString, folder);
    QFETCH(QString, cursor);
    QFETCH(QStringList, checked);
    QFETCH(QString, dialog);
    QFETCH(QString, about);
    QFETCH(bool, relisted);
    QTemporaryDir dir;
    for (const char *f : {"a.txt", "b.txt", "c.txt", ".bashrc"})
        test::writeFile(QDir(dir.path()).filePath(QString::fromUtf8(f)));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("sub")));
    Rig rig;
    LocalFileListWidget pane(rig.scope);
    pane.resize(800, 500);
    waitStarted(pane);
    QVERIFY(QTest::qWaitForWindowActive(&pane));
    pane.navigate(dir.path());
    QTRY_COMPARE(pane.currentFolder(), dir.path());
    QCOMPARE(pane.model()->rowCount(), 5);
    auto *view = pane.listView();
    // The list has the keyboard when the pane is shown.
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(view));
    // Added after the listing, so it shows up only if the keys have the folder read again.
    test::writeFile(QDir(dir.path()).filePath(QStringLiteral("late.txt")));

    // After each key the loop runs briefly and a listing that the key may have started is waited
    // for, so that the next key acts on the final rows.
    pressKeys(view, keys, [&] {
        QTest::qWait(10);
        QTRY_VERIFY(!pane.isLoading());
    });

    const QString want = folder == QLatin1String("..")  ? localParentPath(dir.path())
                         : folder.isEmpty()             ? dir.path()
                                                        : QDir(dir.path()).filePath(folder);
    QTRY_COMPARE(pane.currentFolder(), want);
    QTRY_VERIFY(!pane.isLoading());
    // "*": the folder just left.
    if (cursor == QLatin1String("*")) cursor = QFileInfo(dir.path()).fileName();
    QTRY_COMPARE(view->cursorRow() >= 0 ? pane.model()->entryAt(view->cursorRow()).name : QString(), cursor);
    QStringList names;
    for (const QString &p : pane.model()->selectedPaths()) names << QFileInfo(p).fileName();
    // Compared unsorted: the order of ticking is part of what is promised.
    QCOMPARE(names, checked);
    auto *copy = child<QPushButton>(&pane, "copySelectedButton");
    QCOMPARE(copy->isVisible(), !checked.isEmpty());
    if (!checked.isEmpty()) QCOMPARE(copy->text(), QStringLiteral("Copy (%1)").arg(checked.size()));

    expectDialog(&pane, dialog, about);
    if (QTest::currentTestFailed()) return;
    // In the sub-folder and the parent late.txt says nothing about a second reading, so those rows
    // skip the check.
    if (folder.isEmpty()) QCOMPARE(rowNamed(pane.model(), QStringLiteral("late.txt")) >= 0, relisted);
}

void TestFilePanes::localDragPayload()
{
    QTemporaryDir dir;
    for (const char *f : {"a", "b", "c"}) test::writeFile(QDir(dir.path()).filePath(QString::fromUtf8(f)));
    Rig rig;
    LocalFileListWidget pane(rig.scope);
    waitStarted(pane);
    pane.navigate(dir.path());
    QTRY_COMPARE(pane.model()->rowCount(), 3);
    const auto path = [&](const char *n) { return QDir(dir.path()).filePath(QString::fromUtf8(n)); };

    // Without a selection: the dragged entry.
    DragPayload p = pane.dragPayloadFor(0);
    QCOMPARE(p.type, QStringLiteral("local"));
    QCOMPARE(p.tabId, localId());
    QCOMPARE(p.serverId, localId());
    QCOMPARE(p.paths, QStringList{path("a")});
    QCOMPARE(pane.dragLabelFor(0), QStringLiteral("a"));

    // With a selection: the whole selection, even for a row outside it.
    clickRow(pane.listView(), 2);
    clickRow(pane.listView(), 1);
    // Row 0 is not ticked, and still the two ticked files are dragged. The server pane does it the
    // other way: there a row outside the selection goes alone.
    p = pane.dragPayloadFor(0);
    QCOMPARE(p.paths, QStringList({path("c"), path("b")}));
    QCOMPARE(pane.dragLabelFor(0), QStringLiteral("2 local file(s)"));
    auto [mime, label] = pane.listView()->dragSource(0);
    QCOMPARE(label, QStringLiteral("2 local file(s)"));
    // Decoded before the drop, because drop() deletes the mime data.
    QCOMPARE(decodeDragPayload(mime)->paths, p.paths);
    // Dropped back on the local pane it does nothing.
    drop(child<panes::DropArea>(&pane, "localDropArea"), mime);
    QTest::qWait(50);
    QVERIFY(rig.transfers.state().tasks.isEmpty());
}

void TestFilePanes::localErrorAndRetry()
{
    QTemporaryDir dir;
    test::writeFile(QDir(dir.path()).filePath(QStringLiteral("plain")), "x");
    Rig rig;
    LocalFileListWidget pane(rig.scope);
    waitStarted(pane);
    pane.navigate(dir.path());
    QTRY_COMPARE(pane.currentFolder(), dir.path());
    QTRY_VERIFY(!pane.isLoading());

    // A folder that cannot be read (running as root, a file stands in for it).
    const QString bad = QDir(dir.path()).filePath(QStringLiteral("plain"));
    pane.navigate(bad);
    QTRY_VERIFY(pane.errorText());
    QVERIFY(pane.errorText()->contains(bad));
    auto *errorView = child<QWidget>(&pane, "errorView");
    QVERIFY(errorView->isVisible());
    // The failed folder is named in the error alone. Path label, current folder and the
    // controller's tab all stay at the last folder that could be read, so the pane never claims to
    // be somewhere it could not go.
    QCOMPARE(child<panes::ElidedLabel>(&pane, "pathLabel")->fullText(), dir.path());
    QCOMPARE(pane.currentFolder(), dir.path());
    QTRY_COMPARE(rig.state().tabs.first().currentPath, dir.path());

    // Retry lists the folder shown before, not the failed one.
    QSignalSpy finished(&pane, &LocalFileListWidget::listingFinished);
    QTest::mouseClick(child<QPushButton>(&pane, "retryButton"), Qt::LeftButton);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toString(), dir.path());
    QVERIFY(!pane.errorText());
    QVERIFY(!errorView->isVisible());
    // The rows come back along with the folder: the one file named plain.
    QCOMPARE(pane.model()->rowCount(), 1);
}

void TestFilePanes::localOvertakenListingDropped()
{
    QTemporaryDir slow, quick;
    test::writeFile(QDir(slow.path()).filePath(QStringLiteral("slow.txt")));
    test::writeFile(QDir(quick.path()).filePath(QStringLiteral("quick.txt")));
    Rig rig;
    LocalFileListWidget pane(rig.scope);
    waitStarted(pane);
    const QString slowPath = slow.path();
    // The replaced lister keeps the real listing but holds the first folder back for 600 ms. It
    // has its own copy of the path, since it runs on a worker and should not reach into the test's
    // variables.
    pane.setLister([slowPath](const QString &folder) {
        if (folder == slowPath) QThread::msleep(600);
        return listLocalFolder(folder);
    });
    QSignalSpy finished(&pane, &LocalFileListWidget::listingFinished);
    pane.navigate(slow.path());
    // Gives the slow listing time to start, so that the second navigation really overtakes one
    // under way.
    QTest::qWait(50);
    pane.navigate(quick.path());
    // Both end; the newer decides, the slow one that ends last is dropped.
    QTRY_COMPARE(finished.count(), 2);
    QCOMPARE(finished.at(0).first().toString(), quick.path());
    QCOMPARE(finished.at(1).first().toString(), slow.path());
    // Without the rule that the latest request decides, the slow result would arrive last and
    // replace the folder that the user went to.
    QCOMPARE(pane.currentFolder(), quick.path());
    QCOMPARE(pane.model()->index(0, 0).data().toString(), QStringLiteral("quick.txt"));
    QTest::qWait(50);
    QCOMPARE(rig.state().tabs.first().currentPath, quick.path());
}

// The local listing runs on a worker and comes to the pane in one piece:
// names that are not UTF-8 keep their bytes, and a folder removed while the
// worker was about to read it gives its error while the pane keeps the
// folder it showed.
void TestFilePanes::localListingOnWorker()
{
    QTemporaryDir dir;
    const QByteArray raw = QFile::encodeName(dir.path());
    // The first two names are not valid UTF-8: a lone 0xE9 and the bytes 0xFF 0xFE. The last one
    // is valid, with an accented letter at both ends. All four have to come back byte for byte.
    const QList<QByteArray> names = {"caf\xe9.txt", "\xff\xfe", "plain", "\xc3\xa9t\xc3\xa9"};
    for (const QByteArray &n : names) {
        // Made with open() on raw bytes, because going through a QString could already change the
        // names that are to be tested.
        const int fd = ::open((raw + '/' + n).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("doomed")));
    const QString doomed = QDir(dir.path()).filePath(QStringLiteral("doomed"));
    Rig rig;
    LocalFileListWidget pane(rig.scope);
    waitStarted(pane);
    const QThread *ui = QThread::currentThread();
    // Atomic because the lister may run on a worker thread while the test reads the flag on its
    // own. It starts as true, and a single call on the interface thread is enough to clear it.
    std::atomic<bool> offThread{true};
    pane.setLister([&](const QString &folder) {
        if (QThread::currentThread() == ui) offThread = false;
        // Removed after the pane asked, before the worker reads it.
        if (folder == doomed) QDir(doomed).removeRecursively();
        return listLocalFolder(folder);
    });
    pane.navigate(dir.path());
    // The four files and the folder doomed.
    QTRY_COMPARE(pane.model()->rowCount(), names.size() + 1);
    QVERIFY(offThread);
    QSet<QByteArray> listed;
    for (const LocalEntry &e : pane.model()->entries()) {
        // Path and name have to encode back to the original bytes. access() then shows that the
        // encoded path leads to a file that exists, so a pane action given this path would find
        // it.
        QCOMPARE(localfs::encodeName(e.path), raw + '/' + localfs::encodeName(e.name));
        if (!e.isDirectory) {
            listed.insert(localfs::encodeName(e.name));
            QVERIFY2(::access(localfs::encodeName(e.path).constData(), F_OK) == 0, e.path.toUtf8().constData());
        }
    }
    QCOMPARE(listed, QSet<QByteArray>(names.cbegin(), names.cend()));

    QSignalSpy finished(&pane, &LocalFileListWidget::listingFinished);
    pane.navigate(doomed);
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(offThread);
    QVERIFY(pane.errorText());
    QVERIFY2(pane.errorText()->contains(doomed), qPrintable(*pane.errorText()));
    // The error is shown, but folder, rows and the controller's tab stay those of the listing
    // before. doomed is still among the rows although it is gone, as nothing has listed the parent
    // again.
    QCOMPARE(pane.currentFolder(), dir.path());
    QCOMPARE(pane.model()->rowCount(), names.size() + 1);
    QTRY_COMPARE(rig.state().tabs.first().currentPath, dir.path());
}

void TestFilePanes::localDeleteDialogs()
{
    QTemporaryDir dir;
    for (const char *f : {"a", "b", "c"}) test::writeFile(QDir(dir.path()).filePath(QString::fromUtf8(f)));
    Rig rig;
    LocalFileListWidget pane(rig.scope);
    waitStarted(pane);
    pane.navigate(dir.path());
    QTRY_COMPARE(pane.model()->rowCount(), 3);
    clickRow(pane.listView(), 0);
    clickRow(pane.listView(), 1);

    // The right-clicked file outside the selection: that one, by name.
    pane.confirmDelete(pane.model()->entryAt(2));
    QDialog *d = openDialog(&pane, "deleteDialog");
    QVERIFY(d);
    QCOMPARE(d->windowTitle(), QStringLiteral("Confirm Delete"));
    // Compared from the start only, as this pane's question may go on after the name.
    QVERIFY(d->findChild<QLabel *>(QStringLiteral("dialogText"))->text().startsWith(
        QStringLiteral("Are you sure you want to delete \"c\"?")));
    QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
    QTRY_VERIFY(!pane.findChild<QDialog *>(QStringLiteral("deleteDialog")));

    // One of the selected ones: the whole selection.
    pane.confirmDelete(pane.model()->entryAt(0));
    // The entry asked for is ticked, so the question covers all that is ticked, and the title
    // gives the number.
    d = openDialog(&pane, "deleteDialog");
    QVERIFY(d);
    QCOMPARE(d->windowTitle(), QStringLiteral("Delete 2 items"));
    QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("acceptButton")), Qt::LeftButton);
    QTRY_COMPARE(test::tree(dir.path()), QStringList{QStringLiteral("c")});
    // Ticks on deleted files must go, or the next action would be given paths that no longer
    // exist.
    QVERIFY(pane.model()->selectedPaths().isEmpty());
    // The controller's refresh brings the new listing.
    QTRY_COMPARE(pane.model()->rowCount(), 1);
}

// Opens the entry menu of a pane's row as a right-click does; returns the
// open menu.
static QMenu *rightClickRow(QWidget *pane, panes::PaneListView *view, int row)
{
    const QRect r = view->visualRect(view->model()->index(row, 0));
    // Emits the list's signal directly instead of playing a mouse event, so what is tested is the
    // pane's answer to the request. The position is that of the row's centre on the screen, where
    // the menu opens.
    Q_EMIT view->rowMenuRequested(row, view->viewport()->mapToGlobal(r.center()));
    QMenu *menu = nullptr;
    (void)QTest::qWaitFor([&] { return (menu = pane->findChild<QMenu *>(QStringLiteral("entryMenu"))) && menu->isVisible(); },
                          30000);
    return menu;
}

// A right-click on a local row: which rows are ticked afterwards (files a,
// b, c, d in that order).
void TestFilePanes::localMenuTicks_data()
{
    QTest::addColumn<QStringList>("ticked");
    QTest::addColumn<QString>("clicked");
    QTest::addColumn<QStringList>("after");
    // The rule for all three rows: a right click on a ticked row keeps the ticks, one on any other
    // row makes it the single ticked one. The menu then acts on just what can be seen ticked.
    QTest::newRow("unticked row, two others ticked: only it")
        << QStringList{"a", "b"} << "c" << QStringList{"c"};
    QTest::newRow("ticked row: the ticks stay") << QStringList{"a", "c", "d"} << "c" << QStringList{"a", "c", "d"};
    QTest::newRow("nothing ticked: it") << QStringList{} << "b" << QStringList{"b"};
}

void TestFilePanes::localMenuTicks()
{
    QFETCH(QStringList, ticked);
    QFETCH(QString, clicked);
    QFETCH(QStringList, after);
    QTemporaryDir dir;
    const QDir d(dir.path());
    for (const char *f : {"a", "b", "c", "d"}) test::writeFile(d.filePath(QString::fromUtf8(f)));
    Rig rig;
    LocalFileListWidget pane(rig.scope);
    pane.resize(800, 500);
    waitStarted(pane);
    pane.navigate(dir.path());
    QTRY_COMPARE_WITH_TIMEOUT(pane.model()->rowCount(), 4, 30000);
    // Ticked through the model and not by clicks, which sets up the state without moving the
    // cursor; the cursor check below then shows that the right click moved it.
    for (const QString &name : ticked) pane.model()->toggle(d.filePath(name));
    const int row = rowNamed(pane.model(), clicked);
    QMenu *menu = rightClickRow(&pane, pane.listView(), row);
    QVERIFY(menu);
    QStringList expected;
    for (const QString &name : after) expected << d.filePath(name);
    QStringList now = pane.model()->selectedPaths();
    // Sorted by name, to match the expected list, which the table already gives in that order.
    now.sort();
    QCOMPARE(now, expected);
    QCOMPARE(pane.listView()->cursorRow(), row);
    menu->close();
    QTRY_VERIFY_WITH_TIMEOUT(!pane.findChild<QMenu *>(QStringLiteral("entryMenu")), 30000);
}

// The menu's Move and Delete take every ticked entry with one prompt; Enter
// confirms the local pane's Rename, New folder and Delete.
void TestFilePanes::localMenuActsOnTicked()
{
    QTemporaryDir dir;
    const QDir d(dir.path());
    for (const char *f : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) test::writeFile(d.filePath(QString::fromUtf8(f)));
    QVERIFY(d.mkdir(QStringLiteral("sub")));
    Rig rig;
    LocalFileListWidget pane(rig.scope);
    pane.resize(800, 500);
    waitStarted(pane);
    pane.navigate(dir.path());
    QTRY_COMPARE_WITH_TIMEOUT(pane.model()->rowCount(), 6, 30000);
    // Does what openDialog() does, with 30 seconds in place of three, for the steps here that work
    // on the disk first.
    const auto dialog = [&pane](const char *name) {
        QDialog *found = nullptr;
        (void)QTest::qWaitFor([&] {
            found = pane.findChild<QDialog *>(QString::fromLatin1(name));
            return found && found->isVisible();
        }, 30000);
        return found;
    };

    // Move of three ticked files, chosen on one of them: all three, one picker.
    for (const char *f : {"a.txt", "c.txt", "d.txt"}) pane.model()->toggle(d.filePath(QString::fromUtf8(f)));
    QMenu *menu = rightClickRow(&pane, pane.listView(), rowNamed(pane.model(), QStringLiteral("c.txt")));
    QVERIFY(menu);
    // The actions carry object names made of "menu_" and the label; the test finds the line by
    // name and does not depend on its place.
    menu->findChild<QAction *>(QStringLiteral("menu_Move"))->trigger();
    auto *picker = qobject_cast<DirectoryPickerDialog *>(dialog("directoryPicker"));
    QVERIFY(picker);
    QTRY_VERIFY_WITH_TIMEOUT(!picker->isLoading(), 30000);
    picker->navigateToDir(QStringLiteral("sub"));
    QTRY_COMPARE_WITH_TIMEOUT(picker->currentPath(), d.filePath(QStringLiteral("sub")), 30000);
    // The button is enabled once the folder has been listed, so the click waits for it.
    QTRY_VERIFY_WITH_TIMEOUT(picker->findChild<QPushButton *>(QStringLiteral("selectFolderButton"))->isEnabled(), 30000);
    QTest::mouseClick(picker->findChild<QPushButton *>(QStringLiteral("selectFolderButton")), Qt::LeftButton);
    // The tree lists folders with a trailing slash and their content by relative path. b.txt and
    // e.txt were not ticked and stay where they are.
    const QStringList movedTree{QStringLiteral("b.txt"), QStringLiteral("e.txt"), QStringLiteral("sub/"),
                                QStringLiteral("sub/a.txt"), QStringLiteral("sub/c.txt"), QStringLiteral("sub/d.txt")};
    QTRY_COMPARE_WITH_TIMEOUT(test::tree(dir.path()), movedTree, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(pane.model()->rowCount(), 3, 30000);

    // Delete from the menu of two ticked files: one question for both, Enter says yes.
    pane.model()->clearSelection();
    for (const char *f : {"b.txt", "e.txt"}) pane.model()->toggle(d.filePath(QString::fromUtf8(f)));
    menu = rightClickRow(&pane, pane.listView(), rowNamed(pane.model(), QStringLiteral("e.txt")));
    QVERIFY(menu);
    menu->findChild<QAction *>(QStringLiteral("menu_Delete"))->trigger();
    QDialog *question = dialog("deleteDialog");
    QVERIFY(question);
    QVERIFY(dialogAbout(question).contains(QStringLiteral("these 2 items")));
    // Sent to the dialog and not to a button: Enter has to mean yes wherever the focus is inside
    // it. A deletion of both files shows that it did.
    QTest::keyClick(question, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(test::tree(dir.path()),
                              (QStringList{QStringLiteral("sub/"), QStringLiteral("sub/a.txt"),
                                           QStringLiteral("sub/c.txt"), QStringLiteral("sub/d.txt")}),
                              30000);

    // New folder and Rename: Enter in the field confirms.
    pane.promptNewFolder();
    QDialog *ask = dialog("newFolderDialog");
    QVERIFY(ask);
    auto *field = ask->findChild<QLineEdit *>(QStringLiteral("nameField"));
    // Keys typed before the field has the focus could be lost, so the test waits for it here and
    // again for the rename.
    QTRY_VERIFY_WITH_TIMEOUT(field->hasFocus(), 30000);
    QTest::keyClicks(field, QStringLiteral("fresh"));
    QTest::keyClick(field, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(d.filePath(QStringLiteral("fresh"))).isDir(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(rowNamed(pane.model(), QStringLiteral("fresh")) >= 0, 30000);
    pane.promptRename(pane.model()->entryAt(rowNamed(pane.model(), QStringLiteral("fresh"))));
    ask = dialog("renameDialog");
    QVERIFY(ask);
    field = ask->findChild<QLineEdit *>(QStringLiteral("nameField"));
    QTRY_VERIFY_WITH_TIMEOUT(field->hasFocus(), 30000);
    // No text is cleared first. A folder's name starts selected as a whole, so typing replaces it;
    // with a part left unselected the result would not be "kept".
    QTest::keyClicks(field, QStringLiteral("kept"));
    QTest::keyClick(field, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(d.filePath(QStringLiteral("kept"))).isDir(), 30000);
    QVERIFY(!QFileInfo::exists(d.filePath(QStringLiteral("fresh"))));
}

// Rename starts with the name before its extension selected; a folder's
// name whole.
void TestFilePanes::localRenameSelectsStem_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("selected");
    QTest::newRow("one extension") << "notes.md" << false << "notes";
    // ".tar.gz" and ".TAR.XZ" are taken as one extension, whatever their case, while the ".2024"
    // in front stays part of the name. A leading dot starts no extension, and a folder's dots mean
    // nothing.
    QTest::newRow("compressed tar") << "report.tar.gz" << false << "report";
    QTest::newRow("compressed tar, upper case") << "Backup.2024.TAR.XZ" << false << "Backup.2024";
    QTest::newRow("leading dot only") << ".bashrc" << false << ".bashrc";
    QTest::newRow("no extension") << "Makefile" << false << "Makefile";
    QTest::newRow("folder with a dot") << "photos.tar.gz" << true << "photos.tar.gz";
}

void TestFilePanes::localRenameSelectsStem()
{
    QFETCH(QString, name);
    QFETCH(bool, folder);
    QFETCH(QString, selected);
    QTemporaryDir dir;
    const QDir d(dir.path());
    if (folder) QVERIFY(d.mkdir(name));
    else test::writeFile(d.filePath(name));
    Rig rig;
    LocalFileListWidget pane(rig.scope);
    pane.resize(800, 500);
    waitStarted(pane);
    // ".bashrc" is one of the names, and without this the folder would look empty and the wait for
    // one row would run out.
    pane.setShowHidden(true);
    pane.navigate(dir.path());
    QTRY_COMPARE_WITH_TIMEOUT(pane.model()->rowCount(), 1, 30000);
    pane.promptRename(pane.model()->entryAt(0));
    QDialog *ask = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (ask = pane.findChild<QDialog *>(QStringLiteral("renameDialog"))) && ask->isVisible(); },
                            30000));
    auto *field = ask->findChild<QLineEdit *>(QStringLiteral("nameField"));
    QCOMPARE(field->text(), name);
    QCOMPARE(field->selectedText(), selected);
    // The selection has to begin at the front; the length alone would not show a selection in the
    // wrong place.
    QCOMPARE(field->selectionStart(), 0);
    // Escape leaves the name as it was.
    QTRY_VERIFY_WITH_TIMEOUT(field->hasFocus(), 30000);
    QTest::keyClick(field, Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!pane.findChild<QDialog *>(QStringLiteral("renameDialog")), 30000);
    // Escape cancels, so the folder holds the one entry under its old name. A folder is listed
    // with a trailing slash, hence the two spellings.
    QCOMPARE(test::tree(dir.path()), QStringList{folder ? name + QLatin1Char('/') : name});
}

// ---------------------------------------------------------------------------
// Picker

void TestFilePanes::pickerLocal()
{
    Rig rig;
    DirectoryPickerDialog picker(rig.scope, localId(), QStringLiteral("/"), DirectoryPickerDialog::Mode::local);
    // The class has a static show() with other parameters, which hides the inherited one. Naming
    // the base class calls the plain show() and lets the test hold the picker itself.
    picker.QDialog::show();
    auto *up = child<QToolButton>(&picker, "parentDirectoryButton");
    auto *select = child<QPushButton>(&picker, "selectFolderButton");
    QTRY_VERIFY(!picker.isLoading());
    QVERIFY2(!picker.error(), qPrintable(picker.error().value_or(QString())));
    // There is no way up from the root, but it can be chosen, since it has been listed without an
    // error.
    QVERIFY(!up->isEnabled());
    QVERIFY(picker.folderNames().contains(QStringLiteral("usr")));
    QVERIFY(!picker.folderNames().contains(QStringLiteral("etc/passwd")));
    QVERIFY(select->isEnabled());
    picker.navigateToDir(QStringLiteral("usr"));
    QTRY_COMPARE(picker.currentPath(), QStringLiteral("/usr"));
    QVERIFY(up->isEnabled());

    // A trailing "/" is not doubled.
    QCOMPARE(paths::join(QStringLiteral("/a/"), QStringLiteral("b")), QStringLiteral("/a/b"));
    QCOMPARE(paths::join(QStringLiteral("/a"), QStringLiteral("b")), QStringLiteral("/a/b"));

    // A folder that cannot be listed: the error, the previous path, no selecting.
    picker.navigateToDir(QStringLiteral("no-such-folder"));
    QTRY_VERIFY(picker.error());
    // The path stays at the last folder that could be listed, while selecting is off as long as
    // the error is shown. Choosing now would hand out /usr although the user had asked for another
    // folder.
    QCOMPARE(picker.currentPath(), QStringLiteral("/usr"));
    QVERIFY(!select->isEnabled());
    QVERIFY(child<QLabel>(&picker, "pickerError")->text().startsWith(QStringLiteral("Error: ")));
    // Up works from the kept path, /usr, and so leads to the root. A good listing clears the error
    // and enables selecting again, so a failure is no dead end.
    QTest::mouseClick(up, Qt::LeftButton);
    QTRY_COMPARE(picker.currentPath(), QStringLiteral("/"));
    QVERIFY(!picker.error());
    QVERIFY(select->isEnabled());
}

void TestFilePanes::pickerRemote()
{
    Rig rig;
    QVERIFY(!connectTab(rig, work(QStringLiteral("mixed"))).isEmpty());
    QWidget host;
    host.show();
    // Two levels, because there are three outcomes: the outer one is empty while the picker is
    // open, the inner one is empty after Cancel, and a path stands for a choice.
    std::optional<std::optional<QString>> result;
    // Everything the coroutine needs comes in as parameters and nothing is captured. Parameters
    // are kept in its frame, whereas the lambda itself is gone after this statement, and captures
    // would dangle as soon as the coroutine was resumed. out refers to result, which lives until
    // the test ends.
    [](QWidget *h, AppScope scope, QString start, std::optional<std::optional<QString>> &out) -> DetachedTask {
        out = co_await DirectoryPickerDialog::show(h, scope, QStringLiteral("srv"), start);
    }(&host, rig.scope, work(QStringLiteral("mixed/docs")), result);
    auto *picker = qobject_cast<DirectoryPickerDialog *>(openDialog(&host, "directoryPicker"));
    QVERIFY(picker);
    QTRY_VERIFY(!picker->isLoading());
    // A folder with only files (or nothing) is empty and selectable.
    QVERIFY(picker->folderNames().isEmpty());
    QVERIFY(child<QLabel>(picker, "pickerEmpty")->isVisible());
    QVERIFY(child<QPushButton>(picker, "selectFolderButton")->isEnabled());
    picker->navigateUp();
    QTRY_COMPARE(picker->currentPath(), work(QStringLiteral("mixed")));
    // Five files lie beside these two folders; the picker leaves them out, since a file is no
    // destination.
    QCOMPARE(picker->folderNames(), QStringList({QStringLiteral("docs"), QStringLiteral("photos")}));
    picker->navigateToDir(QStringLiteral("missing"));
    QTRY_VERIFY(picker->error());
    QCOMPARE(picker->currentPath(), work(QStringLiteral("mixed")));
    QVERIFY(!child<QPushButton>(picker, "selectFolderButton")->isEnabled());
    QTest::mouseClick(child<QPushButton>(picker, "cancelButton"), Qt::LeftButton);
    // The coroutine resumes through the event loop after the click, so the outer value is waited
    // for. The empty inner one then means that nothing was chosen.
    QTRY_VERIFY(result.has_value());
    QVERIFY(!result->has_value());
}

void TestFilePanes::screenshots()
{
    const QString out = qEnvironmentVariable("OLV_SCREENSHOT_DIR");
    // Without the variable there is nothing to do and the test passes.
    if (out.isEmpty()) return;
    QDir().mkpath(out);
    for (const bool dark : {true, false}) {
        ui::applyLook(dark);
        const QString look = dark ? QStringLiteral("dark") : QStringLiteral("light");
        Rig rig;
        const QString tab = connectTab(rig, work(QStringLiteral("mixed")));
        QVERIFY(!tab.isEmpty());
        {
            QWidget window;
            window.resize(900, 640);
            auto *layout = new QVBoxLayout(&window);
            layout->setContentsMargins(0, 0, 0, 0);
            auto *pane = new FileListWidget(rig.scope, &window);
            layout->addWidget(pane);
            window.show();
            QTRY_COMPARE(pane->model()->rowCount(), 7);
            // The paths need not exist, since nothing is pasted; they just bring up the Paste
            // button for the picture.
            rig.bloc->add(CopyLocalFilesEvent({QStringLiteral("/a"), QStringLiteral("/b")}, localId()));
            QTRY_VERIFY(child<QPushButton>(pane, "pasteButton")->isVisible());
            clickRow(pane->listView(), rowNamed(pane->model(), QStringLiteral("notes.md")));
            const int row = rowNamed(pane->model(), QStringLiteral("backup.zip"));
            const QRect r = pane->listView()->visualRect(pane->model()->index(row, 0));
            const QPoint at = pane->listView()->viewport()->mapToGlobal(r.center() + QPoint(40, 0));
            Q_EMIT pane->listView()->rowMenuRequested(row, at);
            QMenu *menu = nullptr;
            QTRY_VERIFY((menu = window.findChild<QMenu *>(QStringLiteral("entryMenu"))) && menu->isVisible());
            // grab() paints the window with its child widgets, but a menu is a window of its own
            // and would be missing. It is painted in by hand at its place on the screen, converted
            // to the window's coordinates.
            QImage shot = window.grab().toImage();
            QPainter p(&shot);
            p.drawPixmap(window.mapFromGlobal(menu->pos()), menu->grab());
            p.end();
            QVERIFY(shot.save(QDir(out).filePath(QStringLiteral("remote_%1.png").arg(look))));
            menu->close();
            // The menu must be gone before the dialogs are opened, or it could keep the mouse and
            // keyboard to itself.
            QTRY_VERIFY(!window.findChild<QMenu *>(QStringLiteral("entryMenu")));
            // The small dialogs over the pane, as a compositing desktop shows them.
            const SftpFileModel notes = pane->model()->entryAt(rowNamed(pane->model(), QStringLiteral("notes.md")));
            for (const char *name : {"renameDialog", "deleteDialog"}) {
                if (QByteArray(name) == "renameDialog") pane->promptRename(notes);
                else pane->confirmDelete(notes);
                QDialog *d = openDialog(pane, name);
                QVERIFY(d);
                QTest::qWait(50);
                QImage over = window.grab().toImage();
                QPainter dp(&over);
                // The dialog is a separate window as well and is painted over the picture in the
                // same way.
                dp.drawPixmap(window.mapFromGlobal(d->mapToGlobal(QPoint(0, 0))), d->grab());
                dp.end();
                QVERIFY(over.save(QDir(out).filePath(QStringLiteral("%1_%2.png").arg(QLatin1String(name), look))));
                d->reject();
                QTRY_VERIFY(!pane->findChild<QDialog *>(QString::fromLatin1(name)));
            }
            // The keyboard cursor: the selected row, outlined while the list has the keys.
            window.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&window));
            pane->listView()->setFocus(Qt::OtherFocusReason);
            QTest::keyClick(pane->listView(), Qt::Key_Down);
            QTest::qWait(50);
            QVERIFY(pane->listView()->hasFocus());
            QVERIFY(window.grab().save(QDir(out).filePath(QStringLiteral("remote_keys_%1.png").arg(look))));
            // Several rows selected with the keyboard.
            pressKeys(pane->listView(), {"Down", "Down", "Shift+Down", "Shift+Down"}, [] { QTest::qWait(20); });
            QVERIFY(window.grab().save(QDir(out).filePath(QStringLiteral("remote_multi_%1.png").arg(look))));
            // Sorted by size, largest first, and narrowed by a filter.
            pane->sortBy(int(PaneOrder::Column::size));
            pane->sortBy(int(PaneOrder::Column::size));
            QTest::keyClicks(pane->listView(), QStringLiteral("o"));
            QTest::qWait(50);
            QVERIFY(window.grab().save(
                QDir(out).filePath(QStringLiteral("remote_sorted_filtered_%1.png").arg(look))));
        }
        {
            // An error as the page shows it: extracting a damaged archive on the server.
            ExplorerPage page(rig.scope);
            page.resize(1000, 640);
            page.show();
            QVERIFY(QTest::qWaitForWindowExposed(&page));
            // backup.zip in this folder is a text of three letters, so the extraction has to fail
            // on the server, and the page has to show the reason given there.
            rig.bloc->add(ExtractArchiveEvent(tab, QStringLiteral("srv"), work(QStringLiteral("mixed/backup.zip")),
                                              work(QStringLiteral("mixed")), false));
            QTRY_VERIFY_WITH_TIMEOUT(ui::currentSnackBarText(&page).startsWith(QStringLiteral("Extraction failed: ")), 15000);
            QVERIFY2(ui::currentSnackBarText(&page).endsWith(QStringLiteral("unzip: the archive is damaged or not a zip file")),
                     qPrintable(ui::currentSnackBarText(&page)));
            QTest::qWait(400);
            QVERIFY(page.grab().save(QDir(out).filePath(QStringLiteral("extract_error_%1.png").arg(look))));
        }
        {
            QTemporaryDir dir;
            for (const char *f : {"build.log", "config.yaml", "notes.md", "photo.png", "report.pdf", "song.mp3",
                                  ".bashrc", "archive.zip"})
                test::writeFile(QDir(dir.path()).filePath(QString::fromUtf8(f)), QByteArray(1536, 'x'));
            QDir(dir.path()).mkpath(QStringLiteral("projects"));
            QDir(dir.path()).mkpath(QStringLiteral("music"));
            SftpFileModel f;
            f.name = QStringLiteral("x");
            f.path = QStringLiteral("/x");
            rig.bloc->add(CopyFilesEvent({f, f, f}, QStringLiteral("srv"), tab));
            LocalFileListWidget pane(rig.scope);
            pane.resize(900, 420);
            waitStarted(pane);
            pane.navigate(dir.path());
            QTRY_COMPARE(pane.currentFolder(), dir.path());
            QTRY_VERIFY(child<QPushButton>(&pane, "downloadButton")->isVisible());
            // Two ticks are set, so the picture has the Copy button beside the Download button,
            // and the keyboard shots below find a ticked row.
            clickRow(pane.listView(), rowNamed(pane.model(), QStringLiteral("notes.md")));
            clickRow(pane.listView(), rowNamed(pane.model(), QStringLiteral("photo.png")));
            QTest::qWait(50);
            QVERIFY(pane.grab().save(QDir(out).filePath(QStringLiteral("local_%1.png").arg(look))));
            // The keyboard cursor on a row left unchecked, then on a checked one.
            pane.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&pane));
            pane.listView()->setFocus(Qt::OtherFocusReason);
            // End stands on song.mp3, which is not ticked. From there two steps up pass report.pdf
            // and reach photo.png, which is, so the second picture shows cursor and tick on one
            // row.
            const std::pair<QStringList, const char *> shots[] = {{{"End"}, "keys"}, {{"Up", "Up"}, "keys_checked"}};
            for (const auto &[keys, name] : shots) {
                pressKeys(pane.listView(), keys, [] { QTest::qWait(50); });
                QVERIFY(pane.listView()->hasFocus());
                QVERIFY(pane.grab().save(
                    QDir(out).filePath(QStringLiteral("local_%1_%2.png").arg(QLatin1String(name), look))));
            }
        }
        {
            DirectoryPickerDialog picker(rig.scope, QStringLiteral("srv"), work(QStringLiteral("mixed")),
                                         DirectoryPickerDialog::Mode::remote);
            picker.QDialog::show();
            QTRY_VERIFY(!picker.isLoading());
            // The picture shows the work folder itself, one level up, because it holds more
            // folders than mixed does.
            picker.navigateUp();
            QTRY_VERIFY(!picker.isLoading());
            QCOMPARE(picker.currentPath(), work());
            QTest::qWait(50);
            QVERIFY(picker.grab().save(QDir(out).filePath(QStringLiteral("picker_%1.png").arg(look))));
        }
    }
    // The loop ends on the light look; the dark one is what the program started with.
    ui::applyLook(true);
}

// QTEST_MAIN creates the application and runs the slots. The moc file has to be included after it
// in this source, since the class with Q_OBJECT is defined here and not in a header.
QTEST_MAIN(TestFilePanes)
#include "tst_file_panes.moc"
