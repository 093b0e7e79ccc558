// The file preview page, the transfer panel and the backup and restore
// dialog, on real files, with the real controllers over in-memory platform
// services.
#include "core/errors.h"
#include "core/platform_access.h"
#include "core/services/background_transfer_service.h"
#include "core/services/storage_service.h"
#include "core/ssh/sftp_service.h"
#include "core/ssh/ssh_client_service.h"
#include "features/common/widgets/backup_restore_dialog.h"
#include "features/explorer/bloc/explorer_bloc.h"
#include "features/explorer/widgets/file_preview_widget.h"
#include "features/transfer/models/transfer_list_model.h"
#include "features/transfer/transfer_bloc.h"
#include "features/transfer/widgets/conflict_dialog.h"
#include "features/transfer/widgets/transfer_manager_widget.h"
#include "support/explorer_rig.h"
#include "support/fake_platform.h"
#include "support/local_files.h"
#include "ui/snack_bar.h"
#include "ui/theme.h"

#include <QAccessible>
#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QJsonObject>
#include <QListView>
#include <QSignalSpy>
#include <QUuid>

#include <coroutine>
#include <map>
#include <signal.h>
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMediaPlayer>
#include <QPainter>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace olv;

// These let the three types travel as columns of the data tables below: addColumn() and QFETCH
// carry values through the meta-type system. The macro has to stand at global scope, outside any
// namespace, so it comes before the anonymous one.
Q_DECLARE_METATYPE(olv::TransferTask)
Q_DECLARE_METATYPE(olv::ConflictQuestion)
Q_DECLARE_METATYPE(olv::ConflictChoice)

namespace {

// Where the screenshots go: build-test/screenshots.
QString screenshotDir()
{
    const QString dir = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../screenshots"));
    // The directory has to exist before the next line, because canonicalPath() returns an empty
    // string for a path that is not there.
    QDir().mkpath(dir);
    return QDir(dir).canonicalPath();
}

// Makes a small media file with GStreamer's command-line tool.
bool makeMedia(const QString &pipeline, const QString &target)
{
    // A missing tool gives false rather than a failed check, so that each test can decide for
    // itself: the media tests fail on it, the screenshots just leave the audio picture out.
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0"));
    if (tool.isEmpty()) return false;
    QProcess p;
    // The pipeline goes to the tool without a shell. splitCommand() cuts the text at its spaces,
    // so each "!" becomes an argument of its own, as the tool expects, and needs no quoting.
    p.start(tool, QStringList{QStringLiteral("-q")}
                      + QProcess::splitCommand(pipeline + QStringLiteral(" ! filesink location=") + target));
    // Four things must hold: the tool ends within a minute, does not crash, reports success and
    // leaves a file that is not empty. The last one catches a pipeline that ended cleanly but
    // wrote nothing.
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0
        && QFileInfo(target).size() > 0;
}

// Writes a document of two pages; the second one is there because previewKindsByExtension expects
// to hear "page 1 of 2". All positions are fractions of the writer's width and height, so they
// hold at any resolution. The painter is declared after the writer and so is destroyed first,
// which ends the painting while the writer still exists.
void writePdf(const QString &path)
{
    QPdfWriter writer(path);
    writer.setTitle(QStringLiteral("Preview test"));
    QPainter p(&writer);
    QFont f = p.font();
    f.setPointSize(28);
    p.setFont(f);
    p.drawText(QRect(0, 0, writer.width(), writer.height() / 4), Qt::AlignCenter,
               QStringLiteral("Quarterly report"));
    p.drawRect(QRect(writer.width() / 8, writer.height() / 3, writer.width() * 3 / 4, writer.height() / 3));
    writer.newPage();
    p.drawText(QRect(0, 0, writer.width(), writer.height() / 4), Qt::AlignCenter, QStringLiteral("Page two"));
}

void writeImage(const QString &path)
{
    // The size is part of a check: previewKindsByExtension expects "320 × 200 pixels" in the
    // picture's accessible name.
    QImage image(320, 200, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 320, 200);
    g.setColorAt(0, QColor(0x7C3AED));
    g.setColorAt(1, QColor(0x22C55E));
    p.fillRect(image.rect(), g);
    p.setPen(Qt::white);
    p.drawEllipse(QPoint(160, 100), 60, 60);
    p.end();
    // In a helper a failed QVERIFY records the failure and returns from the helper alone, so
    // initTestCase would still run on after it.
    QVERIFY(image.save(path, "JPG"));
}

// The page in a window of its own, as the panes open it.
struct PreviewHost {
    // The window gets its size and is shown first, so the page opens over a window with its final
    // geometry; a test compares the two rectangles. The page is then found as a child of the
    // window, since showFilePreview() is not asked for it.
    explicit PreviewHost(const QString &path, const QString &name)
    {
        window.resize(900, 600);
        window.show();
        showFilePreview(&window, path, name);
        page = window.findChild<FilePreviewWidget *>();
    }
    QWidget window;
    // Turns null when the page is deleted, which is how the tests see that closing has taken it
    // away.
    QPointer<FilePreviewWidget> page;
};

// Holds an executor until the test lets it end, well or badly.
struct Gate {
    // The executor suspended on this gate, or null. There is room for one, so two coroutines must
    // not wait on the same gate at a time.
    std::coroutine_handle<> waiter;
    bool open = false;
    QString error; // empty: success

    struct Awaiter {
        Gate *gate;
        // An open gate does not suspend at all, so a test may release it before the executor gets
        // here.
        bool await_ready() const noexcept { return gate->open; }
        void await_suspend(std::coroutine_handle<> h) { gate->waiter = h; }
        void await_resume() const noexcept {}
    };
    Awaiter wait() { return Awaiter{this}; }
    // Opens the gate and, with a text, makes the executor fail with it. The waiter is taken out of
    // the field first, so a second call finds nothing to resume. The resume itself goes through
    // the event loop: the executor never runs inside release(), and a test sees its result only
    // after events have been processed.
    void release(const QString &failure = {})
    {
        open = true;
        error = failure;
        if (auto h = std::exchange(waiter, {})) QTimer::singleShot(0, [h]() { h.resume(); });
    }
};

// The real transfer controller with executors that wait on gates, and the
// panel over it in a window of its own.
struct PanelRig {
    // Platform, notifier and controller are built in the order in which they are declared, since
    // each takes the address of the one before.
    PanelRig() : notifier(&platform.notifications), bloc(nullptr, &notifier)
    {
        // Each task looks up its gate by source path and waits there. The error is read after the
        // wait, because release() sets it at that moment; throwing it is what makes the controller
        // see a failed copy, and its text ends up in the row, as "disk full" does in
        // panelRetryAndUnknownError.
        bloc.setExecutor([this](TransferTask t) -> QCoro::Task<void> {
            Gate &g = gate(t.sourcePath);
            co_await g.wait();
            if (!g.error.isEmpty()) throw GeneralException(g.error);
        });
        scope.registry = &platform.registry;
        scope.transfers = &bloc;
        window.resize(900, 300);
        auto *col = new QVBoxLayout(&window);
        col->setContentsMargins(0, 0, 0, 0);
        // The stretch takes the spare height above the panel, so the panel sits at the bottom and
        // can change its own height when it collapses.
        col->addStretch(1);
        panel = new TransferManagerWidget(scope, &window);
        col->addWidget(panel);
        window.show();
    }
    ~PanelRig()
    {
        // Executors still suspended hold references to the gates, so they are let go while gates
        // and controller are alive, and the short wait gives the event loop time to resume them.
        // Because release() defers the resume, no executor can call gate() and add to the map
        // while this loop walks it.
        for (auto &[path, g] : gates) g->release();
        QTest::qWait(20);
    }
    // Makes the gate when it is first asked for, by the test or by the executor, whichever comes
    // first, so both get the same one. The map holds pointers, so a reference stays valid while
    // other gates are added.
    Gate &gate(const QString &path)
    {
        auto &g = gates[path];
        if (!g) g = std::make_unique<Gate>();
        return *g;
    }
    // Queues a download through the controller, as the panes would. The destination keeps the part
    // from the last slash on: "/srv/big.iso" becomes "/home/me/Downloads/big.iso". The source
    // therefore has to contain a slash.
    void add(const QString &source)
    {
        AddTransferTaskEvent e;
        e.sourcePath = source;
        e.destinationPath = QStringLiteral("/home/me/Downloads") + source.mid(source.lastIndexOf('/'));
        e.sourceServerId = QStringLiteral("s1");
        e.targetServerId = QStringLiteral("__local__");
        e.sourceTabId = QStringLiteral("tab1");
        e.targetTabId = QStringLiteral("__local__");
        e.type = TransferType::sftpToLocal;
        bloc.add(std::move(e));
    }
    TransferListModel *model() const { return panel->model(); }
    // An invalid index reads as an empty string, so QTRY_COMPARE can poll for a row that has not
    // been added yet.
    QString shown(int row, int role) const { return model()->index(row).data(role).toString(); }
    template <typename W>
    W *find(const char *name) const { return panel->findChild<W *>(QString::fromLatin1(name)); }
    // Takes a rectangle in the viewport's coordinates, as the panel gives them for its row
    // buttons. The buttons are areas of a row and not widgets, so the click goes to the viewport.
    void click(QRect r) { QTest::mouseClick(panel->listView()->viewport(), Qt::LeftButton, {}, r.center()); }

    // The order of these fields matters. They are destroyed from the last to the first, so the
    // window goes with its panel before the controller, and the controller before the notifier and
    // the platform that it reaches through pointers.
    test::FakePlatform platform;
    BackgroundTransferService notifier;
    TransferBloc bloc;
    AppScope scope;
    std::map<QString, std::unique_ptr<Gate>> gates;
    QWidget window;
    // Owned by the window through the parent link.
    TransferManagerWidget *panel = nullptr;
};

TransferTask makeTask(const QString &name, TransferStatus status, double progress = 0,
                      std::optional<QString> error = std::nullopt)
{
    // Each call gives a fresh id, so two tasks with the same name still count as different ones to
    // the model. The byte count is just made to agree with the progress on a scale of 1000, so 0.5
    // gives 500; the total keeps its default.
    TransferTask t;
    t.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    t.sourcePath = QStringLiteral("/srv/data/") + name;
    t.destinationPath = QStringLiteral("/home/me/Downloads/") + name;
    t.sourceServerId = QStringLiteral("s1");
    t.targetServerId = QStringLiteral("__local__");
    t.type = TransferType::sftpToLocal;
    t.status = status;
    t.progress = progress;
    t.transferredBytes = qint64(progress * 1000);
    t.errorMessage = error;
    return t;
}

// A running task with its bytes, speed and, for a folder, its files.
TransferTask runningTask(const QString &name, qint64 total, double progress, double speed, qint64 fileIndex = 0,
                         qint64 fileCount = 0, const QString &note = {})
{
    // Starts from makeTask() and then replaces its made-up byte count with one taken from the real
    // total: 812 MB at 0.125 gives 101.5 MB. A file count above zero is what turns the task into a
    // folder.
    TransferTask t = makeTask(name, TransferStatus::running, progress);
    t.totalBytes = total;
    t.transferredBytes = qint64(double(total) * progress);
    t.bytesPerSecond = speed;
    t.fileIndex = fileIndex;
    t.fileCount = fileCount;
    t.isDirectory = fileCount > 0;
    t.note = note;
    return t;
}

// Tasks in every state, for the pictures and the header.
QList<TransferTask> mixedTasks()
{
    // The positions in this list are used elsewhere: panelRowMargins_data picks 0, 1, 2 and 4 as
    // done, failed, running and waiting, and panelScreenshots picks 2, 7, 3, 1 and 4. Add new
    // tasks at the end, or change those numbers too.
    return {makeTask(QStringLiteral("backup-2026-12-01.tar.gz"), TransferStatus::success, 1.0),
            makeTask(QStringLiteral("photos"), TransferStatus::failed, 0.41,
                     QStringLiteral("SFTP error: Permission denied (/srv/data/photos/raw/IMG_0042.CR3)")),
            runningTask(QStringLiteral("access.log"), qint64(1.4 * 1073741824), 0.675, 48.2 * 1048576),
            runningTask(QStringLiteral("database-dump.sql"), 812 * 1048576, 0.125, 0, 0, 0,
                        QStringLiteral("Reconnecting (1/3)…")),
            makeTask(QStringLiteral("report.pdf"), TransferStatus::waiting),
            makeTask(QStringLiteral("node_modules.zip"), TransferStatus::waiting),
            makeTask(QStringLiteral("video.mp4"), TransferStatus::waiting),
            runningTask(QStringLiteral("site-assets"), 96 * 1048576, 0.31, 6.4 * 1048576, 12, 340)};
}

// The explorer controller and its services over the in-memory platform, and
// a window to open the dialog in.
struct BackupRig : test::ExplorerRig {
    BackupRig()
    {
        window.resize(900, 600);
        window.show();
    }
    // show() is a coroutine that completes when the dialog has gone. Its task is dropped here,
    // because the tests follow the dialog itself; the dialog is already a child of the window when
    // the call returns, so it can be looked up at once.
    BackupRestoreDialog *open(bool restore)
    {
        BackupRestoreDialog::show(&window, scope, restore);
        return window.findChild<BackupRestoreDialog *>();
    }
    // Clicks the main button and waits until its action has ended.
    void act(BackupRestoreDialog *dialog)
    {
        // The spy must exist before the click, or an action that ends within the click would go
        // unseen and the wait would run into its 10 seconds. A failure here returns from act()
        // only, so the calling test goes on with its next line.
        QSignalSpy done(dialog, &BackupRestoreDialog::actionDone);
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("backupAction")), Qt::LeftButton);
        // The action may end within the click when nothing in it has to wait.
        if (done.isEmpty()) QVERIFY(done.wait(10000));
    }
    // Full path of a file in the platform's application support directory. Tests write stored
    // bookmarks, settings and connections there directly, without going through the controller.
    QString support(const QString &name) const { return QDir(platform.folders.applicationSupportDir()).filePath(name); }

    QWidget window;
};

} // namespace

// Qt Test runs initTestCase() first and then the slots in the order of their declaration; a slot
// ending in _data fills the table for the slot of the same name, which then runs once per row. The
// tests share the files in m_dir and the global look, so a test that switches to light has to
// switch back to dark at its end.
class PreviewPanelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    // Preview
    void previewKindsByExtension_data();
    void previewKindsByExtension();
    void previewShowsTextSelectableInMonospace();
    void previewRefusesBadText_data();
    void previewRefusesBadText();
    void previewTextOverTheLimitIsNotRead();
    void previewClosesBeforeTextArrives();
    void previewClosingWhileVideoInitialises();
    void previewScreenshots();

    // Transfer panel
    void panelWithNoTasks();
    void panelHeaderChips_data();
    void panelHeaderChips();
    void panelCancelledTaskStaysFailed();
    void panelRetryAndUnknownError();
    void panelCollapsedHeaderStillWorks();
    void panelClearDoneDisappears();
    void panelProgressChangesOneRow();
    void panelRowMargins_data();
    void panelRowMargins();
    void panelModelFollowsListChanges_data();
    void panelModelFollowsListChanges();
    void panelRunningRowsTellBytesSpeedAndTimeLeft_data();
    void panelRunningRowsTellBytesSpeedAndTimeLeft();
    void panelNewRowsScrollIntoView();
    void panelRowMenuOffersResume_data();
    void panelRowMenuOffersResume();
    void conflictDialogOffersWhatFits_data();
    void conflictDialogOffersWhatFits();
    void conflictDialogAnswers_data();
    void conflictDialogAnswers();
    void panelScreenshots();

    // Backup and restore
    void backupCancelledChooserKeepsDialogOpen_data();
    void backupCancelledChooserKeepsDialogOpen();
    void backupWritesTheFile();
    void backupFailedWriteKeepsPreviousFile();
    void restoreRefusesBadFiles_data();
    void restoreRefusesBadFiles();
    void restoreReloadsTheSidebarAtOnce();
    void backupClosesOnOutsideClickAndEscape();
    void backupScreenshots();

private:
    // Holds the sample files that initTestCase() makes and those the tests add; it is removed
    // together with the test object.
    QTemporaryDir m_dir;
    // True when both media files were made. Tests that cannot do without them fail with a hint,
    // instead of passing without having checked anything.
    bool m_haveMedia = false;
    QString path(const QString &name) const { return m_dir.filePath(name); }
};

void PreviewPanelTest::initTestCase()
{
    // The offscreen platform says so whenever a fixed height reaches the window.
    static const QtMessageHandler previous = qInstallMessageHandler(nullptr);
    // A message handler is a plain function pointer, so the lambda cannot capture anything; the
    // former handler is kept in a static for that reason. It was fetched beforehand by installing
    // null, which returns the handler in place. Everything but the one known message is passed on
    // to it.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &message) {
        if (message.contains(QLatin1String("does not support propagateSizeHints"))) return;
        previous(type, context, message);
    });
    QVERIFY(m_dir.isValid());
    // Dark is the look the tests start from and return to.
    ui::applyLook(true);
    test::writeFile(path(QStringLiteral("README")), "plain words, no extension\n");
    test::writeFile(path(QStringLiteral("notes.md")), "# Notes\n\n- first\n- second ✓\n");
    writeImage(path(QStringLiteral("PHOTO.JPG")));
    writePdf(path(QStringLiteral("a.pdf")));
    // num-buffers makes the endless test sources stop, so the tool ends by itself: 30 frames at 15
    // per second give a video of two seconds. If the audio file fails, the && skips the video, and
    // the flag is false either way.
    m_haveMedia = makeMedia(QStringLiteral("audiotestsrc num-buffers=40 ! audioconvert ! lamemp3enc ! id3v2mux"),
                            path(QStringLiteral("b.mp3")))
        && makeMedia(QStringLiteral("videotestsrc num-buffers=30 ! video/x-raw,width=160,height=90,framerate=15/1"
                                    " ! vp8enc ! matroskamux"),
                     path(QStringLiteral("c.mkv")));
}

void PreviewPanelTest::previewKindsByExtension_data()
{
    QTest::addColumn<QString>("name");
    // Kinds travel as plain integers, which QCOMPARE can print when they differ.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("shown"); // objectName of what the body shows

    using K = FilePreviewWidget::Kind;
    QTest::newRow("no dot") << "README" << int(K::other) << "previewMessage";
    // The upper-case extension shows that the case of the name does not matter, and README that a
    // name with no dot falls to the unsupported kind rather than to text.
    QTest::newRow("upper-case image") << "PHOTO.JPG" << int(K::image) << "previewImage";
    QTest::newRow("markdown") << "notes.md" << int(K::text) << "previewText";
    QTest::newRow("pdf") << "a.pdf" << int(K::pdf) << "previewPdf";
    QTest::newRow("mp3") << "b.mp3" << int(K::audio) << "previewAudioPage";
    QTest::newRow("mkv") << "c.mkv" << int(K::video) << "previewVideoPage";
}

void PreviewPanelTest::previewKindsByExtension()
{
    QFETCH(QString, name);
    QFETCH(int, kind);
    QFETCH(QString, shown);
    const bool media = kind == int(FilePreviewWidget::Kind::audio) || kind == int(FilePreviewWidget::Kind::video);
    // Fails rather than skips, so a machine without the tool cannot report the media rows as
    // passed.
    if (media && !m_haveMedia) QFAIL("gst-launch-1.0 could not make the media files: run scripts/deps");

    // kindOf() is static and is checked before a page exists, so a wrong kind shows up here and
    // not as a timeout further down.
    QCOMPARE(int(FilePreviewWidget::kindOf(path(name))), kind);
    PreviewHost host(path(name), name);
    QVERIFY(host.page);
    QCOMPARE(host.page->geometry(), host.window.rect());
    QCOMPARE(host.page->findChild<QLabel *>(QStringLiteral("previewTitle"))->text(), name);
    QTRY_VERIFY_WITH_TIMEOUT(host.page->isReady(), 15000);
    // A page that ended in an error counts as ready too, as the tests of refused text show, so the
    // error text has to be checked separately.
    QVERIFY2(host.page->errorText().isEmpty(), qPrintable(host.page->errorText()));
    QTRY_COMPARE_WITH_TIMEOUT(host.page->findChild<QStackedWidget *>(QStringLiteral("previewBody"))
                                  ->currentWidget()->objectName(),
                              shown, 15000);
    // What a screen reader hears of the picture and of the document.
    if (kind == int(FilePreviewWidget::Kind::image))
        QCOMPARE(host.page->findChild<QWidget *>(QStringLiteral("previewImage"))->accessibleName(),
                 QStringLiteral("PHOTO.JPG, 320 × 200 pixels"));
    if (kind == int(FilePreviewWidget::Kind::pdf))
        QCOMPARE(host.page->findChild<QWidget *>(QStringLiteral("previewPdf"))->accessibleName(),
                 QStringLiteral("a.pdf, page 1 of 2"));
    if (kind == int(FilePreviewWidget::Kind::other))
        QCOMPARE(host.page->findChild<QLabel *>(QStringLiteral("previewMessage"))->text(),
                 QStringLiteral("Preview not supported for this file type"));
    if (media) {
        // Playback starts at once; audio gets the 16:9 box, video its own shape.
        QVERIFY(host.page->mediaPlayer());
        QTRY_COMPARE_WITH_TIMEOUT(host.page->mediaPlayer()->playbackState(), QMediaPlayer::PlayingState, 10000);
        // Both sides come to about 1.78. For the video the figure follows from the 160 × 90 frame
        // size given to the pipeline in initTestCase().
        QCOMPARE(host.page->aspectRatio(), kind == int(FilePreviewWidget::Kind::audio) ? 16.0 / 9.0 : 160.0 / 90.0);
        QVERIFY(host.page->findChild<QWidget *>(QStringLiteral("previewPosition")));
        // The comparison runs both ways: the full-screen button has to be there for video and has
        // to be missing for audio.
        QCOMPARE(host.page->findChild<QWidget *>(QStringLiteral("previewFullScreen")) != nullptr,
                 kind == int(FilePreviewWidget::Kind::video));
        if (kind == int(FilePreviewWidget::Kind::audio))
            QCOMPARE(host.page->findChild<QLabel *>(QStringLiteral("previewAudioName"))->text(), name);
    }

    // The close button takes the page away; the file stays.
    auto *close = host.page->findChild<QToolButton *>(QStringLiteral("previewClose"));
    QCOMPARE(close->accessibleName(), QStringLiteral("Close"));
    QTest::mouseClick(close, Qt::LeftButton);
    QTRY_VERIFY(!host.page);
    QVERIFY(QFile::exists(path(name)));
}

void PreviewPanelTest::previewShowsTextSelectableInMonospace()
{
    PreviewHost host(path(QStringLiteral("notes.md")), QStringLiteral("notes.md"));
    QTRY_VERIFY(host.page->isReady());
    auto *text = host.page->findChild<QPlainTextEdit *>(QStringLiteral("previewText"));
    QVERIFY(text);
    QCOMPARE(text->toPlainText(), QStringLiteral("# Notes\n\n- first\n- second ✓\n"));
    QVERIFY(text->isReadOnly());
    // Read-only text could still refuse the mouse; copying from the preview needs this flag as
    // well.
    QVERIFY(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    // QFontInfo describes the font that is really used after matching, whereas QFont would only
    // repeat what was asked for.
    QVERIFY(QFontInfo(text->font()).fixedPitch());
}

void PreviewPanelTest::previewRefusesBadText_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected"); // the error view's text starts so

    // The ten characters of "ok so far " take offsets 0 to 9, so the stray byte sits at 10. It can
    // only continue a sequence, and none has begun. The length of 16 is given explicitly.
    QTest::newRow("stray continuation byte") << "bad.txt" << QByteArray("ok so far \x80 then", 16)
                                             << "Error: Failed to load text: Invalid UTF-8 byte (at offset 10)";
    // 0xE2 opens a sequence of three bytes and the file ends after two. The offset reported is
    // that of the opening byte, 3, and not the end of the file.
    QTest::newRow("cut sequence at the end") << "cut.log" << QByteArray("abc\xE2\x82")
                                             << "Error: Failed to load text: Invalid UTF-8 byte (at offset 3)";
    // These two bytes would decode to 0x2F, a slash, which fits in one byte. UTF-8 forbids such
    // longer forms, so a decoder must reject them and not accept them as the character.
    QTest::newRow("overlong slash") << "over.json" << QByteArray("\xC0\xAF")
                                    << "Error: Failed to load text: Invalid UTF-8 byte (at offset 0)";
    // The three bytes have the right shape but stand for U+D800, a surrogate, which is not allowed
    // in UTF-8.
    QTest::newRow("surrogate") << "sur.csv" << QByteArray("\xED\xA0\x80")
                               << "Error: Failed to load text: Invalid UTF-8 byte (at offset 0)";
    // Empty bytes tell the test not to write the file at all, so the page is given a path with
    // nothing behind it.
    QTest::newRow("missing file") << "gone.txt" << QByteArray()
                                  << "Error: Failed to load text: Cannot open file";
}

void PreviewPanelTest::previewRefusesBadText()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    if (!bytes.isEmpty()) test::writeFile(path(name), bytes);
    PreviewHost host(path(name), name);
    QTRY_VERIFY(host.page->isReady());
    // No text view may exist at all: the readable part before a bad byte must not be shown as if
    // it were the file.
    QVERIFY(!host.page->findChild<QPlainTextEdit *>());
    auto *error = host.page->findChild<QLabel *>(QStringLiteral("previewErrorText"));
    QVERIFY(error && error->isVisible());
    // Only the beginning is compared, which leaves room for further details after it.
    QVERIFY2(error->text().startsWith(expected), qPrintable(error->text()));
}

void PreviewPanelTest::previewTextOverTheLimitIsNotRead()
{
    // A sparse 4 GiB file: reading it whole would take seconds and gigabytes.
    const QString name = QStringLiteral("huge.txt");
    {
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Four gigabytes need a 64-bit shift; in a plain int this would overflow. The block around
        // it closes the file before the page opens it.
        QVERIFY(f.resize(qint64(4) << 30));
    }
    PreviewHost host(path(name), name);
    QTRY_VERIFY(host.page->isReady());
    QVERIFY(!host.page->findChild<QPlainTextEdit *>());
    // 4 GiB divided by 1 MiB gives the 4096.0 in the message, and the limit is 16.0 MiB. The exact
    // text shows that the size was compared before any content was loaded.
    QCOMPARE(host.page->findChild<QLabel *>(QStringLiteral("previewErrorText"))->text(),
             QStringLiteral("Error: Failed to load text: The file is 4096.0 MiB; text files above 16.0 MiB are "
                            "not previewed"));
    QFile::remove(path(name));
}

void PreviewPanelTest::previewClosesBeforeTextArrives()
{
    // A closed page gets nothing drawn when the worker finishes.
    test::writeFile(path(QStringLiteral("big.log")), QByteArray(8 * 1024 * 1024, 'x'));
    // Eight megabytes stay below the 16 MiB limit, so the page really does load the file and does
    // not stop at the size check.
    PreviewHost host(path(QStringLiteral("big.log")), QStringLiteral("big.log"));
    host.page->close();
    QTRY_VERIFY(!host.page);
    // Nothing is compared after this. The wait gives the worker time to finish and deliver to a
    // page that is gone, which would crash here if the result were still drawn.
    QTest::qWait(300);
}

void PreviewPanelTest::previewClosingWhileVideoInitialises()
{
    if (!m_haveMedia) QFAIL("gst-launch-1.0 could not make the media files: run scripts/deps");
    for (int i = 0; i < 3; ++i) {
        PreviewHost host(path(QStringLiteral("c.mkv")), QStringLiteral("c.mkv"));
        // Proves that the close below comes in the middle of the start-up; with a page that is
        // already ready the test would not exercise the case it is for.
        QVERIFY(!host.page->isReady());
        host.page->close();
        QTRY_VERIFY(!host.page);
    }
    // Leaves time for late signals from the three players to arrive while the test is still
    // running.
    QTest::qWait(500);
}

void PreviewPanelTest::previewScreenshots()
{
    const QString out = screenshotDir();
    test::writeFile(path(QStringLiteral("main.cpp")),
                    "#include <cstdio>\n\n// Prints a greeting.\nint main()\n{\n    std::puts(\"hello\");\n"
                    "    return 0;\n}\n");
    for (bool dark : {true, false}) {
        ui::applyLook(dark);
        const QString look = dark ? QStringLiteral("dark") : QStringLiteral("light");
        QStringList names{QStringLiteral("main.cpp"), QStringLiteral("PHOTO.JPG"), QStringLiteral("a.pdf")};
        // Missing media only costs a picture here, where the media tests fail.
        if (m_haveMedia) names << QStringLiteral("b.mp3");
        for (const QString &name : names) {
            PreviewHost host(path(name), name);
            QTRY_VERIFY_WITH_TIMEOUT(host.page->isReady(), 15000);
            QTest::qWait(300);
            // The picture is named after the extension in lower case and the look, so PHOTO.JPG in
            // the dark look gives preview_jpg_dark.png. Two sample files with the same extension
            // would overwrite each other.
            const QString file = QStringLiteral("%1/preview_%2_%3.png").arg(out, QFileInfo(name).suffix().toLower(), look);
            QVERIFY(host.window.grab().save(file));
        }
    }
    ui::applyLook(true);
}

// ------------------------------------------------------------ transfer panel

void PreviewPanelTest::panelWithNoTasks()
{
    // With nothing queued the counters are hidden rather than shown as zero. isVisible() is also
    // false for a child of a window that was never shown, so these checks mean something only
    // because the rig shows its window.
    PanelRig rig;
    QCOMPARE(rig.find<QLabel>("transferTitle")->text(), QStringLiteral("Transfers  (0 total)"));
    QVERIFY(!rig.find<QWidget>("transferRunningChip")->isVisible());
    QVERIFY(!rig.find<QWidget>("transferWaitingChip")->isVisible());
    QVERIFY(!rig.find<QToolButton>("transferClearDone")->isVisible());
    auto *empty = rig.find<QLabel>("transferEmpty");
    QVERIFY(empty->isVisible());
    QCOMPARE(empty->text(), QStringLiteral("No transfers"));
    QCOMPARE(rig.panel->height(), TransferManagerWidget::kExpandedHeight);
    auto *permission = rig.find<QToolButton>("transferBgPermission");
    QCOMPARE(permission->text(), QStringLiteral("Bg Permission"));
    QCOMPARE(permission->toolTip(), QStringLiteral("Grant background & notification permission"));
    QCOMPARE(permission->accessibleName(), QStringLiteral("Bg Permission"));
}

void PreviewPanelTest::panelHeaderChips_data()
{
    QTest::addColumn<int>("running");
    QTest::addColumn<int>("waiting");
    QTest::addColumn<int>("finished");
    QTest::newRow("two running, three waiting") << 2 << 3 << 0;
    QTest::newRow("running only") << 1 << 0 << 0;
    QTest::newRow("waiting and done") << 0 << 4 << 2;
    QTest::newRow("done only") << 0 << 0 << 1;
}

void PreviewPanelTest::panelHeaderChips()
{
    QFETCH(int, running);
    QFETCH(int, waiting);
    QFETCH(int, finished);
    // The state goes straight to the panel through applyState(), without passing the controller.
    // That gives any mix of states at once, with no gates and no waiting for the queue.
    PanelRig rig;
    TransferState state;
    for (int i = 0; i < running; ++i) state.tasks << makeTask(QStringLiteral("r%1").arg(i), TransferStatus::running, 0.5);
    for (int i = 0; i < waiting; ++i) state.tasks << makeTask(QStringLiteral("w%1").arg(i), TransferStatus::waiting);
    // The finished rows alternate, so with two of them f0 is done and f1 has failed. Both kinds
    // have to bring up the button that clears them.
    for (int i = 0; i < finished; ++i)
        state.tasks << makeTask(QStringLiteral("f%1").arg(i), i % 2 ? TransferStatus::failed : TransferStatus::success);
    rig.panel->applyState(state);

    QCOMPARE(rig.find<QLabel>("transferTitle")->text(),
             QStringLiteral("Transfers  (%1 total)").arg(running + waiting + finished));
    auto *runningChip = rig.find<QWidget>("transferRunningChip");
    auto *waitingChip = rig.find<QWidget>("transferWaitingChip");
    QCOMPARE(runningChip->isVisible(), running > 0);
    QCOMPARE(waitingChip->isVisible(), waiting > 0);
    if (running) QCOMPARE(rig.find<QLabel>("transferRunningChip")->text(), QStringLiteral("%1 running").arg(running));
    if (waiting) QCOMPARE(rig.find<QLabel>("transferWaitingChip")->text(), QStringLiteral("%1 waiting").arg(waiting));
    QCOMPARE(rig.model()->runningCount(), running);
    QCOMPARE(rig.model()->waitingCount(), waiting);
    QCOMPARE(rig.find<QToolButton>("transferClearDone")->isVisible(), finished > 0);
    QCOMPARE(rig.panel->findChild<QListView *>(QStringLiteral("transferList"))->isVisible(), true);
}

void PreviewPanelTest::panelCancelledTaskStaysFailed()
{
    // The executor stays on its gate throughout the cancelling, so the row turns to Failed because
    // of the click and not because the copy has ended.
    PanelRig rig;
    rig.add(QStringLiteral("/srv/big.iso"));
    QTRY_COMPARE(rig.shown(0, TransferListModel::StatusLabelRole), QStringLiteral("Running"));
    // An empty rectangle means that the row does not offer the button. A running row offers Cancel
    // and no Retry, and after the cancelling it is the other way round.
    QVERIFY(rig.panel->retryButtonRect(0).isEmpty());
    QVERIFY(!rig.panel->cancelButtonRect(0).isEmpty());

    rig.click(rig.panel->cancelButtonRect(0));
    QTRY_COMPARE(rig.shown(0, TransferListModel::StatusLabelRole), QStringLiteral("Failed"));
    QCOMPARE(rig.shown(0, TransferListModel::ErrorRole), QStringLiteral("Cancelled by user"));
    // A screen reader hears the reason with the status, as the row paints it.
    {
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(rig.panel->listView());
        QVERIFY(list && list->childCount() > 0);
        QCOMPARE(list->child(0)->text(QAccessible::Name), QStringLiteral("big.iso, Failed, Cancelled by user"));
    }
    QVERIFY(!rig.panel->retryButtonRect(0).isEmpty());
    QVERIFY(rig.panel->cancelButtonRect(0).isEmpty());
    QVERIFY(rig.find<QToolButton>("transferClearDone")->isVisible());

    // Whatever its copy does afterwards, the row stays cancelled with Retry.
    rig.gate(QStringLiteral("/srv/big.iso")).release();
    // release() resumes the executor through the event loop, so this wait lets the copy end
    // successfully and lets any change of status reach the row before it is checked again.
    QTest::qWait(50);
    QCOMPARE(rig.shown(0, TransferListModel::StatusLabelRole), QStringLiteral("Failed"));
    QCOMPARE(rig.shown(0, TransferListModel::ErrorRole), QStringLiteral("Cancelled by user"));
    QVERIFY(!rig.panel->retryButtonRect(0).isEmpty());
}

void PreviewPanelTest::panelRetryAndUnknownError()
{
    PanelRig rig;
    rig.add(QStringLiteral("/srv/a.bin"));
    rig.add(QStringLiteral("/srv/b.bin"));
    QTRY_COMPARE(rig.model()->runningCount(), 2);
    // A failure with no text shows "Unknown error"; one with text shows it.
    rig.bloc.add(TransferFailedEvent(rig.bloc.state().tasks.at(0).id, QString()));
    // The two failures come by different ways. The first row gets a failure event with a null text
    // while its executor still waits on its gate; the second fails through its executor, which
    // throws the given text.
    rig.gate(QStringLiteral("/srv/b.bin")).release(QStringLiteral("disk full"));
    QTRY_COMPARE(rig.shown(0, TransferListModel::ErrorRole), QStringLiteral("Unknown error"));
    QTRY_COMPARE(rig.shown(1, TransferListModel::ErrorRole), QStringLiteral("disk full"));
    QCOMPARE(rig.shown(0, Qt::AccessibleTextRole), QStringLiteral("a.bin, Failed, Unknown error"));
    QCOMPARE(rig.shown(1, Qt::AccessibleTextRole), QStringLiteral("b.bin, Failed, disk full"));
    // Here the task carries no error at all, where the event above carried an empty one; both have
    // to read "Unknown error". A model on its own is enough, as no controller takes part.
    TransferState none;
    none.tasks << makeTask(QStringLiteral("c.bin"), TransferStatus::failed);
    TransferListModel model;
    model.setTasks(none.tasks);
    QCOMPARE(model.index(0).data(TransferListModel::ErrorRole).toString(), QStringLiteral("Unknown error"));

    // Retry puts the task back in the queue from zero.
    rig.gate(QStringLiteral("/srv/b.bin")) = Gate{};
    // The gate was replaced above by a new, closed one. The old one was still open with "disk
    // full" in it, so the retried copy would have failed again at once and the row would not have
    // stayed at Running.
    rig.click(rig.panel->retryButtonRect(1));
    QTRY_COMPARE(rig.shown(1, TransferListModel::StatusLabelRole), QStringLiteral("Running"));
    QCOMPARE(rig.shown(1, TransferListModel::PercentTextRole), QStringLiteral("0%"));
}

void PreviewPanelTest::panelCollapsedHeaderStillWorks()
{
    PanelRig rig;
    rig.add(QStringLiteral("/srv/a.bin"));
    rig.add(QStringLiteral("/srv/b.bin"));
    QTRY_COMPARE(rig.model()->runningCount(), 2);
    // One finished task is needed to bring up the button that clears them, and b.bin keeps running
    // so that one row is left afterwards.
    rig.gate(QStringLiteral("/srv/a.bin")).release();
    QTRY_VERIFY(rig.find<QToolButton>("transferClearDone")->isVisible());

    auto *header = rig.find<QWidget>("transferHeader");
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(header->width() / 2, header->height() / 2));
    // The state flips within the click, so it is checked at once, while height and list are polled
    // because they may follow later.
    QVERIFY(!rig.panel->isExpanded());
    QTRY_COMPARE(rig.panel->height(), TransferManagerWidget::kCollapsedHeight);
    QTRY_VERIFY(!rig.panel->listView()->isVisible());
    QVERIFY(rig.find<QWidget>("transferRunningChip")->isVisible());

    // The header's buttons still act, and do not toggle the panel.
    const int before = rig.platform.notifications.permissionRequests;
    // The count is compared with its value just before the click, so requests made earlier do not
    // matter.
    QTest::mouseClick(rig.find<QToolButton>("transferBgPermission"), Qt::LeftButton);
    QTRY_COMPARE(rig.platform.notifications.permissionRequests, before + 1);
    QTest::mouseClick(rig.find<QToolButton>("transferClearDone"), Qt::LeftButton);
    QTRY_COMPARE(rig.bloc.state().tasks.size(), 1);
    QVERIFY(!rig.panel->isExpanded());
    // The panel takes the newest state at its next frame.
    QTRY_COMPARE(rig.find<QLabel>("transferTitle")->text(), QStringLiteral("Transfers  (1 total)"));

    // The keyboard opens it again.
    header->setFocus();
    // The key goes to the header itself, so this also shows that the header takes the keyboard and
    // not just the mouse.
    QTest::keyClick(header, Qt::Key_Space);
    QVERIFY(rig.panel->isExpanded());
    QTRY_COMPARE(rig.panel->height(), TransferManagerWidget::kExpandedHeight);
    QVERIFY(rig.panel->listView()->isVisible());
}

void PreviewPanelTest::panelClearDoneDisappears()
{
    PanelRig rig;
    for (const char *name : {"/srv/1", "/srv/2", "/srv/3", "/srv/4"}) rig.add(QString::fromLatin1(name));
    // The controller runs three tasks at a time, so the fourth waits until one of the others has
    // ended.
    QTRY_COMPARE(rig.model()->runningCount(), 3);
    rig.gate(QStringLiteral("/srv/1")).release();
    rig.gate(QStringLiteral("/srv/2")).release(QStringLiteral("nope"));
    // One task succeeds and one fails, and both count as finished. The places they free let the
    // fourth task start, which is why rows 3 and 4 are the ones left after clearing.
    QTRY_COMPARE(rig.model()->finishedCount(), 2);
    auto *clear = rig.find<QToolButton>("transferClearDone");
    QVERIFY(clear->isVisible());
    QTest::mouseClick(clear, Qt::LeftButton);
    QTRY_VERIFY(!clear->isVisible());
    QCOMPARE(rig.model()->rowCount(), 2);
    QCOMPARE(rig.shown(0, Qt::DisplayRole), QStringLiteral("3"));
    QCOMPARE(rig.shown(1, Qt::DisplayRole), QStringLiteral("4"));
}

void PreviewPanelTest::panelProgressChangesOneRow()
{
    PanelRig rig;
    // Fifty tasks are far more than the three that can run, so the list is long and a refresh of
    // the whole list would be plainly visible in the counts below.
    for (int i = 0; i < 50; ++i) rig.add(QStringLiteral("/srv/f%1").arg(i));
    QTRY_COMPARE(rig.model()->runningCount(), 3);
    QTRY_COMPARE(rig.model()->rowCount(), 50);
    // Lets changes still on their way reach the model before the spies start, or they would be
    // counted as part of the one progress step.
    QTest::qWait(50);
    QSignalSpy changed(rig.model(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(rig.model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(rig.model(), &QAbstractItemModel::rowsInserted);
    const QString id = rig.bloc.state().tasks.at(1).id;
    rig.bloc.add(UpdateTransferProgressEvent(id, 0.35, 350));
    QTRY_COMPARE(rig.shown(1, TransferListModel::PercentTextRole), QStringLiteral("35%"));
    // One signal, whose first and last index are both row 1: a progress step has to repaint one
    // row and must neither reset the model nor insert anything.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 1);
    QCOMPARE(changed.at(0).at(1).toModelIndex().row(), 1);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(inserted.count(), 0);
    // Halves round up.
    QCOMPARE(TransferListModel::percentText(0.125), QStringLiteral("13%"));
    // 99.4 % goes down to 99, while 99.5 % already shows as 100%, so that text alone does not mean
    // that a task is done.
    QCOMPARE(TransferListModel::percentText(0.994), QStringLiteral("99%"));
    QCOMPARE(TransferListModel::percentText(0.995), QStringLiteral("100%"));
}

void PreviewPanelTest::panelModelFollowsListChanges_data()
{
    QTest::addColumn<QString>("change");
    // How many model resets the change may cost. A reset throws away selection and scroll position
    // in a view, so adding, removing and changing have to work without one; only a new order may
    // use it.
    QTest::addColumn<int>("resets");
    QTest::newRow("append") << "append" << 0;
    QTest::newRow("clear some") << "remove" << 0;
    QTest::newRow("change two apart") << "change" << 0;
    QTest::newRow("remove and change") << "removeChange" << 0;
    QTest::newRow("reorder") << "reorder" << 1;
}

void PreviewPanelTest::panelModelFollowsListChanges()
{
    QFETCH(QString, change);
    QFETCH(int, resets);
    TransferListModel model;
    // Watches the model for as long as the test runs and reports a test failure when its signals
    // do not match its rows, for example when rows vanish without being announced.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QList<TransferTask> tasks;
    // Every third task is done: t0, t3, t6 and t9. Removing those four therefore takes rows from
    // separate places and leaves eight.
    for (int i = 0; i < 12; ++i)
        tasks << makeTask(QStringLiteral("t%1").arg(i), i % 3 ? TransferStatus::waiting : TransferStatus::success);
    model.setTasks(tasks);
    // The spies are made after the first fill, so only the second setTasks() is counted.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    QList<TransferTask> next = tasks;
    if (change == QLatin1String("append")) {
        next << makeTask(QStringLiteral("n1"), TransferStatus::waiting) << makeTask(QStringLiteral("n2"), TransferStatus::waiting);
    } else if (change == QLatin1String("remove")) {
        next.clear();
        for (const auto &t : tasks)
            if (!t.isFinished()) next << t;
    } else if (change == QLatin1String("change")) {
        // Rows 2 and 9 lie apart on purpose. The test expects two signals, one for each, and not
        // one range from 2 to 9 that would repaint the rows between.
        next[2] = next[2].copyWith(TransferStatus::running, 0.5);
        next[9] = next[9].copyWith(TransferStatus::failed, std::nullopt, std::nullopt, QStringLiteral("x"));
    } else if (change == QLatin1String("removeChange")) {
        // The second index applies to the list after the first removal, so t0 and then t6 go.
        // next[3] is then t4, which moves from row 4 to row 3 and changes its status in the same
        // step.
        next.removeAt(0);
        next.removeAt(5);
        next[3] = next[3].copyWith(TransferStatus::running, 0.25);
    } else {
        // The same tasks in another order: t1 and t4 change places, which is the case that may
        // reset.
        std::swap(next[1], next[4]);
    }
    model.setTasks(next);
    QCOMPARE(reset.count(), resets);
    QCOMPARE(model.rowCount(), next.size());
    // Whatever way the model took, it must end up equal to the new list, row by row.
    for (int i = 0; i < next.size(); ++i) {
        QCOMPARE(model.index(i).data(TransferListModel::TaskIdRole).toString(), next.at(i).id);
        QCOMPARE(model.index(i).data(TransferListModel::StatusRole).toInt(), int(next.at(i).status));
    }
    if (change == QLatin1String("change")) {
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 2);
        QCOMPARE(changed.at(1).at(0).toModelIndex().row(), 9);
    }
}

void PreviewPanelTest::panelRunningRowsTellBytesSpeedAndTimeLeft_data()
{
    QTest::addColumn<TransferTask>("task");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("shownBeside"); // what the name line carries on its right
    // 1.40 GB at 48.2 MB/s with 67.5 % done: 0.455 GB left, 9.7 s.
    QTest::newRow("a file") << runningTask(QStringLiteral("a.iso"), qint64(1.4 * 1073741824), 0.675, 48.2 * 1048576)
                            << "967.7 MB of 1.40 GB · 48.2 MB/s · 0:10 left" << "detail";
    // 31 % of 96 MB is 29.76, shown as 29.8. The remaining 66.24 MB take 10.35 seconds at 6.4
    // MB/s, and the time is rounded up to 0:11. The folder also tells which file it is at.
    QTest::newRow("a folder") << runningTask(QStringLiteral("site"), 96 * 1048576, 0.31, 6.4 * 1048576, 12, 340)
                              << "29.8 MB of 96.0 MB · 6.4 MB/s · 0:11 left · file 12 of 340" << "detail";
    // With a speed of zero no time can be worked out, so both the speed and the time are left out.
    QTest::newRow("speed not known yet") << runningTask(QStringLiteral("b.bin"), 10 * 1048576, 0.1, 0)
                                         << "1.0 MB of 10.0 MB" << "detail";
    // The cast keeps 40 × 1073741824 from overflowing an int. 2 % of 40 GB is 819.2 MB; the
    // remaining 40140.8 MB take 10035.2 seconds at 4 MB/s, rounded up to 10036, which is 2:47:16.
    QTest::newRow("an hour and more left") << runningTask(QStringLiteral("c.bin"), qint64(40) * 1073741824, 0.02, 4 * 1048576)
                                           << "819.2 MB of 40.00 GB · 4.0 MB/s · 2:47:16 left" << "detail";
    // While the task reconnects, its note takes the place beside the name; the bytes stay as they
    // were.
    QTest::newRow("reconnecting") << runningTask(QStringLiteral("d.bin"), 10 * 1048576, 0.5, 0, 0, 0,
                                                  QStringLiteral("Reconnecting (2/3)…"))
                                  << "5.0 MB of 10.0 MB" << "note";
}

// A running row says how much of how much, how fast and how long is left
// (a folder also which file of how many); while it reconnects it says that.
// The header adds up the speed of all rows.
void PreviewPanelTest::panelRunningRowsTellBytesSpeedAndTimeLeft()
{
    QFETCH(TransferTask, task);
    QFETCH(QString, detail);
    QFETCH(QString, shownBeside);
    PanelRig rig;
    // A second moving row makes the sum differ from the first row alone, as with 48.2 and 1.5
    // MB/s. It also keeps the total visible in the rows whose own task has no speed.
    TransferTask other = runningTask(QStringLiteral("other.bin"), 1048576, 0.5, 1.5 * 1048576);
    rig.panel->applyState(TransferState{{task, other}, std::nullopt});
    QCOMPARE(rig.shown(0, TransferListModel::DetailTextRole), detail);
    QCOMPARE(TransferListModel::detailText(task), detail);
    const QString accessible = rig.shown(0, Qt::AccessibleTextRole);
    QVERIFY2(accessible.startsWith(task.fileName() + QStringLiteral(", Running, ")), qPrintable(accessible));
    // What is read aloud ends with the same details as the painted line, with commas in place of
    // the dots between them.
    QVERIFY2(accessible.endsWith(QString(detail).replace(QStringLiteral(" · "), QStringLiteral(", "))), qPrintable(accessible));
    QCOMPARE(rig.shown(0, TransferListModel::NoteRole), shownBeside == QLatin1String("note") ? task.note : QString());
    if (shownBeside == QLatin1String("note")) QVERIFY(accessible.contains(task.note));

    auto *total = rig.find<QLabel>("transferTotalSpeed");
    QVERIFY(total->isVisible());
    QCOMPARE(total->text(), TransferListModel::speedText(task.bytesPerSecond + other.bytesPerSecond));

    // Done rows keep their short form; with nothing moving the speed goes.
    TransferTask done = task.copyWith(TransferStatus::success, 1.0);
    // The second row is dropped as well, so nothing is moving any more and the header's total has
    // to disappear.
    rig.panel->applyState(TransferState{{done}, std::nullopt});
    QCOMPARE(rig.shown(0, Qt::AccessibleTextRole), task.fileName() + QStringLiteral(", Done, 100%"));
    QCOMPARE(rig.shown(0, TransferListModel::DetailTextRole), QString());
    QVERIFY(!total->isVisible());
}

// A task added to a long list comes into view.
void PreviewPanelTest::panelNewRowsScrollIntoView()
{
    PanelRig rig;
    for (int i = 0; i < 15; ++i) rig.add(QStringLiteral("/srv/f%1").arg(i));
    QTRY_COMPARE(rig.model()->rowCount(), 15);
    QListView *list = rig.panel->listView();
    QTRY_VERIFY(list->viewport()->rect().contains(list->visualRect(rig.model()->index(14))));
    // Back to the top, so that row 15 can come into view only because the panel scrolls to it.
    list->scrollToTop();
    rig.add(QStringLiteral("/srv/last"));
    QTRY_COMPARE(rig.model()->rowCount(), 16);
    QTRY_VERIFY(list->viewport()->rect().contains(list->visualRect(rig.model()->index(15))));
}

void PreviewPanelTest::panelRowMenuOffersResume_data()
{
    QTest::addColumn<bool>("resumable");
    QTest::newRow("an unfinished copy kept") << true;
    QTest::newRow("nothing to resume") << false;
}

// A failed row whose unfinished copy was kept offers Resume in its menu,
// beside Retry.
void PreviewPanelTest::panelRowMenuOffersResume()
{
    QFETCH(bool, resumable);
    PanelRig rig;
    TransferTask failed = makeTask(QStringLiteral("big.iso"), TransferStatus::failed, 0.4,
                                   QStringLiteral("Socket error: Connection reset by peer"));
    failed.resumable = resumable;
    rig.panel->applyState(TransferState{{failed}, std::nullopt});
    QListView *list = rig.panel->listView();
    const QPoint at = list->visualRect(rig.model()->index(0)).center();
    QStringList actions;
    // The timer is set before the event is sent, because a menu that runs its own event loop holds
    // sendEvent() until it closes. The lambda then runs inside that loop, notes the names of the
    // actions and closes the menu, which lets the test go on.
    QTimer::singleShot(100, [&] {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            for (QAction *a : menu->actions()) actions << a->objectName();
            menu->close();
        }
    });
    // The event is sent straight to the viewport, with the position in both local and global
    // coordinates, so it does not depend on how the platform turns a right click into a menu
    // request.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &event);
    QTRY_VERIFY(!actions.isEmpty());
    // Resume has to follow the flag both ways, while Retry is there in either case.
    QCOMPARE(actions.contains(QStringLiteral("transferResumeAction")), resumable);
    QVERIFY(actions.contains(QStringLiteral("transferRetryAction")));
}

void PreviewPanelTest::conflictDialogOffersWhatFits_data()
{
    QTest::addColumn<ConflictQuestion>("question");
    QTest::addColumn<QStringList>("buttons");
    ConflictQuestion shorter;
    shorter.destination = QStringLiteral("/home/me/Downloads/report.pdf");
    shorter.destinationExists = true;
    shorter.destinationSize = 1024;
    shorter.sourceSize = 4096;
    shorter.canResume = true;
    QTest::newRow("a shorter file there")
        << shorter << QStringList{QStringLiteral("Overwrite"), QStringLiteral("Overwrite if newer"), QStringLiteral("Resume"),
                                  QStringLiteral("Rename"), QStringLiteral("Skip")};
    // Starts as a copy of the shorter case and changes two things: the file there is now longer
    // than the source and cannot be continued, so Resume drops out and the rest stays.
    ConflictQuestion longer = shorter;
    longer.destinationSize = 9000;
    longer.canResume = false;
    QTest::newRow("a longer file there")
        << longer << QStringList{QStringLiteral("Overwrite"), QStringLiteral("Overwrite if newer"), QStringLiteral("Rename"),
                                 QStringLiteral("Skip")};
    // destinationExists is left at its default here: the final file is not there, just an
    // unfinished copy. So there is nothing to compare by age and no name to avoid, and those two
    // buttons go.
    ConflictQuestion partial;
    partial.destination = QStringLiteral("/srv/backups/disk.img");
    partial.sourceSize = 4096;
    partial.partialSize = 1024;
    partial.canResume = true;
    QTest::newRow("only an unfinished copy")
        << partial << QStringList{QStringLiteral("Overwrite"), QStringLiteral("Resume"), QStringLiteral("Skip")};
}

// The dialog offers the choices that fit what is there, each a button named
// by its text, and "Apply to all".
void PreviewPanelTest::conflictDialogOffersWhatFits()
{
    QFETCH(ConflictQuestion, question);
    QFETCH(QStringList, buttons);
    TransferConflict conflict;
    conflict.id = QStringLiteral("c1");
    conflict.fileName = QFileInfo(question.destination).fileName();
    conflict.question = question;
    QWidget window;
    window.resize(900, 600);
    window.show();
    ConflictDialog dialog(conflict, &window);
    dialog.show();
    QCOMPARE(dialog.accessibleName(), QStringLiteral("File exists"));
    QStringList shown;
    // The texts are collected in the order in which the buttons are found and compared as a list,
    // so the test fixes their order as well as their number.
    for (QPushButton *b : dialog.findChildren<QPushButton *>()) {
        shown << b->text();
        QCOMPARE(b->accessibleName(), b->text());
    }
    QCOMPARE(shown, buttons);
    auto *all = dialog.findChild<QCheckBox *>(QStringLiteral("conflictApplyToAll"));
    QVERIFY(all);
    QCOMPARE(all->text(), QStringLiteral("Apply to all"));
    QVERIFY(dialog.accessibleDescription().contains(conflict.fileName));
    // A partial size of zero or more means that an unfinished copy exists; the label about it has
    // to be there in just that case.
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("conflictPartial")) != nullptr, question.partialSize >= 0);
}

void PreviewPanelTest::conflictDialogAnswers_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("all");
    QTest::addColumn<ConflictChoice>("choice");
    QTest::newRow("Overwrite") << "conflictOverwrite" << false << ConflictChoice::overwrite;
    QTest::newRow("Overwrite if newer, for all") << "conflictOverwriteIfNewer" << true << ConflictChoice::overwriteIfNewer;
    QTest::newRow("Resume") << "conflictResume" << false << ConflictChoice::resume;
    QTest::newRow("Rename, for all") << "conflictRename" << true << ConflictChoice::rename;
    QTest::newRow("Skip") << "conflictSkip" << false << ConflictChoice::skip;
    // These last two names are not object names of buttons; the test turns them into key presses.
    QTest::newRow("Escape") << "escape" << false << ConflictChoice::skip;
    QTest::newRow("Enter") << "enter" << false << ConflictChoice::skip;
}

// Each answer reaches the panel once, with "Apply to all" as ticked; Escape
// and Enter answer Skip.
void PreviewPanelTest::conflictDialogAnswers()
{
    QFETCH(QString, action);
    QFETCH(bool, all);
    QFETCH(ConflictChoice, choice);
    TransferConflict conflict;
    conflict.id = QStringLiteral("c2");
    conflict.fileName = QStringLiteral("a.txt");
    conflict.question.destination = QStringLiteral("/srv/a.txt");
    conflict.question.destinationExists = true;
    conflict.question.canResume = true;
    QWidget window;
    window.resize(900, 600);
    window.show();
    // On the heap, since the dialog deletes itself when it closes; one on the stack would be
    // destroyed twice. For the same reason the test does not touch it after the answer.
    auto *dialog = new ConflictDialog(conflict, &window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QList<std::tuple<QString, ConflictChoice, bool>> answers;
    connect(dialog, &ConflictDialog::answered, this,
            [&](const QString &id, ConflictChoice c, bool a) { answers << std::tuple{id, c, a}; });
    // open() shows the dialog and returns, where exec() would block here until someone answered.
    dialog->open();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    if (all) {
        // On its box, at the left of its line.
        auto *box = dialog->findChild<QCheckBox *>(QStringLiteral("conflictApplyToAll"));
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        QVERIFY(box->isChecked());
    }
    if (action == QLatin1String("escape")) QTest::keyClick(dialog, Qt::Key_Escape);
    else if (action == QLatin1String("enter")) QTest::keyClick(dialog, Qt::Key_Return);
    else QTest::mouseClick(dialog->findChild<QPushButton *>(action), Qt::LeftButton);
    QTRY_COMPARE(answers.size(), 1);
    QCOMPARE(std::get<0>(answers.first()), QStringLiteral("c2"));
    QCOMPARE(int(std::get<1>(answers.first())), int(choice));
    QCOMPARE(std::get<2>(answers.first()), all);
    // Closing and deleting the dialog take further turns of the event loop; the second count makes
    // sure that they do not send another answer.
    QTest::qWait(20);
    QCOMPARE(answers.size(), 1);
}

void PreviewPanelTest::panelScreenshots()
{
    const QString out = screenshotDir();
    for (bool dark : {true, false}) {
        ui::applyLook(dark);
        PanelRig rig;
        rig.window.resize(900, 260);
        rig.panel->applyState(TransferState{mixedTasks(), std::nullopt});
        rig.panel->listView()->scrollToTop();
        QTest::qWait(100);
        // Hover the first row, as a user pointing at it.
        QTest::mouseMove(rig.panel->listView()->viewport(), QPoint(200, 30));
        QTest::qWait(150);
        QVERIFY(rig.panel->grab().save(
            QStringLiteral("%1/transfer_panel_%2.png").arg(out, dark ? QStringLiteral("dark") : QStringLiteral("light"))));
        rig.panel->listView()->scrollToBottom();
        QTest::mouseMove(rig.panel->listView()->viewport(), QPoint(200, 150));
        QTest::qWait(150);
        QVERIFY(rig.panel->grab().save(QStringLiteral("%1/transfer_panel_scrolled_%2.png")
                                           .arg(out, dark ? QStringLiteral("dark") : QStringLiteral("light"))));
        QTest::mouseClick(rig.find<QWidget>("transferHeader"), Qt::LeftButton, {}, QPoint(300, 10));
        // Gives the panel time to finish collapsing before the picture is taken.
        QTest::qWait(350);
        QVERIFY(rig.panel->grab().save(QStringLiteral("%1/transfer_panel_collapsed_%2.png")
                                           .arg(out, dark ? QStringLiteral("dark") : QStringLiteral("light"))));

        // Running rows with their bytes, speed and time left.
        {
            PanelRig running;
            running.window.resize(900, 260);
            const QList<TransferTask> all = mixedTasks();
            // Picks the three running rows, then the failed one and a waiting one, so that bytes,
            // speed and the reconnecting note fit on one picture.
            running.panel->applyState(TransferState{{all[2], all[7], all[3], all[1], all[4]}, std::nullopt});
            running.panel->listView()->scrollToTop();
            QTest::qWait(100);
            QVERIFY(running.panel->grab().save(QStringLiteral("%1/transfer_panel_running_%2.png")
                                                   .arg(out, dark ? QStringLiteral("dark") : QStringLiteral("light"))));
        }

        // The question about an existing file, over the window.
        {
            PanelRig asking;
            asking.window.resize(900, 560);
            TransferConflict conflict;
            conflict.id = QStringLiteral("shot");
            conflict.fileName = QStringLiteral("report.pdf");
            conflict.type = TransferType::sftpToLocal;
            conflict.question.destination = QStringLiteral("/home/me/Downloads/report.pdf");
            conflict.question.destinationExists = true;
            conflict.question.destinationSize = 12 * 1048576 + 400000;
            conflict.question.destinationMtime = 1767268800; // Jan 1, 2026
            conflict.question.sourceSize = 40 * 1048576 + 100000;
            // 86400 seconds, one day, after the file at the destination, so the source is the
            // newer of the two.
            conflict.question.sourceMtime = 1767355200;
            conflict.question.partialSize = 12 * 1048576 + 400000;
            conflict.question.canResume = true;
            conflict.question.redirected = true;
            TransferState state{mixedTasks(), std::nullopt};
            state.conflicts << conflict;
            asking.panel->applyState(state);
            QTRY_VERIFY(asking.panel->conflictDialog());
            QVERIFY(QTest::qWaitForWindowExposed(asking.panel->conflictDialog()));
            QTest::qWait(100);
            // Grabbing the window leaves out a dialog that is a window of its own, so the dialog
            // is grabbed separately and painted over the picture at the top left corner.
            const QImage base = asking.window.grab().toImage();
            QImage shot = base;
            QPainter paint(&shot);
            paint.drawImage(QPoint(0, 0), asking.panel->conflictDialog()->grab().toImage());
            // The painter has to let go of the image before it is saved.
            paint.end();
            QVERIFY(shot.save(QStringLiteral("%1/conflict_dialog_%2.png").arg(out, dark ? QStringLiteral("dark") : QStringLiteral("light"))));
            asking.panel->conflictDialog()->close();
        }
    }
    ui::applyLook(true);
}

void PreviewPanelTest::panelRowMargins_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("task"); // index into mixedTasks()
    // The numbers are positions in mixedTasks(). With two looks, two widths and four states this
    // makes 16 rows, named like "dark, 900 px, done".
    const QList<std::pair<const char *, int>> tasks = {{"done", 0}, {"failed", 1}, {"running", 2}, {"waiting", 4}};
    for (bool dark : {true, false})
        for (int width : {900, 420})
            for (const auto &[name, task] : tasks)
                QTest::addRow("%s, %d px, %s", dark ? "dark" : "light", width, name) << dark << width << task;
}

// A row's content keeps the same distance from the panel's right edge as
// from its left edge, at any width.
void PreviewPanelTest::panelRowMargins()
{
    QFETCH(bool, dark);
    QFETCH(int, width);
    QFETCH(int, task);
    ui::applyLook(dark);
    PanelRig rig;
    rig.window.resize(width, 260);
    rig.panel->applyState(TransferState{{mixedTasks()[task]}, std::nullopt});
    QTest::mouseMove(rig.panel->listView()->viewport(), QPoint(width / 2, 200)); // below the row: no hover
    QTest::qWait(150);
    QListView *list = rig.panel->listView();
    const QRect row = list->visualRect(rig.model()->index(0));
    QCOMPARE(row.width(), list->viewport()->width());
    // Cuts just this row out of the panel: the row's corner is translated from the viewport's
    // coordinates to the panel's, which is what grab() expects.
    const QImage shot = rig.panel->grab(QRect(list->viewport()->mapTo(rig.panel, row.topLeft()), row.size())).toImage();
    // The colour close to the left edge at half height serves as the background, which relies on
    // the row painting nothing there.
    const QColor ground = shot.pixelColor(1, row.height() / 2);
    int first = -1, last = -1;
    for (int x = 0; x < shot.width(); ++x)
        for (int y = 0; y < shot.height(); ++y) {
            // A pixel counts as content when its three colour differences add up to more than 60,
            // so faint shading does not. One such pixel is enough for a column, so the scan moves
            // on to the next; first and last end up as the outermost columns with content.
            const QColor c = shot.pixelColor(x, y);
            if (std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green()) + std::abs(c.blue() - ground.blue()) > 60) {
                if (first < 0) first = x;
                last = x;
                break;
            }
        }
    QVERIFY(first >= 0);
    // In a row 900 pixels wide with content in columns 16 to 883, both sides come to 16. The right
    // side may be up to 2 pixels narrower than the left and must be at least 14; a wider one is
    // accepted.
    const int left = first, right = shot.width() - 1 - last;
    QVERIFY2(right >= left - 2 && right >= 14,
             qPrintable(QStringLiteral("content from %1 px on the left to %2 px before the right edge").arg(left).arg(right)));
    ui::applyLook(true);
}

// ------------------------------------------------------------ backup and restore

void PreviewPanelTest::backupCancelledChooserKeepsDialogOpen_data()
{
    QTest::addColumn<bool>("restore");
    QTest::newRow("backup") << false;
    QTest::newRow("restore") << true;
}

void PreviewPanelTest::backupCancelledChooserKeepsDialogOpen()
{
    QFETCH(bool, restore);
    BackupRig rig;
    auto *dialog = rig.open(restore);
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("backupTitle"))->text(),
             restore ? QStringLiteral("Restore Konfigurasi") : QStringLiteral("Backup Konfigurasi"));
    QCOMPARE(dialog->findChild<QPushButton *>(QStringLiteral("backupAction"))->text(),
             restore ? QStringLiteral("Pilih File") : QStringLiteral("Simpan File"));
    // An empty value stands for a chooser that the user has cancelled. Both are cleared, so the
    // test does not depend on which one the dialog asks.
    rig.platform.fileChooser.nextOpen.reset();
    rig.platform.fileChooser.nextSave.reset();
    QPointer<BackupRestoreDialog> guard(dialog);
    rig.act(dialog);
    QTest::qWait(50);
    QVERIFY(guard && guard->isVisible());
    // Cancelling is not an error, so no message may appear; the dialog just stays for another try.
    QCOMPARE(ui::currentSnackBarText(&rig.window), QString());
    // Cancel closes it.
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("backupCancel")), Qt::LeftButton);
    QTRY_VERIFY(!guard);
}

void PreviewPanelTest::backupWritesTheFile()
{
    BackupRig rig;
    test::writeFile(rig.support(QStringLiteral("bookmarks.json")),
                    R"([{"id":"b1","serverId":"__local__","path":"/tmp","host":"Local"}])");
    QTemporaryDir out;
    const QString target = out.filePath(QStringLiteral("backup.json"));
    // A file is already there, so this also covers replacing an older backup.
    test::writeFile(target, "an older backup");
    rig.platform.fileChooser.nextSave = target;
    QPointer<BackupRestoreDialog> dialog = rig.open(false);
    rig.act(dialog);
    QTRY_VERIFY(!dialog);
    QCOMPARE(ui::currentSnackBarText(&rig.window), QStringLiteral("Backup berhasil disimpan!"));
    const QJsonObject backup = QJsonDocument::fromJson(test::readFile(target)).object();
    QCOMPARE(backup.value(QStringLiteral("export_version")).toInt(), 2);
    QCOMPARE(backup.value(QStringLiteral("bookmarks")).toArray().size(), 1);
    // Hidden files are listed too: no temporary file may be left beside the backup.
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("backup.json")});
}

void PreviewPanelTest::backupFailedWriteKeepsPreviousFile()
{
    BackupRig rig;
    // The long note makes sure that the backup is far bigger than the 64 bytes allowed below, so
    // that the write really fails.
    test::writeFile(rig.support(QStringLiteral("app_settings.json")), R"({"theme_mode":"light","note":")"
                    + QByteArray(300, 'x') + R"("})");
    QTemporaryDir out;
    const QString target = out.filePath(QStringLiteral("backup.json"));
    const QByteArray previous = "{\"connections\":[],\"export_version\":2}";
    test::writeFile(target, previous);
    rig.platform.fileChooser.nextSave = target;
    QPointer<BackupRestoreDialog> dialog = rig.open(false);

    // A file size limit makes every write beyond 64 bytes fail, as a full
    // disk would, while the dialog writes the backup.
    signal(SIGXFSZ, SIG_IGN);
    // The signal is ignored from here on because its default action would end the process;
    // ignored, it leaves the write to fail with an ordinary error.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit is lowered. Lowering the hard one could not be undone without special
    // rights.
    small.rlim_cur = 64;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    rig.act(dialog);
    // The limit holds for every file the process writes, so it is lifted right after the action
    // and before any check can leave the test. A failed check inside act() returns only from
    // there, so this line is still reached.
    setrlimit(RLIMIT_FSIZE, &saved);

    QVERIFY2(dialog && dialog->isVisible(), qPrintable(ui::currentSnackBarText(&rig.window) + test::readFile(target)));
    QVERIFY2(ui::currentSnackBarText(&rig.window).startsWith(QStringLiteral("Gagal menyimpan backup: ")),
             qPrintable(ui::currentSnackBarText(&rig.window)));
    // The older backup must be intact byte by byte, not cut off or empty, and the listing below
    // shows that no half-written file is left either.
    QCOMPARE(test::readFile(target), previous);
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("backup.json")});
}

void PreviewPanelTest::restoreRefusesBadFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not JSON") << QByteArray("this is not json {");
    QTest::newRow("JSON array") << QByteArray("[1,2,3]");
    // The JSON is well formed apart from the byte 0xFF, which cannot occur in UTF-8, so this row
    // is refused for its encoding and not for its structure.
    QTest::newRow("invalid UTF-8") << QByteArray("{\"settings\":{\"a\":\"\xff\"}}");
    QTest::newRow("connections not a list") << QByteArray(R"({"connections":{"host":"x"}})");
}

void PreviewPanelTest::restoreRefusesBadFiles()
{
    QFETCH(QByteArray, content);
    BackupRig rig;
    QTemporaryDir in;
    const QString source = in.filePath(QStringLiteral("restore.json"));
    test::writeFile(source, content);
    rig.platform.fileChooser.nextOpen = source;
    QTest::qWait(100); // the controller's start-up loading is over
    // A connection stored behind the controller's back: a reload would show it.
    test::writeFile(rig.support(QStringLiteral("saved_connections.json")),
                    R"([{"id":"c1","host":"example.org","port":22,"username":"me","authMethod":0,"displayName":"Ex"}])");
    QPointer<BackupRestoreDialog> dialog = rig.open(true);
    rig.act(dialog);
    QCOMPARE(ui::currentSnackBarText(&rig.window), QStringLiteral("Gagal memulihkan: format file tidak valid"));
    QVERIFY(dialog && dialog->isVisible());
    // Gives a wrong reload time to happen. The connection was written to storage but the
    // controller does not know of it, so a list that is still empty shows that the refused file
    // led to no reload.
    QTest::qWait(200);
    QVERIFY(rig.bloc->state().savedConnections.isEmpty());
}

void PreviewPanelTest::restoreReloadsTheSidebarAtOnce()
{
    BackupRig rig;
    // The controller's first loading has to be over, so that the empty list below is its settled
    // state and the connection seen later can only come from the restore.
    QTest::qWait(100);
    QVERIFY(rig.bloc->state().savedConnections.isEmpty());
    QTemporaryDir in;
    const QString source = in.filePath(QStringLiteral("restore.json"));
    test::writeFile(source, R"({"connections":[{"id":"c1","host":"example.org","port":22,"username":"me",)"
                            R"("authMethod":0,"displayName":"Ex"}],)"
                            R"("bookmarks":[{"id":"b1","serverId":"c1","path":"/var/www","host":"example.org"}],)"
                            R"("export_version":2,"timestamp":"2026-12-17T10:00:00.000"})");
    rig.platform.fileChooser.nextOpen = source;
    QPointer<BackupRestoreDialog> dialog = rig.open(true);
    rig.act(dialog);
    QTRY_VERIFY(!dialog);
    QCOMPARE(ui::currentSnackBarText(&rig.window), QStringLiteral("Konfigurasi berhasil dipulihkan!"));
    // Polled, since the controller may still be loading when the dialog has closed. The connection
    // and the bookmark that points to it by "c1" both have to arrive without a restart.
    QTRY_COMPARE(rig.bloc->state().savedConnections.size(), 1);
    QCOMPARE(rig.bloc->state().savedConnections.at(0).host, QStringLiteral("example.org"));
    QTRY_COMPARE(rig.bloc->state().bookmarks.size(), 1);
}

void PreviewPanelTest::backupClosesOnOutsideClickAndEscape()
{
    BackupRig rig;
    bool finished = false;
    // The coroutine gets what it needs as parameters and captures nothing: the lambda is a
    // temporary that is gone after this statement, while the coroutine lives on, and captures
    // would die with the lambda. The references stay valid because rig and finished belong to the
    // test.
    [](BackupRig &r, bool &flag) -> QCoro::Task<void> {
        co_await BackupRestoreDialog::show(&r.window, r.scope, false);
        flag = true;
    }(rig, finished);
    QPointer<BackupRestoreDialog> dialog = rig.window.findChild<BackupRestoreDialog *>();
    QVERIFY(dialog);
    // A click inside the box keeps it; outside closes it and show() completes.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, dialog->boxRect().center());
    QVERIFY(dialog);
    // The dialog reaches beyond its box, so a point near its corner is inside the widget and
    // outside the box.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
    QTRY_VERIFY(!dialog);
    QTRY_VERIFY(finished);

    dialog = rig.open(true);
    // The key goes to the button on purpose. The button has no use for Escape, so the event
    // travels up to the dialog, as it would for a user whose focus is there.
    QTest::keyClick(dialog->findChild<QPushButton *>(QStringLiteral("backupAction")), Qt::Key_Escape);
    QTRY_VERIFY(!dialog);
}

void PreviewPanelTest::backupScreenshots()
{
    const QString out = screenshotDir();
    for (bool dark : {true, false}) {
        ui::applyLook(dark);
        for (bool restore : {false, true}) {
            BackupRig rig;
            auto *dialog = rig.open(restore);
            QTest::qWait(50);
            // Gives four pictures in all, named like backup_dialog_dark.png.
            QVERIFY(rig.window.grab().save(QStringLiteral("%1/%2_dialog_%3.png")
                                               .arg(out, restore ? QStringLiteral("restore") : QStringLiteral("backup"),
                                                    dark ? QStringLiteral("dark") : QStringLiteral("light"))));
            dialog->close();
        }
    }
    ui::applyLook(true);
}

// Provides main() with a QApplication, which the widgets need. The include after it brings in the
// code that moc makes for the test class; it is needed because a class with Q_OBJECT is defined in
// this source file and not in a header.
QTEST_MAIN(PreviewPanelTest)
#include "tst_preview_panel.moc"
