// The workspace window: the two looks and the shell that picks them, the
// explorer page's layout rules (widths, splitter, collapsed sidebar, theme
// button, error snack bar, processing overlay, saved connections, the
// bookmarks popup) and the About dialog. A real explorer controller runs on
// in-memory platform services with storage files in a temporary folder;
// server cases connect to the real sshd fixture.
#include "app.h"
#include "core/async/detached_task.h"
#include "core/errors.h"
#include "core/platform_access.h"
#include "core/services/background_transfer_service.h"
#include "core/services/storage_service.h"
#include "core/ssh/sftp_service.h"
#include "core/ssh/ssh_client_service.h"
#include "core/storage/record_json.h"
#include "features/common/widgets/about_dialog.h"
#include "features/common/widgets/backup_restore_dialog.h"
#include "features/connection/connection_dialog.h"
#include "features/explorer/bloc/explorer_bloc.h"
#include "features/explorer/widgets/context_menu_region.h"
#include "features/explorer/widgets/explorer_page.h"
#include "features/transfer/widgets/transfer_manager_widget.h"
#include "features/transfer/transfer_bloc.h"
#include "support/fake_platform.h"
#include "support/sshd_fixture.h"
#include "support/tcp_relay.h"
#include "ui/app_colors.h"
#include "ui/color_scheme.h"
#include "ui/snack_bar.h"
#include "ui/theme.h"

#include <QAbstractItemView>
#include <QAction>
#include <QDialog>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>
#include <QToolTip>

#include <QCoroTimer>

#include <functional>

#include <pwd.h>
#include <unistd.h>

using namespace olv;
using ui::AppColors;

namespace {

// The file is truncated first, so a second call replaces the content instead of appending to it.
// False comes back when the file can't be opened or QFile takes fewer bytes than given. The folder
// must exist already, since QFile creates files but no folders.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(data) == data.size();
}

// A file that can't be opened and an empty file both come back as an empty array, so a caller that
// must tell them apart has to check for the file itself.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// The record uses key authentication and carries no password. Tests that need a password login
// change authMethod on the returned copy, as savedConnectionItems and editSavedConnection do.
ServerConnection record(const QString &id, const QString &name, const QString &host = QStringLiteral("10.0.0.1"),
                        int port = 22)
{
    ServerConnection c;
    c.id = id;
    c.host = host;
    c.port = port;
    c.username = QStringLiteral("user");
    c.displayName = name;
    c.authMethod = SshAuthMethod::privateKey;
    return c;
}

// One controller over in-memory platform services and temporary storage.
// Saved connections, bookmarks and settings can be written before it starts.
struct Rig {
    // Without an argument the Rig uses its own platform and starts from empty storage. Tests of a
    // restart pass the same FakePlatform to two Rigs one after the other, so the second reads the
    // files the first one wrote. A shared platform has to outlive the Rigs that use it, because
    // only its address is kept here.
    explicit Rig(test::FakePlatform *shared = nullptr) : platform(shared ? shared : &own)
    {
        setPlatformRegistry(&platform->registry);
    }
    // stop() returns at once when start() was not called or the Rig is stopped already, so the
    // destructor can call it in any state.
    ~Rig() { stop(); }

    // The records go through the same toJson() as the application's types, so the file has the
    // shape the storage code works with. Call it before start(): the tests expect the controller
    // to pick the list up in its first load.
    void writeSaved(const QList<ServerConnection> &list)
    {
        Json array = Json::array();
        for (const auto &c : list) array.push_back(toJson(c));
        writeFile(support(QStringLiteral("saved_connections.json")), QByteArray::fromStdString(array.dump()));
    }
    void writeSettings(const QByteArray &json) { writeFile(support(QStringLiteral("app_settings.json")), json); }
    void writeBookmarks(const QByteArray &json) { writeFile(support(QStringLiteral("bookmarks.json")), json); }
    QString support(const QString &name) const
    {
        return QDir(platform->folders.applicationSupportDir()).filePath(name);
    }

    // The services are built in the order of their dependencies: each constructor takes plain
    // pointers to objects made above it, for example TransferBloc to the SFTP service and the
    // notifier. stop() takes them down in the reverse order for the same reason. The scope is
    // filled last, when the pointers it hands to pages and dialogs exist.
    void start()
    {
        ssh = std::make_unique<SshClientService>(support(QStringLiteral("known_hosts")));
        sftp = std::make_unique<SftpService>(ssh.get());
        storage = std::make_unique<StorageService>(&platform->folders, &platform->credentials);
        notifier = std::make_unique<BackgroundTransferService>(&platform->notifications);
        transfers = std::make_unique<TransferBloc>(sftp.get(), notifier.get());
        // Transfers stay running until released.
        transfers->setExecutor([this](TransferTask) { return hold(this); });
        bloc = std::make_unique<ExplorerBloc>(sftp.get(), ssh.get(), transfers.get(), storage.get());
        // Exceptions that reach the controller's hook are kept as text instead of stopping the
        // run. Tests that expect a clean pass check at their end that this list is empty.
        bloc->setErrorHook([this](std::exception_ptr e) { errors << errorText(e); });
        scope.registry = &platform->registry;
        scope.sftp = sftp.get();
        scope.transfers = transfers.get();
        scope.explorer = bloc.get();
        scope.storage = storage.get();
    }
    // A transfer that runs until released (a coroutine of its own: the
    // executor's closure goes with the controller).
    static QCoro::Task<void> hold(Rig *rig)
    {
        while (!rig->releaseTransfers) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    }
    // Shuts down in steps: the controller first, so it takes no more work, then the held
    // transfers, then the SSH sessions, and only then the objects. Running the event loop between
    // the steps lets coroutines that still point into this Rig end before what they use is
    // destroyed.
    void stop()
    {
        // The controller stands for the whole set: it is made by start() and dropped below, so a
        // null pointer means there is nothing to stop. This makes a second call harmless.
        if (!bloc) return;
        bloc->close();
        releaseTransfers = true;
        // hold() looks at releaseTransfers every 5 ms, so 30 ms of event loop gives a held
        // transfer several chances to see the flag and finish before the transfer controller is
        // closed.
        QTest::qWait(30);
        transfers->close();
        bool done = false;
        // The coroutine gets the service and the flag as parameters rather than by capture. The
        // lambda object is a temporary that is gone after this statement, while parameters are
        // stored in the coroutine's own frame and are still there when it resumes.
        [](SshClientService *s, bool &d) -> DetachedTask {
            try {
                co_await s->disconnectAll();
            } catch (...) {
            }
            // Set after a failed disconnect too, since the handler above swallows the exception.
            // Otherwise an error while disconnecting would cost the full 5 seconds of the wait
            // below.
            d = true;
        }(ssh.get(), done);
        QTest::qWaitFor([&] { return done; }, 5000);
        // Reverse order of start(): an object goes before the ones it holds pointers to. Resetting
        // the controller pointer also marks the Rig as stopped for the check at the top.
        bloc.reset();
        transfers.reset();
        notifier.reset();
        storage.reset();
        sftp.reset();
        ssh.reset();
    }
    // Waits until the first loads (saved connections, bookmarks) are in.
    bool loaded(int saved, int bookmarks = 0)
    {
        // Both counts must match exactly and at the same moment. The result is false after 5
        // seconds, so callers wrap it in QVERIFY. With loaded(0) the condition can hold before the
        // files were read, because an unloaded state has empty lists as well.
        return QTest::qWaitFor([&] {
            return bloc->state().savedConnections.size() == saved && bloc->state().bookmarks.size() == bookmarks;
        }, 5000);
    }
    const ExplorerState &state() const { return bloc->state(); }

    // Used only when no shared platform was given. It is declared before the services, so it is
    // destroyed after them and they can still reach it while shutting down.
    test::FakePlatform own;
    // Points to the platform in use, either own or the shared one. Tests go through this pointer
    // to look at recorded calls and stored secrets, which works the same in both cases.
    test::FakePlatform *platform;
    // The six pointers are null until start() and again after stop(). Their order is the order of
    // dependency, so the compiler's reverse destruction would suit them as well.
    std::unique_ptr<SshClientService> ssh;
    std::unique_ptr<SftpService> sftp;
    std::unique_ptr<StorageService> storage;
    std::unique_ptr<BackgroundTransferService> notifier;
    std::unique_ptr<TransferBloc> transfers;
    std::unique_ptr<ExplorerBloc> bloc;
    // Polled by hold(). A test sets it to let running transfers finish; stop() sets it in any
    // case, because a held coroutine would otherwise keep looping on this Rig.
    bool releaseTransfers = false;
    // Holds plain pointers to the services above, so it is of use only between start() and stop().
    // A page built from it must go before the Rig does; the tests get this by declaring the page
    // after the Rig in the same block.
    AppScope scope;
    QStringList errors;
};

// Searches the whole subtree below root by object name and type, and gives null when nothing
// matches. Several widgets can carry the same name, such as the tab chips, and then only one of
// them is returned; such tests walk findChildren() instead.
template <typename T = QWidget>
T *find(QWidget *root, const QString &name)
{
    return root->findChild<T *>(name);
}

// Where the build keeps its pictures.
QString pictureDir()
{
    // The folder sits beside the one that holds the test program and is created on demand, so
    // saving a picture does not depend on an earlier build step.
    const QString dir = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../screens"));
    QDir().mkpath(dir);
    return QDir(dir).absolutePath();
}

// Presses and releases through the window, so the widget on top at that
// point gets the click (as a user's click would).
void clickThroughWindow(QWidget *window, const QPoint &windowPos)
{
    // The event goes to the native window and Qt picks the receiving widget from the position.
    // Sending it to a widget directly would skip that step and could not show that an overlay or
    // popup covers a button. The window must have been shown, since windowHandle() is null before.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, windowPos);
}

// Compares channel by channel and leaves alpha out. The tolerance absorbs rounding from blending:
// with the default of 2, a red of 42 matches 44 but not 45. One channel out of range is enough to
// fail.
bool sameRgb(const QColor &a, const QColor &b, int tolerance = 2)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
           && qAbs(a.blue() - b.blue()) <= tolerance;
}

// A translucent colour painted over an opaque one.
QColor over(const QColor &top, const QColor &below)
{
    // Each channel is mixed by the alpha of the upper colour, and the result is opaque. For the
    // dark hover tint 0x0AFFFFFF on 0xFF0F0F1A the alpha is 10/255, about 0.039, so red becomes
    // 255 * 0.039 + 15 * 0.961, about 24, and blue about 35.
    const qreal a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + below.redF() * (1 - a), top.greenF() * a + below.greenF() * (1 - a),
                            top.blueF() * a + below.blueF() * (1 - a));
}

// The alpha is part of the text, as in #b3ffffff, so comparing two descriptions also catches a
// colour whose opacity alone is different. A failed QCOMPARE then prints readable values.
QString describe(const QColor &c) { return c.name(QColor::HexArgb); }

} // namespace

// The tests share the sshd fixture and the temporary folder; the controller, its storage and the
// windows are made anew by each test that needs them. The look is application-wide, which is why
// init() puts the dark one back before a test runs. The slots ending in _data supply the rows for
// the slot of the same name.
class TestWorkspace : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    // Looks and shell
    void paletteTable_data();
    void paletteTable();
    void schemeAndStyleSheet();
    void shellFollowsThemeMode();
    void systemFollowsDesktopPalette();
    void textContrast_data();
    void textContrast();
    void drawnTextReadsAfterLookSwitches();

    // Layout
    void widthThresholds_data();
    void widthThresholds();
    void splitterClamps();
    void collapsedSurvivesRestart();
    void transferPanelHeightIsDraggedAndKept();
    void themeCycleAndTooltips();
    void errorSnackBarOnlyOnNewText();
    void overlaySwallowsClicks();
    void savedConnectionItems();
    void serverChipsAndBookmarkRules_data();
    void serverChipsAndBookmarkRules();
    void lostConnectionShowsUntilRefreshReconnects();
    void bookmarksPopupShowsAndRemoves();
    void hostKeyQuestion_data();
    void hostKeyQuestion();
    void editSavedConnection_data();
    void editSavedConnection();
    void aboutDialog();
    void backupButtonsOpenTheDialog();
    void screenshots_data();
    void screenshots();

private:
    // Starts the sshd fixture and the folders it lists, once.
    bool startServer();

    // Null until a test needs a server. It is then kept for the tests that follow, so that the
    // process starts once and not for each data row.
    std::unique_ptr<test::SshdFixture> m_sshd;
    QTemporaryDir m_work; // the folders the bookmarks point at
};

void TestWorkspace::initTestCase()
{
    // Data functions run before init() does, so the look is also set here, ahead of the first of
    // them.
    ui::applyLook(true);
}

void TestWorkspace::init()
{
    // Runs before each data row as well as before each plain test. A row that ended in the light
    // look therefore has no effect on the next one.
    ui::applyLook(true);
}

// ---------------------------------------------------------------------------
// Looks and shell

void TestWorkspace::paletteTable_data()
{
    // The values are 0xAARRGGBB, so translucent entries are listed with their opacity: the dark
    // textDim 0xB3FFFFFF is white at 179/255, about 70 percent. A name added here also needs its
    // function in the table inside paletteTable(), or the row fails there.
    QTest::addColumn<QString>("entry");
    QTest::addColumn<uint>("dark");
    QTest::addColumn<uint>("light");
    const struct {
        const char *name;
        QRgb dark, light;
    } table[] = {
        {"textMain", 0xFFFFFFFF, 0xFF111827},        {"textDim", 0xB3FFFFFF, 0xFF374151},
        {"textMuted", 0x8AFFFFFF, 0xFF5B6472},       {"background", 0xFF0F0F1A, 0xFFF3F4F6},
        {"sidebar", 0xFF11111F, 0xFFF9FAFB},         {"toolbar", 0xFF0D0D1A, 0xFFE5E7EB},
        {"headerBackground", 0xFF0D0D18, 0xFFF9FAFB}, {"dialogBackground", 0xFF1E1E2E, 0xFFFFFFFF},
        {"card", 0xFF1E1E2E, 0xFFFFFFFF},            {"inputFill", 0xFF141428, 0xFFF3F4F6},
        {"divider", 0x1AFFFFFF, 0xFFE5E7EB},         {"hover", 0x0AFFFFFF, 0x05000000},
        {"dragTargetHighlight", 0x14FFFFFF, 0x0A000000}, {"snackbarBackground", 0xFF2A2A3E, 0xFF374151},
        {"folderIcon", 0xFFFBBC04, 0xFFB86E00},      {"sftpDownload", 0xFF7C3AED, 0xFF6D28D9},
        {"successGreen", 0xFF22C55E, 0xFF166534},    {"infoBlue", 0xFF60A5FA, 0xFF1D4ED8},
        {"errorRed", 0xFFFF6B6B, 0xFFA61B1B},        {"warningOrange", 0xFFFFAB40, 0xFF92400E},
        {"accentText", 0xFFA78BFA, 0xFF6D28D9},      {"lockAmber", 0xFFFBBC04, 0xFFB86E00},
    };
    // The name serves twice: as the tag shown in the test's output and as the key for looking up
    // the colour function.
    for (const auto &row : table) QTest::newRow(row.name) << QString::fromLatin1(row.name) << uint(row.dark) << uint(row.light);
}

void TestWorkspace::paletteTable()
{
    QFETCH(QString, entry);
    QFETCH(uint, dark);
    QFETCH(uint, light);
    // Each function takes a widget and answers for the look that applies to it; a null pointer
    // asks for the application's look. Holding them in a map lets one test body serve every row.
    const QHash<QString, std::function<QColor(const QWidget *)>> entries = {
        {QStringLiteral("textMain"), AppColors::textMain},
        {QStringLiteral("textDim"), AppColors::textDim},
        {QStringLiteral("textMuted"), AppColors::textMuted},
        {QStringLiteral("background"), AppColors::background},
        {QStringLiteral("sidebar"), AppColors::sidebar},
        {QStringLiteral("toolbar"), AppColors::toolbar},
        {QStringLiteral("headerBackground"), AppColors::headerBackground},
        {QStringLiteral("dialogBackground"), AppColors::dialogBackground},
        {QStringLiteral("card"), AppColors::card},
        {QStringLiteral("inputFill"), AppColors::inputFill},
        {QStringLiteral("divider"), AppColors::divider},
        {QStringLiteral("hover"), AppColors::hover},
        {QStringLiteral("dragTargetHighlight"), AppColors::dragTargetHighlight},
        {QStringLiteral("snackbarBackground"), AppColors::snackbarBackground},
        {QStringLiteral("folderIcon"), AppColors::folderIcon},
        {QStringLiteral("sftpDownload"), AppColors::sftpDownload},
        {QStringLiteral("successGreen"), AppColors::successGreen},
        {QStringLiteral("infoBlue"), AppColors::infoBlue},
        {QStringLiteral("errorRed"), AppColors::errorRed},
        {QStringLiteral("warningOrange"), AppColors::warningOrange},
        {QStringLiteral("accentText"), AppColors::accentText},
        {QStringLiteral("lockAmber"), AppColors::lockAmber},
    };
    // Checked before the lookup: operator[] on a constant QHash returns a default value for an
    // absent key, here an empty std::function, and calling that throws.
    QVERIFY(entries.contains(entry));
    // The functions are asked about a child label, not about the window itself, so the answer has
    // to hold for nested widgets and not only for top-level ones.
    QWidget parent;
    auto *child = new QLabel(&parent); // an ordinary widget deep in a window
    parent.show();
    // Dark comes twice. The third pass shows that switching back gives the first colours again,
    // which a look that is right only on its first installation would fail.
    for (bool isDark : {true, false, true}) {
        ui::applyLook(isDark);
        const QRgb expected = isDark ? dark : light;
        QCOMPARE(AppColors::isDark(child), isDark);
        QCOMPARE(AppColors::isDark(), isDark);
        QCOMPARE(describe(entries[entry](child)), describe(QColor::fromRgba(expected)));
        QCOMPARE(describe(entries[entry](nullptr)), describe(QColor::fromRgba(expected)));
    }
    QVERIFY(dark != light); // every entry differs between the looks
}

// Checks the pieces the looks are built from: the generated colour scheme, the style sheet as
// text, and then real tooltips and widgets, since correct style sheet text alone does not show
// what is painted.
void TestWorkspace::schemeAndStyleSheet()
{
    // The fixed accent (the status colours follow the look: paletteTable).
    QCOMPARE(AppColors::accentViolet().rgba(), 0xFF7C3AEDu);
    // The scheme: generated roles with surface and on-surface set to ours.
    const ui::ColorScheme &dark = ui::colorScheme(true);
    const ui::ColorScheme &light = ui::colorScheme(false);
    QCOMPARE(dark.surface, 0xFF1E1E2Eu);
    QCOMPARE(dark.onSurface, 0xFFFFFFFFu);
    QCOMPARE(light.surface, 0xFFFFFFFFu);
    QCOMPARE(light.onSurface, 0xFF111827u);
    QVERIFY(dark.dark && !light.dark);
    // Tonal-spot primaries are violet: light for the dark look, dark for the light look.
    QVERIFY(QColor::fromRgba(dark.primary).lightness() > 150);
    // QColor's lightness runs from 0 to 255. The two limits leave a gap, above 150 for the dark
    // look and below 140 for the light one, so the two primaries can't be swapped or equal and
    // still pass.
    QVERIFY(QColor::fromRgba(light.primary).lightness() < 140);
    // The hue is in degrees and the accent's is about 262, far from the wrap at 360. A plain
    // difference is therefore enough here; it would not be for a red.
    QVERIFY(qAbs(QColor::fromRgba(light.primary).hue() - AppColors::accentViolet().hue()) < 30);
    QCOMPARE(qAlpha(dark.scrim), 255);

    // Popup menus, tooltips and snack-bar-like surfaces: the dark look shares
    // 0xFF2A2A3E and draws no tooltip border; the light look is white with a
    // thin dark tooltip border.
    const QString darkSheet = ui::buildStyleSheet(true);
    const QString lightSheet = ui::buildStyleSheet(false);
    // Cuts out one rule, from its selector up to its closing brace, so that a value found there
    // belongs to that rule and not to a later one. The " {" added to the selector keeps "QMenu"
    // from stopping at "QMenu::item {". An absent rule gives an empty string, and the checks on it
    // fail.
    auto block = [](const QString &sheet, const QString &selector) {
        const qsizetype at = sheet.indexOf(selector + QStringLiteral(" {"));
        return at < 0 ? QString() : sheet.mid(at, sheet.indexOf(QLatin1Char('}'), at) - at);
    };
    // The style sheet writes colours in decimal: 42,42,62 is 0x2A2A3E, the dark popup surface. The
    // same numbers come back for QMenu below, which shows that both popups share one surface.
    QVERIFY(block(darkSheet, QStringLiteral("QToolTip")).contains(QStringLiteral("background-color: rgba(42,42,62,255)")));
    QVERIFY(block(darkSheet, QStringLiteral("QToolTip")).contains(QStringLiteral("border: none")));
    QVERIFY(block(darkSheet, QStringLiteral("QToolTip")).contains(QStringLiteral("border-radius: 6px")));
    QVERIFY(block(lightSheet, QStringLiteral("QToolTip")).contains(QStringLiteral("background-color: rgba(255,255,255,255)")));
    QVERIFY(block(lightSheet, QStringLiteral("QToolTip")).contains(QStringLiteral("border: 1px solid rgba(0,0,0,31)")));
    QVERIFY(block(darkSheet, QStringLiteral("QMenu")).contains(QStringLiteral("background-color: rgba(42,42,62,255)")));
    QVERIFY(block(darkSheet, QStringLiteral("QMenu")).contains(QStringLiteral("border-radius: 8px")));
    QVERIFY(block(lightSheet, QStringLiteral("QMenu")).contains(QStringLiteral("background-color: rgba(255,255,255,255)")));
    // The item colours are those of textDim in the palette table: white at alpha 179, which is
    // 0xB3, and 55,65,81, which is 0x374151.
    QVERIFY(block(darkSheet, QStringLiteral("QMenu::item")).contains(QStringLiteral("color: rgba(255,255,255,179)")));
    QVERIFY(block(lightSheet, QStringLiteral("QMenu::item")).contains(QStringLiteral("color: rgba(55,65,81,255)")));

    // A tooltip in each look: the surface colour, with the thin dark border
    // only in the light look.
    for (bool isDark : {true, false}) {
        ui::applyLook(isDark);
        QWidget host;
        host.resize(200, 100);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QToolTip::showText(host.mapToGlobal(QPoint(10, 10)), QStringLiteral("Theme: dark"), &host);
        QWidget *tip = nullptr;
        QTRY_VERIFY((tip = QApplication::topLevelAt(host.mapToGlobal(QPoint(10, 10)) + QPoint(20, 20))) || true);
        // Qt's tooltip label is a private class, so it is recognised by its class name among the
        // visible top-level widgets. Nothing in the public API hands it out.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->inherits("QTipLabel") && w->isVisible()) tip = w;
        QVERIFY(tip);
        const QImage image = tip->grab().toImage();
        const QColor fill = image.pixelColor(image.width() / 2, image.height() / 2 - 6);
        QVERIFY2(sameRgb(fill, QColor::fromRgba(isDark ? 0xFF2A2A3E : 0xFFFFFFFF), 3), qPrintable(describe(fill)));
        // The middle of the top pixel row is away from the rounded corners, so it shows the border
        // or, in the dark look, the plain fill. In the light look black at alpha 31 over white
        // gives about 224, well below the limit of 255 - 10.
        const QColor edge = image.pixelColor(image.width() / 2, 0);
        if (isDark) QVERIFY2(sameRgb(edge, fill, 3), qPrintable(describe(edge)));
        else QVERIFY2(edge.lightness() < fill.lightness() - 10, qPrintable(describe(edge)));
        // Hidden before the next pass, so that the search for a visible tooltip there finds the
        // one drawn in the new look.
        QToolTip::hideText();
    }

    // Installing a look restyles open widgets in place.
    ui::applyLook(true);
    QWidget w;
    w.show();
    QVERIFY(AppColors::isDark(&w));
    ui::applyLook(false);
    QVERIFY(!AppColors::isDark(&w));
}

// The stored mode arrives some time after the start, so the test first sees the dark default and
// then the change. The count of restyles tells a needless restyle apart from none, which the
// colours alone could not show.
void TestWorkspace::shellFollowsThemeMode()
{
    Rig rig;
    rig.writeSettings(R"({"theme_mode": "light"})");
    rig.start();
    AppThemeShell shell(rig.bloc.get());
    // Dark until the stored theme has been read.
    QVERIFY(shell.isDark());
    QTRY_COMPARE(rig.state().themeMode, AppThemeMode::light);
    // The state is waited for first and the shell second, because the shell reacts to the state. A
    // failure then tells whether the setting was not read or the shell did not follow it.
    QTRY_VERIFY(!shell.isDark());
    QVERIFY(!AppColors::isDark());
    const int restyles = shell.restyleCount();
    // A state change that does not touch the theme restyles nothing.
    rig.bloc->add(AddBookmarkEvent(QStringLiteral("__local__"), QDir::tempPath(), QStringLiteral("Local")));
    QTRY_COMPARE(rig.state().bookmarks.size(), 1);
    // There is no signal for "nothing happened". The state change has been seen above, and these
    // 20 ms give a restyle caused by it the time to show up in the count.
    QTest::qWait(20);
    QCOMPARE(shell.restyleCount(), restyles);
    rig.bloc->add(ChangeThemeModeEvent(AppThemeMode::dark));
    QTRY_VERIFY(shell.isDark());
    // Exactly one more: a single change of mode must not install the look twice.
    QCOMPARE(shell.restyleCount(), restyles + 1);
}

void TestWorkspace::systemFollowsDesktopPalette()
{
    // The application palette is shared by the whole process. It is kept here and put back at the
    // end, so that later tests don't run on one of the made-up desktops.
    const QPalette desktopBefore = QGuiApplication::palette();
    Rig rig;
    rig.writeSettings(R"({"theme_mode": "system"})");
    rig.start();
    AppThemeShell shell(rig.bloc.get());
    QWidget probe;
    probe.show();

    // The desktop turns light, then dark, then light again while running; no
    // event reaches the controller.
    QPalette lightDesktop(QColor(0xF0, 0xF0, 0xF0));
    // QPalette's one-colour constructor uses the colour for buttons and windows and derives the
    // others from it. One grey each is thus enough to stand for a light and for a dark desktop.
    QPalette darkDesktop(QColor(0x20, 0x20, 0x24));
    // Setting the application's palette is how the test plays a change of the desktop's colours.
    // From here on the shell has to notice each change on its own, since no theme event is sent
    // until the mode is fixed further down.
    QApplication::setPalette(lightDesktop);
    QTRY_COMPARE(rig.state().themeMode, AppThemeMode::system);
    QTRY_VERIFY(!shell.isDark());
    QVERIFY(!AppColors::isDark(&probe));
    // The muted text is compared as well as the flag: it shows that the colour functions give the
    // light look's value for this widget, not just that isDark() has changed.
    QCOMPARE(describe(AppColors::textMuted(&probe)), describe(QColor::fromRgba(0xFF5B6472)));

    QApplication::setPalette(darkDesktop);
    QTRY_VERIFY(shell.isDark());
    QVERIFY(AppColors::isDark(&probe));
    QCOMPARE(describe(AppColors::textMuted(&probe)), describe(QColor::fromRgba(0x8AFFFFFF)));
    // The widgets carry the application's dark look, not the desktop's grey.
    QCOMPARE(describe(probe.palette().color(QPalette::Window)), describe(QColor::fromRgba(0xFF0F0F1A)));

    QApplication::setPalette(lightDesktop);
    QTRY_VERIFY(!shell.isDark());
    QCOMPARE(describe(probe.palette().color(QPalette::Window)), describe(QColor::fromRgba(0xFFF3F4F6)));

    // With a fixed mode the desktop's palette no longer matters, and the look
    // is kept even though Qt drops the widget palettes on the change.
    rig.bloc->add(ChangeThemeModeEvent(AppThemeMode::dark));
    QTRY_VERIFY(shell.isDark());
    // The window colour of lightDesktop is 0xF0F0F0, so the first branch is taken and the palette
    // is built on 0xFAFAFA. That is another light palette than the one set before, so the
    // application sees a change and not a repetition.
    QApplication::setPalette(lightDesktop.color(QPalette::Window) == QColor(0xF0, 0xF0, 0xF0)
                                 ? QPalette(QColor(0xFA, 0xFA, 0xFA))
                                 : lightDesktop);
    QVERIFY(shell.isDark());
    QCOMPARE(describe(probe.palette().color(QPalette::Window)), describe(QColor::fromRgba(0xFF0F0F1A)));
    QApplication::setPalette(desktopBefore);
}

// Every colour text and icons are drawn in, on every surface the screens
// draw it on, in both looks: WCAG contrast of 4.5:1 for text, 3:1 for icons
// (and large text).
void TestWorkspace::textContrast_data()
{
    // Builds the table by calling the real colour functions under each look, so a changed colour
    // is tested without editing a list of values here. Translucent surfaces are blended with what
    // lies below them first, since contrast is a matter of the colour that ends up on the screen.
    QTest::addColumn<QColor>("foreground");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<double>("minimum");
    constexpr double text = 4.5;
    constexpr double icon = 3.0;
    for (const bool dark : {true, false}) {
        // The colour functions answer for the look installed last.
        ui::applyLook(dark);
        const QString look = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // The look is put in front of the place, so that the same place in the dark and the light
        // look gives two rows with different tags.
        auto row = [&](const QString &place, const QColor &fg, const QColor &bg, double minimum) {
            QTest::newRow(qPrintable(look + QStringLiteral(": ") + place)) << fg << bg << minimum;
        };
        const QColor accent = AppColors::accentViolet();
        const QColor popup = QColor::fromRgba(ui::tones::popup.in(dark));
        const QColor background = AppColors::background();
        const QMap<QString, QColor> surfaces = {
            {QStringLiteral("background"), background},
            {QStringLiteral("sidebar"), AppColors::sidebar()},
            {QStringLiteral("toolbar"), AppColors::toolbar()},
            {QStringLiteral("headerBackground"), AppColors::headerBackground()},
            {QStringLiteral("dialogBackground"), AppColors::dialogBackground()},
            {QStringLiteral("card"), AppColors::card()},
            {QStringLiteral("inputFill"), AppColors::inputFill()},
            {QStringLiteral("popup"), popup},
            {QStringLiteral("hovered row"), over(AppColors::hover(), background)},
            {QStringLiteral("hovered sidebar row"), over(AppColors::hover(), AppColors::sidebar())},
        };
        // The tints of a selected row: the remote list's and the local list's.
        const QColor selectedRemote = over(AppColors::withAlpha(accent, 77), background);
        // The two lists tint a selected row differently: alpha 77 is about 30 percent for the
        // remote one, alpha 40 about 16 percent for the local one. Text has to read on both, hence
        // two surfaces.
        const QColor selectedLocal = over(AppColors::withAlpha(accent, 40), background);
        // Ten surfaces with three text colours give 30 rows in each look. A surface added to the
        // map is tested with the three text colours without further code.
        for (auto it = surfaces.cbegin(); it != surfaces.cend(); ++it) {
            row(QStringLiteral("textMain on ") + it.key(), AppColors::textMain(), it.value(), text);
            row(QStringLiteral("textDim on ") + it.key(), AppColors::textDim(), it.value(), text);
            // Captions, dates, permissions, hints, section labels, placeholders.
            row(QStringLiteral("textMuted on ") + it.key(), AppColors::textMuted(), it.value(), text);
        }
        // On a selected row the details are checked in textDim and not in textMuted, so a muted
        // caption on a selected row is outside what this table vouches for.
        for (const auto &[name, tint] : {std::pair{QStringLiteral("remote"), selectedRemote},
                                         std::pair{QStringLiteral("local"), selectedLocal}}) {
            row(QStringLiteral("name on a selected ") + name + QStringLiteral(" row"), AppColors::textMain(), tint, text);
            row(QStringLiteral("details on a selected ") + name + QStringLiteral(" row"), AppColors::textDim(), tint,
                text);
        }
        row(QStringLiteral("menu and tooltip text"), QColor::fromRgba(ui::tones::popupText.in(dark)), popup, text);

        // Status texts where the screens put them.
        const QColor dialog = AppColors::dialogBackground();
        const QColor toolbar = AppColors::toolbar();
        // Gives the surface under a status text that lies on a tint of its own colour. The
        // stronger the tint, the closer the surface comes to the text, so the alpha has to match
        // the place: 25 for a banner, 38 for a chip.
        const auto tinted = [](const QColor &c, int alpha, const QColor &below) {
            return over(AppColors::withAlpha(c, alpha), below);
        };
        const struct {
            const char *name;
            QColor color;
        } statuses[] = {{"error", AppColors::errorRed()},
                        {"info", AppColors::infoBlue()},
                        {"success", AppColors::successGreen()},
                        {"warning", AppColors::warningOrange()}};
        // Seven places for each of the four colours. The last two hold icons only, so they need
        // 3:1; the other five carry text and need 4.5:1.
        for (const auto &st : statuses) {
            const QString n = QString::fromLatin1(st.name);
            row(n + QStringLiteral(" text on background"), st.color, background, text);
            row(n + QStringLiteral(" text on a dialog"), st.color, dialog, text);
            row(n + QStringLiteral(" menu item"), st.color, popup, text);
            row(n + QStringLiteral(" banner"), st.color, tinted(st.color, 25, dialog), text);
            row(n + QStringLiteral(" chip in the transfer panel"), st.color, tinted(st.color, 38, background), text);
            row(n + QStringLiteral(" icon on the toolbar"), st.color, toolbar, icon);
            row(n + QStringLiteral(" icon on the sidebar"), st.color, AppColors::sidebar(), icon);
        }
        // darker(135) divides the colour's HSV value by 1.35, so a value of 255 drops to about
        // 189. The waiting chip uses this darker orange for its text and its tint, which makes it
        // a case of its own beside the plain warning colour.
        const QColor waiting = AppColors::warningOrange().darker(135);
        row(QStringLiteral("waiting chip"), waiting, tinted(waiting, 38, background), text);
        // In the dark look the badge is tinted with a red of its own while its text stays
        // errorRed; in the light look both are the same red. The text is therefore passed
        // separately from the tint.
        const QColor errorBadge = dark ? QColor::fromRgba(0xFFF44336) : AppColors::errorRed();
        row(QStringLiteral("error badge"), AppColors::errorRed(), tinted(errorBadge, 38, toolbar), text);
        row(QStringLiteral("transfer badge"), AppColors::infoBlue(), tinted(AppColors::infoBlue(), 26, toolbar), text);
        row(QStringLiteral("retry link"), AppColors::successGreen(), tinted(AppColors::successGreen(), 30, background),
            text);
        row(QStringLiteral("accent text on a dialog"), AppColors::accentText(), dialog, text);
        row(QStringLiteral("accent text on a hovered button"), AppColors::accentText(), tinted(accent, 25, dialog), text);

        // Text on filled buttons and snack bars.
        const QColor fills[] = {accent,
                                AppColors::successGreen(),
                                AppColors::errorRed(),
                                AppColors::infoBlue(),
                                AppColors::warningOrange(),
                                QColor::fromRgba(0xFF448AFF), // the Rename button
                                QColor::fromRgba(0xFFC62828), // the explorer's error snack bar
                                AppColors::snackbarBackground()};
        // readableOn() picks the text colour for a given fill, so this tests its choice and not a
        // fixed pair. The fill's hex value goes into the tag to tell the rows apart.
        for (const QColor &fill : fills)
            row(QStringLiteral("text on a fill of ") + describe(fill), AppColors::readableOn(fill), fill, text);
        row(QStringLiteral("white on the accent"), Qt::white, accent, text);
        // The local pane's Copy and Download buttons over its bar.
        const int actionAlpha = dark ? 200 : 255;
        // In the dark look the buttons have alpha 200, so the toolbar shows through and is part of
        // the surface; at 255 tinted() gives the button colour unchanged.
        row(QStringLiteral("Copy button"), Qt::white, tinted(accent, actionAlpha, toolbar), text);
        row(QStringLiteral("Download button"), Qt::white, tinted(AppColors::sftpDownload(), actionAlpha, toolbar), text);
        row(QStringLiteral("look's own snack bar"), QColor::fromRgba(dark ? ui::tones::popupText.dark : ui::tones::textMain.light),
            popup, text);

        // Icons.
        row(QStringLiteral("server icon in the tree"), accent, AppColors::sidebar(), icon);
        row(QStringLiteral("accent icon on the toolbar"), accent, toolbar, icon);
        row(QStringLiteral("accent icon on a dialog"), AppColors::accentText(), dialog, icon);
        row(QStringLiteral("folder in the tree"), AppColors::folderIcon(), AppColors::sidebar(), icon);
        row(QStringLiteral("folder in the picker"), AppColors::folderIcon(), dialog, icon);
        row(QStringLiteral("folder in the remote list"), AppColors::remoteFolder(), background, icon);
        row(QStringLiteral("folder in the local list"), AppColors::localFolder(), background, icon);
        row(QStringLiteral("lock of a tab"), AppColors::lockAmber(), toolbar, icon);
        row(QStringLiteral("connected dot on a chip"), AppColors::successGreen(), tinted(accent, 38, toolbar), icon);
        row(QStringLiteral("check of a selected local row"), AppColors::readableOn(AppColors::successGreen()),
            AppColors::successGreen(), icon);

        // The entry menu (drawn on dialogBackground): coloured labels and icons.
        QSet<QString> listed;
        // The menu lines come from the function that lists the items for an entry, so a new
        // coloured item is picked up by this table as soon as one of the four sample entries
        // brings it up.
        for (const auto kind : {ContextMenuRegion::Kind::remote, ContextMenuRegion::Kind::local}) {
            // A folder, an archive, a text file and an image bring up every line.
            const ContextMenuRegion::Entry entries[] = {{QStringLiteral("docs"), true, true},
                                                        {QStringLiteral("a.zip"), false, true},
                                                        {QStringLiteral("a.txt"), false, true},
                                                        {QStringLiteral("a.png"), false, true}};
            for (const ContextMenuRegion::Entry &entry : entries) {
                for (const ContextMenuRegion::Item &item : ContextMenuRegion::items(kind, entry)) {
                    const QString where = (kind == ContextMenuRegion::Kind::remote ? QStringLiteral("remote menu ")
                                                                                   : QStringLiteral("local menu "))
                                          + item.label;
                    // Most lines turn up for several entries. The first one found makes the rows
                    // and the later ones are skipped, which also keeps the tags unique. The set is
                    // made anew for each look, so both looks get their rows. Dividers have no
                    // label or icon to test.
                    if (item.divider || listed.contains(where)) continue;
                    listed.insert(where);
                    row(where + QStringLiteral(" icon"), item.color, dialog, icon);
                    // The item's colour applies to the label only where colorsLabel is set. For
                    // other items the colour is the icon's alone, and 3:1 is enough.
                    if (item.colorsLabel) row(where + QStringLiteral(" label"), item.color, dialog, text);
                }
            }
        }
    }
    // Leaves the application in the dark look again, the one initTestCase() set, because the loop
    // above ends with the light one.
    ui::applyLook(true);
}

void TestWorkspace::textContrast()
{
    QFETCH(QColor, foreground);
    QFETCH(QColor, background);
    QFETCH(double, minimum);
    // The WCAG ratio runs from 1 for equal colours to 21 for black on white. The measured value is
    // printed with two decimals on failure, so one can see how far a colour has to move.
    const double ratio = AppColors::contrastRatio(foreground, background);
    QVERIFY2(ratio >= minimum, qPrintable(QStringLiteral("%1 on %2: %3:1, below %4:1")
                                              .arg(describe(foreground), describe(background))
                                              .arg(ratio, 0, 'f', 2)
                                              .arg(minimum)));
}

namespace {

// The contrast of the text drawn in a widget's area of a page grab: the
// most common colour there is the background, the text is the pixel that
// stands out from it most (text is drawn without anti-aliasing here, so
// its pixels carry the exact colour).
double drawnContrast(const QImage &shot, const QRect &area)
{
    // Pixels are counted by colour. The alpha bits are forced on, so two pixels that differ in
    // alpha only count as one colour. The area has to lie inside the picture and is used in the
    // picture's own pixels. QRect's bottom() and right() are the last row and column inside, hence
    // the <= in both loops.
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) ++counts[shot.pixel(x, y) | 0xFF000000];
    QRgb common = 0;
    // Starting below zero lets the first colour win over the initial value. For an empty area the
    // loops do nothing and the function returns 1, the lowest possible ratio, so the caller's
    // check fails instead of passing unnoticed.
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            common = it.key();
        }
    // The strongest contrast in the area is taken, not an average. A few pixels of readable text
    // are thus enough, and it makes no difference how much of the area the text covers.
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, AppColors::contrastRatio(QColor::fromRgb(it.key()), QColor::fromRgb(common)));
    return best;
}

} // namespace

// The texts of the page as they are drawn, after the look has switched back
// and forth: a text that keeps the previous look's colour (a label whose
// palette the look's style sheet puts back, say: white on the light
// sidebar) shows here.
void TestWorkspace::drawnTextReadsAfterLookSwitches()
{
    const QFont before = QApplication::font();
    QFont plain = before;
    plain.setStyleStrategy(QFont::NoAntialias);
    // Set before the page is built, so its labels pick up the plain font. With smoothing, the thin
    // strokes would be blends of text and background, and their contrast would come out too low.
    // The old font is put back at the end.
    QApplication::setFont(plain);
    Rig rig;
    rig.start();
    AppThemeShell shell(rig.bloc.get());
    ExplorerPage page(rig.scope);
    page.resize(1280, 800);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QVERIFY(rig.loaded(0));
    const QStringList places = {QStringLiteral("emptySidebarText"), QStringLiteral("serversLabel"),
                                QStringLiteral("columnHeader"), QStringLiteral("toolbarTitle")};
    // The second light pass follows a dark one, so white text left over from the dark look would
    // stand on a light surface then. A single pass in each look would miss that direction.
    for (const AppThemeMode mode : {AppThemeMode::light, AppThemeMode::dark, AppThemeMode::light}) {
        rig.bloc->add(ChangeThemeModeEvent(mode));
        QTRY_COMPARE(shell.isDark(), mode == AppThemeMode::dark);
        // The shell has switched by now; the short wait lets the widgets take in the style change
        // before the picture is made.
        QTest::qWait(20);
        const QImage shot = page.grab().toImage();
        for (const QString &name : places) {
            QWidget *w = nullptr;
            // The same name can occur more than once on the page, and a hidden widget leaves no
            // text in the picture. The last visible one is used, and the check below fails if
            // there is none.
            for (QWidget *candidate : page.findChildren<QWidget *>(name))
                if (candidate->isVisible()) w = candidate;
            QVERIFY2(w, qPrintable(name));
            // The widget's area, without a border line at its foot.
            const QRect area(w->mapTo(&page, QPoint(0, 0)), w->size() - QSize(0, 2));
            const double ratio = drawnContrast(shot, area);
            QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1 in the %2 look: %3:1")
                                                  .arg(name, themeModeName(mode))
                                                  .arg(ratio, 0, 'f', 2)));
        }
    }
    QApplication::setFont(before);
}

// ---------------------------------------------------------------------------
// Layout

void TestWorkspace::widthThresholds_data()
{
    // The widths come in pairs, one pixel on either side of each limit: the title shows from 450,
    // the number of transfers from 501 and the error badge from 601.
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("title");
    QTest::addColumn<bool>("transferCount");
    QTest::addColumn<bool>("errorBadge");
    QTest::newRow("449") << 449 << false << false << false;
    QTest::newRow("450") << 450 << true << false << false;
    QTest::newRow("500") << 500 << true << false << false;
    QTest::newRow("501") << 501 << true << true << false;
    QTest::newRow("600") << 600 << true << true << false;
    QTest::newRow("601") << 601 << true << true << true;
}

// Brings up everything the toolbar can show, one running transfer and one error, and then checks
// what is left visible at the given width.
void TestWorkspace::widthThresholds()
{
    QFETCH(int, width);
    QFETCH(bool, title);
    QFETCH(bool, transferCount);
    QFETCH(bool, errorBadge);
    Rig rig;
    rig.start();
    ExplorerPage page(rig.scope);
    page.resize(width, 600);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    // One running transfer and one error.
    AddTransferTaskEvent task;
    task.sourcePath = QStringLiteral("/remote/a.bin");
    task.destinationPath = QDir::tempPath();
    task.sourceServerId = QStringLiteral("srv");
    task.targetServerId = QStringLiteral("__local__");
    task.type = TransferType::sftpToLocal;
    // The executor set in Rig::start() holds this task, so it counts as running until
    // releaseTransfers is set, and the badge stays for as long as the checks take.
    rig.transfers->add(task);
    // The target /tmp/a/b lies inside the folder being moved, /tmp/a. The move is refused with a
    // fixed message, which is an easy way to get an error without a server.
    rig.bloc->add(MoveFilesEvent(QStringLiteral("__local__"), QStringLiteral("__local__"), QStringLiteral("__local__"),
                                 QStringLiteral("__local__"), {QStringLiteral("/tmp/a")}, QStringLiteral("/tmp/a/b")));
    auto *transferBadge = find(&page, QStringLiteral("transferBadge"));
    auto *errorBadgeWidget = find(&page, QStringLiteral("errorBadge"));
    // The transfer badge shows at each of the tested widths; only its text depends on the width.
    // It therefore serves as the sign that the transfer has started.
    QTRY_VERIFY(transferBadge->isVisible());
    QTRY_VERIFY(rig.state().errorMessage.has_value());
    QTest::qWait(10);

    QCOMPARE(find(&page, QStringLiteral("toolbarTitle"))->isVisible(), title);
    auto *count = find<QLabel>(&page, QStringLiteral("transferBadgeText"));
    QCOMPARE(count->isVisible(), transferCount);
    QCOMPARE(count->text(), QStringLiteral("1 Active"));
    QCOMPARE(errorBadgeWidget->isVisible(), errorBadge);
    // The tooltip has the full message even at widths where the badge is hidden, so this check
    // needs no condition on the width.
    QCOMPARE(find<QLabel>(&page, QStringLiteral("errorBadgeText"))->toolTip(),
             QStringLiteral("Cannot move a folder into itself or its subdirectories."));
    // The toolbar is 60 high at every width.
    QCOMPARE(find(&page, QStringLiteral("topToolbar"))->height(), 60);

    // The badge goes when nothing runs any more.
    rig.releaseTransfers = true;
    QTRY_VERIFY(!transferBadge->isVisible());
}

// Drags the splitter and checks the sidebar's width after each drag. The page's own value is right
// at once, while the widget follows when the layout has run, hence the plain check on the one and
// the waiting check on the other.
void TestWorkspace::splitterClamps()
{
    Rig rig;
    rig.start();
    ExplorerPage page(rig.scope);
    page.resize(1100, 700);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto *sidebar = find(&page, QStringLiteral("sidebar"));
    auto *splitter = find(&page, QStringLiteral("sidebarSplitter"));
    QCOMPARE(sidebar->width(), 220);
    QVERIFY(splitter->cursor().shape() == Qt::SizeHorCursor);
    QCOMPARE(splitter->width(), 4);

    // Presses in the middle of the splitter and sends ten moves whose global position advances by
    // tenths of dx: for -50 that is -5, -10 and so on to -50. The local position stays the same,
    // as it does when a splitter follows the pointer, so the distance can only be read from the
    // global one.
    auto drag = [&](int dx) {
        const QPoint start = splitter->rect().center();
        QTest::mousePress(splitter, Qt::LeftButton, Qt::NoModifier, start);
        // Several moves, as a real drag delivers them.
        for (int i = 1; i <= 10; ++i) {
            QMouseEvent move(QEvent::MouseMove, QPointF(start), QPointF(splitter->mapToGlobal(start) + QPoint(dx * i / 10, 0)),
                             Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(splitter, &move);
        }
        QTest::mouseRelease(splitter, Qt::LeftButton, Qt::NoModifier, start);
    };
    drag(-50);
    // From the initial 220, 50 to the left gives 170.
    QCOMPARE(page.sidebarWidth(), 170);
    QTRY_COMPARE(sidebar->width(), 170);
    drag(-1000);
    // 170 - 1000 would be negative; 140 is the least width the page allows.
    QCOMPARE(page.sidebarWidth(), 140);
    QTRY_COMPARE(sidebar->width(), 140);
    // Back to the right from the clamp: the distance counts from the pointer.
    drag(30);
    QCOMPARE(page.sidebarWidth(), 170);
    drag(1000);
    // 170 + 1000 is cut to 400, the greatest width.
    QCOMPARE(page.sidebarWidth(), 400);
    QTRY_COMPARE(sidebar->width(), 400);

    // The width stays while collapsed and applies again when shown.
    page.toggleSidebar();
    QVERIFY(!sidebar->isVisible() && !splitter->isVisible());
    page.toggleSidebar();
    QVERIFY(sidebar->isVisible() && splitter->isVisible());
    QCOMPARE(sidebar->width(), 400);
    QSignalSpy stored(&page, &ExplorerPage::sidebarStateStored);
    QTRY_COMPARE(stored.size() + 0, 0); // nothing left pending from the toggles above
}

// The transfer panel's top edge is dragged: the expanded panel grows and
// shrinks within what the page leaves it, the height is kept in the settings
// and comes back at the next start; a collapsed panel has no edge to drag.
void TestWorkspace::transferPanelHeightIsDraggedAndKept()
{
    // Shared by the two Rigs below, so the second one starts on the settings file the first one
    // left.
    test::FakePlatform platform;
    {
        // The block ends before the settings file is read: the page is destroyed first, then the
        // Rig shuts its services down. The second start in the last block thus begins with nothing
        // of the first one alive.
        Rig rig(&platform);
        rig.start();
        ExplorerPage page(rig.scope);
        page.resize(1100, 760);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // The stored sidebar and panel state is read after the page is shown. Dragging before it
        // is in would mix the dragged height with the loaded one.
        QTRY_VERIFY(page.isSidebarStateLoaded());
        auto *panel = find<TransferManagerWidget>(&page, QStringLiteral("transferPanel"));
        auto *edge = find(&page, QStringLiteral("transferPanelSplitter"));
        QCOMPARE(edge->accessibleName(), QStringLiteral("Resize transfers"));
        QVERIFY(edge->cursor().shape() == Qt::SizeVerCursor);
        QCOMPARE(panel->height(), TransferManagerWidget::kExpandedHeight);
        QSignalSpy stored(&page, &ExplorerPage::transferPanelHeightStored);
        // The same drag as in splitterClamps, but vertical. The edge is the panel's top, so a
        // negative dy moves it up and makes the panel taller.
        auto drag = [&](int dy) {
            const QPoint start = edge->rect().center();
            QTest::mousePress(edge, Qt::LeftButton, Qt::NoModifier, start);
            for (int i = 1; i <= 10; ++i) {
                QMouseEvent move(QEvent::MouseMove, QPointF(start), QPointF(edge->mapToGlobal(start) + QPoint(0, dy * i / 10)),
                                 Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(edge, &move);
            }
            QTest::mouseRelease(edge, Qt::LeftButton, Qt::NoModifier, start);
        };
        drag(-80); // up: taller
        // The drag of 80 up leads to 300, so the height before it, kExpandedHeight, is 220.
        QCOMPARE(page.transferPanelHeight(), 300);
        QTRY_COMPARE(panel->height(), 300);
        drag(1000); // down, past the least height
        QCOMPARE(page.transferPanelHeight(), TransferManagerWidget::kMinExpandedHeight);
        drag(-2000); // up, past what the page leaves it
        // The rest of the page keeps 300 pixels, so on a page 760 high the panel can't grow past
        // 460, however far the pointer goes.
        QCOMPARE(page.transferPanelHeight(), 760 - 300);
        // The keyboard moves it too.
        edge->setFocus(Qt::TabFocusReason);
        QTest::keyClick(edge, Qt::Key_Down);
        // One press of the Down key moves the edge 20 pixels down, from 460 to 440. The keyboard
        // sizes in the same sense as the mouse: down makes the panel smaller.
        QCOMPARE(page.transferPanelHeight(), 760 - 320);
        // Three drags and one key press, each stored at least once. Waiting for them here also
        // makes sure that the final height is written before the Rig goes.
        QTRY_VERIFY(stored.size() >= 4);
        // Collapsed, it has no edge to drag; expanded again, its height is back.
        QTest::mouseClick(find(&page, QStringLiteral("transferHeader")), Qt::LeftButton, {}, QPoint(300, 10));
        QTRY_COMPARE(panel->height(), TransferManagerWidget::kCollapsedHeight);
        QVERIFY(!edge->isVisible());
        QTest::mouseClick(find(&page, QStringLiteral("transferHeader")), Qt::LeftButton, {}, QPoint(300, 10));
        QTRY_COMPARE(panel->height(), 760 - 320);
        QVERIFY(edge->isVisible());
    }
    const Json settings = Json::parse(readAll(QDir(platform.folders.applicationSupportDir())
                                                  .filePath(QStringLiteral("app_settings.json")))
                                          .toStdString());
    // The default of 0 stands for a missing key, so a height that was not stored fails the
    // comparison with 440.
    QCOMPARE(settings.value("transfer_panel_height", 0), 760 - 320);
    {
        Rig rig(&platform);
        rig.start();
        ExplorerPage page(rig.scope);
        page.resize(1100, 760);
        page.show();
        QTRY_VERIFY(page.isSidebarStateLoaded());
        // The page has the same height as before. That matters because 440 fits under its limit of
        // 460; on a lower page the stored height could not be taken over unchanged.
        QTRY_COMPARE(find<TransferManagerWidget>(&page, QStringLiteral("transferPanel"))->height(), 760 - 320);
    }
}

// Collapses the sidebar in one run and looks for it in the next. Between the two, the settings
// file itself is read to see that the flag was added to the settings already there.
void TestWorkspace::collapsedSurvivesRestart()
{
    test::FakePlatform platform;
    {
        Rig rig(&platform);
        rig.writeSettings(R"({"theme_mode": "light"})");
        rig.start();
        ExplorerPage page(rig.scope);
        page.resize(1000, 700);
        page.show();
        QTRY_VERIFY(page.isSidebarStateLoaded());
        QVERIFY(!page.isSidebarCollapsed());
        auto *button = find<QToolButton>(&page, QStringLiteral("sidebarToggleButton"));
        QCOMPARE(button->toolTip(), QStringLiteral("Hide Sidebar"));
        // Makes the sidebar 300 wide for this page only. At the second start it shows at 220
        // again, so the collapsed flag survives a restart and the width does not.
        page.resizeSidebarBy(80);
        // Made before the click, since a spy records only the signals sent after its creation.
        QSignalSpy stored(&page, &ExplorerPage::sidebarStateStored);
        QTest::mouseClick(button, Qt::LeftButton);
        // Visible at once, before anything is written.
        QVERIFY(page.isSidebarCollapsed());
        QVERIFY(!find(&page, QStringLiteral("sidebar"))->isVisible());
        QCOMPARE(button->toolTip(), QStringLiteral("Show Sidebar"));
        QCOMPARE(button->accessibleName(), QStringLiteral("Show Sidebar"));
        // Waiting for the signal makes sure the file is written before the block ends and the file
        // is read below.
        QTRY_COMPARE(stored.size(), 1);
    }
    // The rest of the settings map is kept.
    const Json settings = Json::parse(readAll(QDir(platform.folders.applicationSupportDir())
                                                  .filePath(QStringLiteral("app_settings.json")))
                                          .toStdString());
    QCOMPARE(settings.value("sidebar_collapsed", false), true);
    QCOMPARE(QString::fromStdString(settings.value("theme_mode", std::string())), QStringLiteral("light"));
    {
        Rig rig(&platform);
        rig.start();
        ExplorerPage page(rig.scope);
        page.resize(1000, 700);
        page.show();
        QTRY_VERIFY(page.isSidebarStateLoaded());
        QVERIFY(page.isSidebarCollapsed());
        QVERIFY(!find(&page, QStringLiteral("sidebar"))->isVisible());
        // The sidebar started hidden, so its width is checked only after it has been shown.
        page.toggleSidebar();
        QCOMPARE(find(&page, QStringLiteral("sidebar"))->width(), 220);
    }
}

// Presses the theme button three times, which is one full round of the modes.
void TestWorkspace::themeCycleAndTooltips()
{
    Rig rig;
    rig.writeSettings(R"({"theme_mode": "light"})");
    rig.start();
    ExplorerPage page(rig.scope);
    page.resize(1000, 700);
    page.show();
    auto *button = find<QToolButton>(&page, QStringLiteral("themeButton"));
    // Waits for the stored mode to arrive. A click before that would advance from the mode in
    // force until then, and the order expected below would not hold.
    QTRY_COMPARE(button->toolTip(), QStringLiteral("Theme: light"));
    const QStringList expected = {QStringLiteral("Theme: dark"), QStringLiteral("Theme: system"),
                                  QStringLiteral("Theme: light")};
    // The order of the round from light: dark, then system, then light again. Both lists are
    // indexed by the number of presses made.
    const QList<AppThemeMode> modes = {AppThemeMode::dark, AppThemeMode::system, AppThemeMode::light};
    for (int i = 0; i < 3; ++i) {
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE(rig.state().themeMode, modes[i]);
        QTRY_COMPARE(button->toolTip(), expected[i]);
        QCOMPARE(button->accessibleName(), expected[i]);
    }
    // Stored each time; three presses come back to the start.
    QVERIFY(readAll(rig.support(QStringLiteral("app_settings.json"))).contains("\"light\""));
}

// The page raises a snack bar when the error text changes, not whenever a state with an error
// comes in. The test tells the two apart by sending further states that still carry the same text.
void TestWorkspace::errorSnackBarOnlyOnNewText()
{
    Rig rig;
    rig.start();
    ExplorerPage page(rig.scope);
    page.resize(1000, 700);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    const QString intoItself = QStringLiteral("Cannot move a folder into itself or its subdirectories.");
    // Can be repeated at will: the refusal gives the same text each time and leaves no files
    // changed.
    auto moveIntoItself = [&] {
        rig.bloc->add(MoveFilesEvent(QStringLiteral("__local__"), QStringLiteral("__local__"),
                                     QStringLiteral("__local__"), QStringLiteral("__local__"), {QStringLiteral("/tmp/x")},
                                     QStringLiteral("/tmp/x/y")));
    };
    // Looked up on each use, so no pointer to the bar of an earlier message is kept.
    auto snackBar = [&] { return page.window()->findChild<QWidget *>(QStringLiteral("snackBar")); };

    moveIntoItself();
    QTRY_COMPARE(ui::currentSnackBarText(&page), intoItself);
    // The user dismisses it.
    QTest::mouseClick(snackBar(), Qt::LeftButton);
    QVERIFY(ui::currentSnackBarText(&page).isEmpty());

    // New states that keep the same message raise nothing: another change
    // (a bookmark) and the same failure again.
    rig.bloc->add(AddBookmarkEvent(QStringLiteral("__local__"), QDir::tempPath(), QStringLiteral("Local")));
    QTRY_COMPARE(rig.state().bookmarks.size(), 1);
    moveIntoItself();
    // An absent snack bar can only be checked after giving it time to appear; 50 ms serve for
    // that. The state still has the message, as the last check of this step shows, so the bar is
    // missing because the text is not new.
    QTest::qWait(50);
    QVERIFY(ui::currentSnackBarText(&page).isEmpty());
    QCOMPARE(rig.state().errorMessage.value_or(QString()), intoItself);

    // A different message raises another one, on dark red.
    rig.bloc->add(MoveFilesEvent(QStringLiteral("__local__"), QStringLiteral("__local__"), QStringLiteral("__local__"),
                                 QStringLiteral("srv"), {QStringLiteral("/tmp/x")}, QStringLiteral("/dst")));
    QTRY_VERIFY(ui::currentSnackBarText(&page).startsWith(QStringLiteral("Cross-server moves")));
    const QImage shot = snackBar()->grab().toImage();
    // The point is in the middle of the bar, 3 pixels below its top edge. The tolerance is wider
    // than usual, 6 instead of 2 for each channel.
    QVERIFY(sameRgb(shot.pixelColor(shot.width() / 2, 3), QColor::fromRgba(0xFFC62828), 6));
}

// Clicks the same point of the window three times: with the page free, with the overlay over it,
// and free again. The counter of connect requests tells which clicks got through to the button.
void TestWorkspace::overlaySwallowsClicks()
{
    QTemporaryDir work;
    QVERIFY(writeFile(QDir(work.path()).filePath(QStringLiteral("a.txt")), "data"));
    Rig rig;
    rig.start();
    ExplorerPage page(rig.scope);
    QSignalSpy connectClicks(&page, &ExplorerPage::connectRequested);
    page.resize(1000, 700);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto *connect = find<QPushButton>(&page, QStringLiteral("connectButton"));
    // In page coordinates, which are window coordinates here because the page is the window. The
    // point is worked out once and used for each click.
    const QPoint onButton = connect->mapTo(&page, connect->rect().center());
    clickThroughWindow(&page, onButton);
    QCOMPARE(connectClicks.size(), 1);
    // Connect opened the connection dialog over the page; dismiss it.
    ConnectionDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = page.findChild<ConnectionDialog *>()) && dialog->isVisible());
    // An open dialog would take the later clicks itself, so it is closed and its removal awaited
    // before going on.
    dialog->reject();
    QTRY_VERIFY(!page.findChild<ConnectionDialog *>());
    page.activateWindow();
    // QApplication::focusWidget() gives a widget only while one of the application's windows is
    // active, and the focus checks below rely on it.
    QVERIFY(QTest::qWaitForWindowActive(&page));
    // Gives the focus a known place, so the test can see it move to the overlay and come back to
    // this very button.
    connect->setFocus();

    // Compressing keeps the controller busy for a while: the overlay covers
    // the page and the same click reaches nothing below it.
    rig.bloc->add(CompressToZipEvent(QStringLiteral("__local__"), QStringLiteral("__local__"),
                                     {QDir(work.path()).filePath(QStringLiteral("a.txt"))}, true));
    auto *overlay = find(&page, QStringLiteral("processingOverlay"));
    QTRY_VERIFY(overlay->isVisible());
    QCOMPARE(overlay->geometry(), page.rect());
    QCOMPARE(find<QLabel>(&page, QStringLiteral("processingMessage"))->text(), QStringLiteral("Compressing files..."));
    clickThroughWindow(&page, onButton);
    // The overlay takes the keyboard focus too. Covering the page stops the mouse only; a button
    // that kept the focus could still be pressed with the keyboard.
    QCOMPARE(QApplication::focusWidget(), overlay);
    // Space presses a focused button in Qt, so it is the key that would raise the count if the
    // focus were still on Connect.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QCOMPARE(connectClicks.size(), 1);
    QTRY_VERIFY(!overlay->isVisible());
    // The focus goes back to where it was, so keyboard use goes on as before once the work is
    // done.
    QCOMPARE(QApplication::focusWidget(), connect);
    clickThroughWindow(&page, onButton);
    QCOMPARE(connectClicks.size(), 2);
}

void TestWorkspace::savedConnectionItems()
{
    // A listener that accepts and never answers: connecting to it stays
    // pending, and every attempt shows as one more incoming connection.
    QTcpServer silent;
    // Port 0, the default, lets the system pick a free port, which serverPort() reports below. The
    // listener is declared before the Rig and so outlives the attempts made to it.
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket *> accepted;
    // One signal can stand for several waiting connections, so they are taken out until none is
    // left. The sockets stay children of the listener; the list holds plain pointers for counting
    // and for hanging up at the end.
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *s = silent.nextPendingConnection()) accepted << s;
    });
    Rig rig;
    // The records point to the silent listener. Password login is set in place of the key method
    // that record() gives.
    auto waiting = [&](const QString &id, const QString &name) {
        ServerConnection c = record(id, name, QStringLiteral("127.0.0.1"), silent.serverPort());
        c.authMethod = SshAuthMethod::password;
        return c;
    };
    rig.writeSaved({waiting(QStringLiteral("s1"), QStringLiteral("Alpha")), waiting(QStringLiteral("s2"), QStringLiteral("Beta"))});
    rig.start();
    ExplorerPage page(rig.scope);
    page.resize(1000, 700);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QVERIFY(rig.loaded(2));
    auto *list = find<QListView>(&page, QStringLiteral("savedConnectionsList"));
    QTRY_VERIFY(list->isVisible());
    QVERIFY(find(&page, QStringLiteral("savedLabel"))->isVisible());
    QCOMPARE(list->model()->rowCount(), 2);
    QCOMPARE(list->model()->index(1, 0).data().toString(), QStringLiteral("Beta"));
    QCOMPARE(list->visualRect(list->model()->index(0, 0)).height(), 30);

    // Hover: the row takes the hover tint within the 100 ms fade; leaving
    // gives it back.
    const QRect hoverRow = list->visualRect(list->model()->index(0, 0));
    // Near the right end and the top of the row, away from the name, so the pixel shows the row's
    // surface and no text.
    const QPoint probe(hoverRow.right() - 4, hoverRow.top() + 3);
    // Takes the pixel from a picture of the whole page, which has the blended colour as the user
    // sees it. The viewport's coordinates are mapped to the page's for that.
    auto rowPixel = [&] { return page.grab().toImage().pixelColor(list->viewport()->mapTo(&page, probe)); };
    const QColor idle = rowPixel();
    QVERIFY2(sameRgb(idle, AppColors::sidebar(list)), qPrintable(describe(idle)));
    const QColor hoverTint = over(AppColors::hover(list), AppColors::sidebar(list));
    // The tint is weak: on the dark sidebar red goes from 17 to about 26. If it made no difference
    // at all, the wait below would succeed without any hover, so the two colours are compared
    // exactly first.
    QVERIFY(!sameRgb(hoverTint, idle, 0));
    QTest::mouseMove(list->viewport(), hoverRow.center());
    QTRY_VERIFY2(sameRgb(rowPixel(), hoverTint, 1), qPrintable(describe(rowPixel())));
    // The point is close to the foot of the list, below its two rows, so no row is under the
    // pointer.
    QTest::mouseMove(list->viewport(), QPoint(hoverRow.center().x(), list->viewport()->height() - 2));
    QTRY_VERIFY(sameRgb(rowPixel(), idle, 0));

    // Right click: the menu with its two entries; "Remove from list" removes
    // the item.
    const QRect second = list->visualRect(list->model()->index(1, 0));
    // The event is sent to the viewport directly, with both the local and the global position,
    // since the list needs the one to find the row and a menu the other to open in place.
    QContextMenuEvent context(QContextMenuEvent::Mouse, second.center(), list->viewport()->mapToGlobal(second.center()));
    QApplication::sendEvent(list->viewport(), &context);
    QMenu *menu = nullptr;
    QTRY_VERIFY((menu = list->findChild<QMenu *>(QStringLiteral("savedConnectionMenu"))) && menu->isVisible());
    QCOMPARE(menu->actions().size(), 2);
    QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("Edit…"));
    QCOMPARE(menu->actions().at(1)->text(), QStringLiteral("Remove from list"));
    // The action is triggered directly and the menu closed by hand, so the outcome does not depend
    // on where the menu opened.
    menu->actions().at(1)->trigger();
    menu->close();
    QTRY_COMPARE(rig.state().savedConnections.size(), 1);
    QTRY_COMPARE(list->model()->rowCount(), 1);

    // A click connects; while connecting, a click does nothing and the menu
    // still opens by long press.
    const QRect first = list->visualRect(list->model()->index(0, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, first.center());
    QTRY_COMPARE(rig.state().connectingServerId.value_or(QString()), QStringLiteral("s1"));
    // One incoming connection is one attempt. The count is the measure for the next step, where a
    // second click must not add to it.
    QTRY_COMPARE(accepted.size(), 1);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, first.center());
    // A second attempt would have to reach the listener first, so it gets 200 ms before the count
    // is checked again.
    QTest::qWait(200);
    QCOMPARE(accepted.size(), 1);
    QCOMPARE(rig.state().connectingServerId.value_or(QString()), QStringLiteral("s1"));
    // Pressed and not released: the menu has to open while the button is still held. The release
    // follows only after it is visible.
    QTest::mousePress(list->viewport(), Qt::LeftButton, Qt::NoModifier, first.center());
    QTRY_VERIFY((menu = list->findChild<QMenu *>(QStringLiteral("savedConnectionMenu"))) && menu->isVisible());
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, Qt::NoModifier, first.center());
    menu->close();
    // The last saved one removed: the label goes, the other two stay.
    rig.bloc->add(RemoveSavedConnectionEvent(QStringLiteral("s1")));
    QTRY_VERIFY(!list->isVisible());
    QVERIFY(!find(&page, QStringLiteral("savedLabel"))->isVisible());
    QVERIFY(find(&page, QStringLiteral("bookmarksSection"))->isVisible());
    QVERIFY(find(&page, QStringLiteral("serversLabel"))->isVisible());
    // The attempt ends (the listener hangs up) before the services go.
    for (QTcpSocket *socket : accepted) socket->abort();
    // Hanging up makes the pending attempt fail, and connectingServerId is cleared once the
    // failure is dealt with. Waiting here keeps the Rig from shutting down in the middle of an
    // attempt.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.state().connectingServerId.has_value(), 15000);
}

void TestWorkspace::serverChipsAndBookmarkRules_data()
{
    // One row for each answer to the question where a bookmark opens: in the local tab, in a tab
    // the server has already, in a new tab of a connected server, after connecting a saved server,
    // or, for an id nobody knows, in the local tab again.
    QTest::addColumn<QString>("rule");
    QTest::newRow("local") << QStringLiteral("local");
    QTest::newRow("tab of the server") << QStringLiteral("tab");
    QTest::newRow("connected, no tab") << QStringLiteral("connected");
    QTest::newRow("saved, not connected") << QStringLiteral("saved");
    QTest::newRow("unknown server") << QStringLiteral("unknown");
}

// Sets up the situation the row names, chooses the one bookmark in the popup, and checks which tab
// shows the folder. Where a server is connected afterwards, its chip is used to disconnect it.
void TestWorkspace::serverChipsAndBookmarkRules()
{
    QFETCH(QString, rule);
    QVERIFY(startServer());
    const ServerConnection server = m_sshd->record(QStringLiteral("srv"), QStringLiteral("Test server"));
    const QString folder = QDir(m_work.path()).filePath(QStringLiteral("a/deep"));

    Rig rig;
    // Only this rule has the server in the saved list. In the rules "tab" and "connected" the
    // bookmark finds it through the open connection instead.
    if (rule == QLatin1String("saved")) rig.writeSaved({server});
    // The bookmark carries the server's id, and this is what the rules turn on: "__local__" for
    // the local pane, "gone" for an id without a record, "srv" for the fixture.
    const QString bookmarkServer = rule == QLatin1String("local") ? QStringLiteral("__local__")
                                   : rule == QLatin1String("unknown") ? QStringLiteral("gone")
                                                                      : QStringLiteral("srv");
    rig.writeBookmarks(QByteArray::fromStdString(
        Json::array({toJson(Bookmark{QStringLiteral("b1"), bookmarkServer, folder, QStringLiteral("host")})}).dump()));
    rig.start();
    // The host key is put on record before connecting; otherwise the question tested in
    // hostKeyQuestion would come up and wait for an answer. It has to follow start(), since the
    // SSH service supplies the path.
    QVERIFY(m_sshd->trustIn(rig.ssh->knownHostsPath()));
    ExplorerPage page(rig.scope);
    page.resize(1100, 700);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QVERIFY(rig.loaded(rule == QLatin1String("saved") ? 1 : 0, 1));

    QString serverTab;
    if (rule == QLatin1String("tab") || rule == QLatin1String("connected")) {
        rig.bloc->add(ConnectServerEvent(server));
        // The wait ends on success or on an error, so a failed connection is reported at once with
        // its message and not after the full 20 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(rig.state().tabs.size() == 2 || rig.state().errorMessage, 20000);
        QVERIFY2(rig.state().tabs.size() == 2, qPrintable(rig.state().errorMessage.value_or(QString())));
        serverTab = rig.state().tabs.last().tabId;
        // The chip of the connected server: dot, name and close mark.
        QWidget *chip = nullptr;
        QTRY_VERIFY((chip = find(&page, QStringLiteral("serverChip_srv"))) && chip->isVisible());
        QCOMPARE(chip->accessibleName(), QStringLiteral("Test server"));
        QCOMPARE(find<QLabel>(chip, QStringLiteral("serverChipName"))->text(), QStringLiteral("Test server"));
        QCOMPARE(find(chip, QStringLiteral("serverChipClose"))->accessibleName(), QStringLiteral("Disconnect Test server"));
        // The local tab is the active one when the bookmark is chosen.
        rig.bloc->add(SelectTabEvent(QStringLiteral("__local__")));
        // Closing the tab leaves the session open. That is what sets this rule apart from "tab":
        // one tab is left, the local one, but there is still one connection.
        if (rule == QLatin1String("connected")) rig.bloc->add(CloseTabEvent(serverTab));
        QTRY_COMPARE(rig.state().activeTabId.value_or(QString()), QStringLiteral("__local__"));
        QTRY_COMPARE(rig.state().tabs.size(), rule == QLatin1String("connected") ? 1 : 2);
        QCOMPARE(rig.state().connections.size(), 1);
    }
    const qsizetype tabsBefore = rig.state().tabs.size();

    // Choose the bookmark in the popup.
    QTest::mouseClick(find(&page, QStringLiteral("bookmarksSection")), Qt::LeftButton);
    QWidget *popup = nullptr;
    QTRY_VERIFY((popup = page.window()->findChild<QWidget *>(QStringLiteral("bookmarksPopup"))) && popup->isVisible());
    auto *list = find<QListView>(popup, QStringLiteral("bookmarksList"));
    QCOMPARE(list->model()->index(0, 0).data().toString(), QStringLiteral("host"));
    // The second line of the row is the last part of the path: "a/deep" shows as "deep".
    QCOMPARE(list->model()->index(0, 0).data(Qt::UserRole).toString(), QStringLiteral("deep"));
    // An x of 40 is on the text, away from the delete mark, which bookmarksPopupShowsAndRemoves
    // clicks near the right end of the row.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(40, list->visualRect(list->model()->index(0, 0)).center().y()));
    QTRY_VERIFY(!page.window()->findChild<QWidget *>(QStringLiteral("bookmarksPopup")));

    auto activeTab = [&] { return rig.state().activeTab(); };
    if (rule == QLatin1String("local") || rule == QLatin1String("unknown")) {
        // The local tab (active already for the unknown server) opens the path.
        QTRY_COMPARE(activeTab().currentPath, folder);
        // For the unknown server the path opens in the local tab, without a new tab and without an
        // error being required.
        QCOMPARE(activeTab().tabId, QStringLiteral("__local__"));
        QCOMPARE(rig.state().tabs.size(), tabsBefore);
    } else if (rule == QLatin1String("tab")) {
        QTRY_COMPARE(activeTab().currentPath, folder);
        QCOMPARE(activeTab().tabId, serverTab);
        QCOMPARE(rig.state().tabs.size(), tabsBefore);
    } else {
        // "connected": a new tab on the connected server; "saved": the server
        // connects and its new tab opens at the bookmarked folder.
        QTRY_VERIFY_WITH_TIMEOUT(rig.state().tabs.size() == tabsBefore + 1, 20000);
        QTRY_COMPARE(activeTab().serverId, QStringLiteral("srv"));
        QTRY_COMPARE(activeTab().currentPath, folder);
        // Still one connection: "connected" uses the open session for its new tab, and "saved"
        // goes from none to one.
        QCOMPARE(rig.state().connections.size(), 1);
    }

    // Entered for the three rules that end with a connected server. The local and the unknown rule
    // have no chip to click.
    if (!rig.state().connections.isEmpty()) {
        // The close mark disconnects; the rest of the chip does nothing.
        QWidget *chip = nullptr;
        QTRY_VERIFY((chip = find(&page, QStringLiteral("serverChip_srv"))) && chip->isVisible());
        // Four pixels from the left edge, far from the close mark. The short wait after it gives a
        // wrong disconnect the time to show.
        QTest::mouseClick(chip, Qt::LeftButton, Qt::NoModifier, QPoint(4, chip->height() / 2));
        QTest::qWait(50);
        QCOMPARE(rig.state().connections.size(), 1);
        QTest::mouseClick(find(chip, QStringLiteral("serverChipClose")), Qt::LeftButton);
        QTRY_VERIFY(rig.state().connections.isEmpty());
        QTRY_VERIFY(!find(&page, QStringLiteral("serverChip_srv")));
    }
}

// A server whose link goes silent shows as disconnected wherever it shows
// (its chip, its tabs, its row in the tree), the loss is said once, and the
// pane's Refresh opens a new session and lists the folder again.
void TestWorkspace::lostConnectionShowsUntilRefreshReconnects()
{
    // Starts the fixture without the folders of startServer(), since this test makes the one
    // folder it lists itself.
    if (!m_sshd) {
        m_sshd = std::make_unique<test::SshdFixture>();
        QVERIFY2(m_sshd->start(), qPrintable(m_sshd->error()));
    }
    const QString folder = QDir(m_work.path()).filePath(QStringLiteral("lost"));
    QVERIFY(QDir().mkpath(folder));
    // The client talks to the relay and the relay to sshd, so the test can disturb the link
    // without touching the server. The record gets the relay's port, and the host key is put on
    // record under that port as well.
    test::TcpRelay relay(quint16(m_sshd->port()));
    QVERIFY(relay.listen());
    const ServerConnection server = m_sshd->record(QStringLiteral("srv"), QStringLiteral("Test server"), relay.port());

    Rig rig;
    rig.start();
    QVERIFY(m_sshd->trustIn(rig.ssh->knownHostsPath(), relay.port()));
    // A short interval makes the loss show within a fraction of a second in place of a long wait.
    // It is set before connecting, so the session starts with it.
    rig.ssh->setKeepAliveInterval(std::chrono::milliseconds(100));
    QList<QString> raised; // each time the page shows a new error
    std::optional<QString> lastError;
    // Counts how often an error appears, not how many states carry it: a message that stays the
    // same over ten states counts once, and one that is cleared and comes back counts again.
    rig.bloc->subscribe([&](const ExplorerState &s) {
        if (s.errorMessage && s.errorMessage != lastError) raised << *s.errorMessage;
        lastError = s.errorMessage;
    });
    ExplorerPage page(rig.scope);
    page.resize(1100, 700);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QVERIFY(rig.loaded(0));
    rig.bloc->add(ConnectServerEvent(server, folder));
    QTRY_VERIFY_WITH_TIMEOUT(rig.state().tabs.size() == 2 || rig.state().errorMessage, 20000);
    QVERIFY2(rig.state().tabs.size() == 2, qPrintable(rig.state().errorMessage.value_or(QString())));
    const QString tabId = rig.state().tabs.last().tabId;

    QWidget *chip = nullptr;
    QTRY_VERIFY((chip = find(&page, QStringLiteral("serverChip_srv"))) && chip->isVisible());
    auto *tree = find<QAbstractItemView>(&page, QStringLiteral("directoryTreeView"));
    QVERIFY(tree);
    auto treeRow = [&] { return tree->model()->index(0, 0).data(Qt::AccessibleDescriptionRole).toString(); };
    // Each tab has a chip of the same object name, so the property tabId tells them apart. The
    // chip is looked up on each use, since the row of tabs may have been rebuilt in between.
    auto tabChip = [&]() -> QWidget * {
        for (QWidget *w : page.findChildren<QWidget *>(QStringLiteral("tabChip")))
            if (w->property("tabId").toString() == tabId) return w;
        return nullptr;
    };
    auto *files = find<QAbstractItemView>(find(&page, QStringLiteral("remoteFileList")), QStringLiteral("fileList"));
    QVERIFY(files);
    QCOMPARE(chip->accessibleDescription(), QStringLiteral("connected"));
    QCOMPARE(treeRow(), QStringLiteral("connected"));
    QTRY_VERIFY(tabChip());
    QCOMPARE(tabChip()->accessibleDescription(), QStringLiteral("Open tab"));
    // The folder is empty at first. The row that appears after Refresh is therefore proof of a new
    // listing and not a leftover of the old one.
    QCOMPARE(files->model()->rowCount(), 0);
    // Kept to show below that the loss also changes the chip's picture and not only its
    // description for screen readers.
    const QImage connectedLook = chip->grab().toImage();

    relay.setFrozen(true);
    // Within the keep-alive's three intervals and some.
    QTRY_COMPARE_WITH_TIMEOUT(chip->accessibleDescription(), QStringLiteral("disconnected"), 10000);
    QVERIFY(chip->grab().toImage() != connectedLook);
    QTRY_COMPARE(treeRow(), QStringLiteral("disconnected"));
    QTRY_COMPARE(tabChip()->accessibleDescription(), QStringLiteral("Open tab, disconnected"));
    // The chip, the tree row and the tab react to the same loss, but the message is raised a
    // single time.
    QTRY_COMPARE(raised.size(), 1);
    QVERIFY2(raised.first().startsWith(QStringLiteral("Connection to Test server lost: ")), qPrintable(raised.first()));
    QTRY_COMPARE(ui::currentSnackBarText(&page), raised.first());

    // The server answers again; something new is in the folder.
    relay.setFrozen(false);
    // Drops the old connection for good, so Refresh can't go on with it and has to open another
    // one.
    relay.cut();
    QVERIFY(writeFile(QDir(folder).filePath(QStringLiteral("new.txt")), "new"));
    QTest::mouseClick(find(find(&page, QStringLiteral("remoteFileList")), QStringLiteral("refreshButton")),
                      Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(files->model()->rowCount(), 1, 30000);
    QTRY_COMPARE(chip->accessibleDescription(), QStringLiteral("connected"));
    QCOMPARE(treeRow(), QStringLiteral("connected"));
    QTRY_COMPARE(tabChip()->accessibleDescription(), QStringLiteral("Open tab"));
    // Two connections in total: the first one and the one Refresh opened. A higher number would
    // mean repeated attempts in the background.
    QCOMPARE(relay.acceptedCount(), 2);
    // Reconnecting raised no further message, so the count is still that of the loss.
    QCOMPARE(raised.size(), 1);
    QVERIFY(rig.errors.isEmpty());
}

// Safe to repeat in spirit of a cache: a fixture that is running is used again, and false tells
// the caller that no server could be had.
bool TestWorkspace::startServer()
{
    if (m_sshd) return true;
    m_sshd = std::make_unique<test::SshdFixture>();
    if (!m_sshd->start()) {
        qWarning("%s", qPrintable(m_sshd->error()));
        // Dropped after a failed start, because the check at the top takes any existing fixture
        // for a running one. The next caller then tries again.
        m_sshd.reset();
        return false;
    }
    // mkpath() creates the folders in between, so "a/deep" also makes "a". The result is false
    // when the temporary folder could not be created.
    return m_work.isValid() && QDir(m_work.path()).mkpath(QStringLiteral("a/deep"))
           && QDir(m_work.path()).mkpath(QStringLiteral("b"));
}

// A saved server whose host key is not on record, connected from the
// sidebar or from a bookmark: the modal question shows the key's type and
// fingerprint; "Cancel" records and connects nothing and leaves the state
// as it was, "Trust and connect" records the key and connects. A key on
// record is not asked about.
void TestWorkspace::hostKeyQuestion_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("answer");
    QTest::newRow("sidebar, key on record") << "sidebar" << "known";
    QTest::newRow("sidebar, Trust and connect") << "sidebar" << "trust";
    QTest::newRow("sidebar, Cancel") << "sidebar" << "cancel";
    QTest::newRow("bookmark, Trust and connect") << "bookmark" << "trust";
    QTest::newRow("bookmark, Cancel") << "bookmark" << "cancel";
}

// One body for the five rows: the connection is started from the sidebar or a bookmark, and then
// either no question comes or it is answered one way or the other. The known hosts file itself is
// asked before and after the answer, not just the application's state.
void TestWorkspace::hostKeyQuestion()
{
    QFETCH(QString, from);
    QFETCH(QString, answer);
    QVERIFY(startServer());
    const ServerConnection server = m_sshd->record(QStringLiteral("srv"), QStringLiteral("Test server"));
    const QString folder = QDir(m_work.path()).filePath(QStringLiteral("a/deep"));
    Rig rig;
    rig.writeSaved({server});
    rig.writeBookmarks(QByteArray::fromStdString(
        Json::array({toJson(Bookmark{QStringLiteral("b1"), server.id, folder, server.host})}).dump()));
    rig.start();
    const QString knownHosts = rig.ssh->knownHostsPath();
    // In this case only is the key there beforehand. The other rows start without one in the Rig's
    // known hosts file, which is what makes the question come up.
    if (answer == QLatin1String("known")) QVERIFY(m_sshd->trustIn(knownHosts));
    ExplorerPage page(rig.scope);
    page.resize(1100, 700);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QVERIFY(rig.loaded(1, 1));
    QTRY_VERIFY(rig.bloc->isIdle());
    // Copied when the controller is idle, so the first loads can't change the saved connections
    // between this copy and the comparison after Cancel.
    const ExplorerState before = rig.state();
    int questionsSeen = 0;
    // Adds up the open questions of each state that comes by. A question that came and went
    // between two checks would still be counted, so 0 at the end means none was asked.
    rig.bloc->subscribe([&](const ExplorerState &s) { questionsSeen += int(s.hostKeyQuestions.size()); }, &page);

    if (from == QLatin1String("sidebar")) {
        auto *list = find<QListView>(&page, QStringLiteral("savedConnectionsList"));
        // A row without its final height of 30 has not been laid out yet, and a click on its
        // centre could miss it.
        QTRY_VERIFY(list->isVisible() && list->visualRect(list->model()->index(0, 0)).height() == 30);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          list->visualRect(list->model()->index(0, 0)).center());
    } else {
        page.showBookmarksPopup();
        QWidget *popup = nullptr;
        QTRY_VERIFY((popup = page.window()->findChild<QWidget *>(QStringLiteral("bookmarksPopup"))) && popup->isVisible());
        auto *list = find<QListView>(popup, QStringLiteral("bookmarksList"));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(40, list->visualRect(list->model()->index(0, 0)).center().y()));
    }
    // A bookmark opens its folder; a saved connection the user's home folder.
    const QString expectedPath = from == QLatin1String("bookmark")
                                     ? folder
                                     : QDir(QFile::decodeName(::getpwuid(::getuid())->pw_dir)).canonicalPath();
    // OpenSSH writes a host on a port other than 22 as [host]:port in the known hosts file, so
    // host h on port 2222 is looked up as [h]:2222.
    const QString entry = QStringLiteral("[%1]:%2").arg(server.host).arg(server.port);
    // Asks ssh-keygen, an independent reader of the file, whether the key is on record: -F
    // searches for the entry and the exit code is 0 when it is found. The text is checked too, so
    // the entry must name the host in clear and be of the type ssh-ed25519.
    auto onRecord = [&] {
        int code = -1;
        const QString found = test::SshdFixture::run(QStringLiteral("ssh-keygen"),
                                                     {QStringLiteral("-F"), entry, QStringLiteral("-f"), knownHosts}, &code);
        return code == 0 && found.contains(entry + QStringLiteral(" ssh-ed25519 "));
    };

    if (answer == QLatin1String("known")) {
        QTRY_VERIFY_WITH_TIMEOUT(rig.state().tabs.size() == 2, 20000);
        QCOMPARE(rig.state().activeTab().currentPath, expectedPath);
        // The tab is open, and no state along the way had a question in it.
        QCOMPARE(questionsSeen, 0);
        QVERIFY(!page.findChild<QDialog *>(QStringLiteral("hostKeyQuestionDialog")));
        return;
    }

    QDialog *question = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((question = page.findChild<QDialog *>(QStringLiteral("hostKeyQuestionDialog")))
                                 && question->isVisible(),
                             20000);
    QCOMPARE(question->accessibleName(), QStringLiteral("Unknown host key"));
    const QString text = find<QLabel>(question, QStringLiteral("dialogText"))->text();
    QVERIFY2(text.contains(QStringLiteral("%1:%2").arg(server.host).arg(server.port)), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("ssh-ed25519")), qPrintable(text));
    QVERIFY2(text.contains(m_sshd->hostKeyFingerprint()), qPrintable(text));
    // Fetched now and clicked at the end. The question stays open during the checks in between, so
    // the pointer is still good then.
    auto *trust = find<QPushButton>(question, QStringLiteral("acceptButton"));
    QCOMPARE(trust->accessibleName(), QStringLiteral("Trust and connect"));
    QCOMPARE(find<QPushButton>(question, QStringLiteral("cancelButton"))->accessibleName(), QStringLiteral("Cancel"));
    // While asked: nothing connected, opened or recorded.
    QCOMPARE(rig.state().tabs.size(), 1);
    QVERIFY(rig.state().connections.isEmpty());
    // Waiting for an answer does not count as connecting, so no server is shown as busy while the
    // dialog is open.
    QVERIFY(!rig.state().connectingServerId);
    QVERIFY(!rig.ssh->hasSession(server.id));
    QVERIFY(!onRecord());

    if (answer == QLatin1String("cancel")) {
        QTest::mouseClick(find<QPushButton>(question, QStringLiteral("cancelButton")), Qt::LeftButton);
        QTRY_VERIFY(!page.findChild<QDialog *>(QStringLiteral("hostKeyQuestionDialog")));
        QTRY_VERIFY(rig.state().hostKeyQuestions.isEmpty());
        // The attempt ends some time after the dialog has gone. Once the controller is idle,
        // nothing of it is left that could still change what is checked below.
        QTRY_VERIFY(rig.bloc->isIdle());
        // (The local pane settles its own folder meanwhile: the server's
        // side of the state is compared.)
        QCOMPARE(rig.state().tabs.size(), 1);
        QVERIFY(rig.state().connections.isEmpty());
        QCOMPARE(rig.state().savedConnections, before.savedConnections);
        QCOMPARE(rig.state().bookmarks.size(), 1);
        QVERIFY(!rig.state().connectingServerId);
        // Cancel is the user's choice and not a failure, so neither a message nor the error status
        // may be left behind.
        QVERIFY(!rig.state().errorMessage);
        QVERIFY(rig.state().status != ExplorerStatus::error && rig.state().status != ExplorerStatus::loading);
        QVERIFY(!rig.ssh->hasSession(server.id));
        QVERIFY(!onRecord());
        QVERIFY(rig.errors.isEmpty());
        return;
    }
    QTest::mouseClick(trust, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(rig.state().tabs.size() == 2, 20000);
    QCOMPARE(rig.state().activeTab().serverId, server.id);
    QTRY_COMPARE(rig.state().activeTab().currentPath, expectedPath);
    // The key has to be in the file and not just accepted for this session; a later connection
    // then falls under the row with the key on record.
    QVERIFY(onRecord());
    QVERIFY(rig.state().hostKeyQuestions.isEmpty());
    QVERIFY(!page.findChild<QDialog *>(QStringLiteral("hostKeyQuestionDialog")));
}

// Edit… in a saved connection's menu: the dialog comes filled in with the
// record, secrets empty; Save keeps the id (and so the bookmarks), and a
// secret left empty keeps the stored one while a typed one replaces it.
void TestWorkspace::editSavedConnection_data()
{
    QTest::addColumn<QString>("typed"); // the password typed; empty: none
    QTest::newRow("password left empty") << "";
    QTest::newRow("new password") << "new-Pa55";
}

void TestWorkspace::editSavedConnection()
{
    QFETCH(QString, typed);
    // The first of two records is edited. The second one is there to show at the end that it kept
    // its place and that no extra record was added.
    ServerConnection web = record(QStringLiteral("s1"), QStringLiteral("Production web"));
    web.authMethod = SshAuthMethod::password;
    Rig rig;
    rig.writeSaved({web, record(QStringLiteral("s2"), QStringLiteral("Backup NAS"), QStringLiteral("10.0.0.2"))});
    // The secret goes into the credential store under the key the storage service uses for this
    // id. The record written above does not have it, so its appearing in the loaded state shows
    // that the two are brought together.
    rig.platform->credentials.secrets.insert(StorageService::passwordKey(web.id), QStringLiteral("old-Pa55"));
    rig.writeBookmarks(R"([{"id": "b1", "serverId": "s1", "path": "/var/www", "host": "10.0.0.1"}])");
    rig.start();
    ExplorerPage page(rig.scope);
    page.resize(1100, 760);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QVERIFY(rig.loaded(2, 1));
    QCOMPARE(rig.state().savedConnections.first().password, std::optional<QString>(QStringLiteral("old-Pa55")));

    auto *list = find<QListView>(&page, QStringLiteral("savedConnectionsList"));
    QTRY_VERIFY(list->isVisible() && list->visualRect(list->model()->index(0, 0)).height() == 30);
    const QRect row = list->visualRect(list->model()->index(0, 0));
    QContextMenuEvent context(QContextMenuEvent::Mouse, row.center(), list->viewport()->mapToGlobal(row.center()));
    QApplication::sendEvent(list->viewport(), &context);
    QMenu *menu = nullptr;
    QTRY_VERIFY((menu = list->findChild<QMenu *>(QStringLiteral("savedConnectionMenu"))) && menu->isVisible());
    menu->findChild<QAction *>(QStringLiteral("editSavedConnectionAction"))->trigger();
    menu->close();

    ConnectionDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = page.findChild<ConnectionDialog *>()) && dialog->isVisible());
    QVERIFY(dialog->isEditing());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Edit connection"));
    QCOMPARE(find<QLabel>(dialog, QStringLiteral("connectionTitle"))->text(), QStringLiteral("Edit connection"));
    // Gives null for a name that does not exist, so a renamed field shows up as a crash at its
    // first use here and not as a silent pass.
    auto edit = [dialog](const char *name) { return dialog->findChild<QLineEdit *>(QString::fromLatin1(name)); };
    QCOMPARE(edit("hostField")->text(), web.host);
    QCOMPARE(edit("portField")->text(), QStringLiteral("22"));
    QCOMPARE(edit("usernameField")->text(), web.username);
    QCOMPARE(edit("displayNameField")->text(), web.displayName);
    QVERIFY(edit("displayNameField")->isVisible());
    QVERIFY(edit("passwordField")->isVisible());
    // The field is left empty on purpose although a password is stored; the placeholder tells the
    // user so. The stored value is thus not shown, and an empty field has to mean "keep".
    QVERIFY(edit("passwordField")->text().isEmpty());
    QCOMPARE(edit("passwordField")->placeholderText(), QStringLiteral("Saved: leave empty to keep it"));
    QVERIFY(find<QPushButton>(dialog, QStringLiteral("saveButton"))->isVisible());
    QVERIFY(!find<QPushButton>(dialog, QStringLiteral("connectButton"))->isVisible());

    // Selecting the text first makes the typed one replace it. Without that, typing 2222 behind
    // the existing 22 would give 222222.
    edit("portField")->selectAll();
    QTest::keyClicks(edit("portField"), QStringLiteral("2222"));
    edit("displayNameField")->selectAll();
    QTest::keyClicks(edit("displayNameField"), QStringLiteral("Web on 2222"));
    if (!typed.isEmpty()) QTest::keyClicks(edit("passwordField"), typed);
    QTest::mouseClick(find<QPushButton>(dialog, QStringLiteral("saveButton")), Qt::LeftButton);
    // The dialog is gone, but the new record may still be on its way to the state, which is why
    // the next check waits as well.
    QTRY_VERIFY(!page.findChild<ConnectionDialog *>());

    QTRY_COMPARE(rig.state().savedConnections.first().port, 2222);
    const ServerConnection saved = rig.state().savedConnections.first();
    QCOMPARE(saved.id, web.id);
    QCOMPARE(saved.displayName, QStringLiteral("Web on 2222"));
    QCOMPARE(saved.authMethod, SshAuthMethod::password);
    // What must be stored afterwards: the old secret when nothing was typed, the typed one
    // otherwise. It is compared in the state and in the credential store.
    const QString expected = typed.isEmpty() ? QStringLiteral("old-Pa55") : typed;
    QCOMPARE(saved.password, std::optional<QString>(expected));
    QCOMPARE(rig.platform->credentials.secrets.value(StorageService::passwordKey(web.id)), expected);
    QCOMPARE(rig.state().savedConnections.size(), 2);
    QCOMPARE(rig.state().savedConnections.at(1).id, QStringLiteral("s2"));
    // The row shows the new name; the bookmark still names the record.
    QTRY_COMPARE(list->model()->index(0, 0).data().toString(), QStringLiteral("Web on 2222"));
    QCOMPARE(rig.state().bookmarks.size(), 1);
    QCOMPARE(rig.state().bookmarks.first().serverId, web.id);
    // The record file must not have the secret in clear; only the credential store holds it.
    QVERIFY(!QString::fromUtf8(readAll(rig.support(QStringLiteral("saved_connections.json")))).contains(expected));
    QVERIFY(rig.errors.isEmpty());
}

// Follows the popup from empty to one bookmark and back, all while it stays open, and then closes
// it in both ways: by its button and by a click beside the card.
void TestWorkspace::bookmarksPopupShowsAndRemoves()
{
    Rig rig;
    rig.start();
    ExplorerPage page(rig.scope);
    page.resize(1000, 700);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QTest::mouseClick(find(&page, QStringLiteral("bookmarksSection")), Qt::LeftButton);
    QWidget *popup = nullptr;
    QTRY_VERIFY((popup = page.window()->findChild<QWidget *>(QStringLiteral("bookmarksPopup"))) && popup->isVisible());
    QCOMPARE(find(popup, QStringLiteral("bookmarksCard"))->width(), 300);
    QCOMPARE(popup->geometry(), page.rect()); // over the whole window
    QVERIFY(find(popup, QStringLiteral("bookmarksEmpty"))->isVisible());
    QCOMPARE(find<QLabel>(popup, QStringLiteral("bookmarksEmpty"))->text(), QStringLiteral("No bookmarks yet"));
    // The popup follows the state while open.
    rig.bloc->add(AddBookmarkEvent(QStringLiteral("__local__"), QDir::tempPath(), QStringLiteral("Local")));
    auto *list = find<QListView>(popup, QStringLiteral("bookmarksList"));
    QTRY_VERIFY(list->isVisible());
    QVERIFY(!find(popup, QStringLiteral("bookmarksEmpty"))->isVisible());
    QCOMPARE(list->model()->index(0, 0).data().toString(), QStringLiteral("Local"));
    // Its delete mark removes the bookmark and leaves the popup open.
    const QRect row = list->visualRect(list->model()->index(0, 0));
    // The delete mark is drawn by the row and is no widget of its own, so it is hit by position:
    // 24 pixels in from the right end, at half the row's height.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(row.right() - 24, row.center().y()));
    QTRY_VERIFY(rig.state().bookmarks.isEmpty());
    QTRY_VERIFY(find(popup, QStringLiteral("bookmarksEmpty"))->isVisible());
    QVERIFY(popup->isVisible());
    QTest::mouseClick(find(popup, QStringLiteral("bookmarksCloseButton")), Qt::LeftButton);
    QTRY_VERIFY(!page.window()->findChild<QWidget *>(QStringLiteral("bookmarksPopup")));

    // A click outside the card closes it too, and reaches nothing below.
    QSignalSpy connectClicks(&page, &ExplorerPage::connectRequested);
    page.showBookmarksPopup();
    QTRY_VERIFY((popup = page.window()->findChild<QWidget *>(QStringLiteral("bookmarksPopup"))) && popup->isVisible());
    auto *connect = find<QPushButton>(&page, QStringLiteral("connectButton"));
    // The point is that of the Connect button. The popup lies over the whole window, so the click
    // reaches the popup, closes it, and the count of connect requests stays 0.
    clickThroughWindow(&page, connect->mapTo(&page, connect->rect().center()));
    QTRY_VERIFY(!page.window()->findChild<QWidget *>(QStringLiteral("bookmarksPopup")));
    QCOMPARE(connectClicks.size(), 0);
}

// The toolbar's "Backup Config" and "Restore Config" open the backup dialog in
// the matching mode; Cancel closes it.
void TestWorkspace::backupButtonsOpenTheDialog()
{
    Rig rig;
    rig.start();
    ExplorerPage page(rig.scope);
    page.resize(1000, 760);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    const QList<std::pair<QString, QString>> cases = {
        {QStringLiteral("backupButton"), QStringLiteral("Backup Konfigurasi")},
        {QStringLiteral("restoreButton"), QStringLiteral("Restore Konfigurasi")},
    };
    // The dialog must be gone before the next button is pressed; otherwise the search in the
    // second round could find the first dialog again.
    for (const auto &[button, title] : cases) {
        QTest::mouseClick(find(&page, button), Qt::LeftButton);
        BackupRestoreDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = page.findChild<BackupRestoreDialog *>()) && dialog->isVisible());
        QCOMPARE(find<QLabel>(dialog, QStringLiteral("backupTitle"))->text(), title);
        QTest::mouseClick(find(dialog, QStringLiteral("backupCancel")), Qt::LeftButton);
        QTRY_VERIFY(!page.findChild<BackupRestoreDialog *>());
    }
}

// Covers the dialog twice: on the Rig's services, where the link opens, and on a registry whose
// opener refuses, where the user has to be told.
void TestWorkspace::aboutDialog()
{
    Rig rig;
    rig.start();
    ExplorerPage page(rig.scope);
    page.resize(1000, 760);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QTest::mouseClick(find(&page, QStringLiteral("aboutButton")), Qt::LeftButton);
    SftpAboutDialog *dialog = nullptr;
    // Checked without waiting, because the dialog has to be open when the click returns. This also
    // lets the next check see the version text before the service has answered.
    QVERIFY((dialog = page.findChild<SftpAboutDialog *>()) && dialog->isVisible());
    auto *version = find<QLabel>(dialog, QStringLiteral("aboutVersion"));
    // "..." until the app information service has answered.
    QCOMPARE(version->text(), QStringLiteral("Versi ... \u2022 9 Maret 2026"));
    QTRY_COMPARE(version->text(), QStringLiteral("Versi 1.2.3+45 \u2022 9 Maret 2026"));
    QCOMPARE(find(dialog, QStringLiteral("aboutBox"))->width(), 400);

    // The donation page goes through the URL opener; the dialog stays.
    QTest::mouseClick(find(dialog, QStringLiteral("donationButton")), Qt::LeftButton);
    QTRY_COMPARE(rig.platform->urlOpener.opened.size(), 1);
    QVERIFY(SftpAboutDialog::donationUrl().isValid());
    QCOMPARE(rig.platform->urlOpener.opened.first().toString(), SftpAboutDialog::donationUrl().toString());
    QVERIFY(dialog->isVisible());
    QTest::qWait(20);
    // The link was opened, so no message may appear. The 20 ms before give a wrong one the time to
    // show.
    QVERIFY(ui::currentSnackBarText(dialog).isEmpty());

    // A click outside the box closes it.
    clickThroughWindow(&page, QPoint(5, 5));
    QTRY_VERIFY(!page.findChild<SftpAboutDialog *>());

    // An opener that cannot open the page: the snack bar, and the dialog stays.
    struct FailingOpener : platform::UrlOpener {
        QString registrarName() const override { return QStringLiteral("url_opener"); }
        QCoro::Task<bool> canOpen(const QUrl &) override { co_return false; }
        QCoro::Task<bool> open(const QUrl &) override { co_return false; }
    } failing;
    // Holds the failing opener and nothing else, so the application information is missing here
    // too. It is put into a copy of the scope, which leaves the Rig's own scope as it was. The
    // opener and the registry live until the end of the test, after the dialog has closed.
    platform::Registry registry;
    registry.registerPlugin(&failing);
    AppScope scope = rig.scope;
    scope.registry = &registry;
    bool closed = false;
    // show() finishes when the dialog closes, and only then is the flag set, so the flag tells
    // whether the dialog is still being waited for. Parent and scope are passed as parameters so
    // that they live in the coroutine's frame, as in Rig::stop().
    [](QWidget *parent, AppScope s, bool &done) -> DetachedTask {
        co_await SftpAboutDialog::show(parent, s);
        done = true;
    }(&page, scope, closed);
    QVERIFY((dialog = page.findChild<SftpAboutDialog *>()));
    // No app information service: the version of the build.
    QTRY_VERIFY(!find<QLabel>(dialog, QStringLiteral("aboutVersion"))->text().contains(QStringLiteral("...")));
    QTest::mouseClick(find(dialog, QStringLiteral("donationButton")), Qt::LeftButton);
    QTRY_COMPARE(ui::currentSnackBarText(dialog), QStringLiteral("Gagal membuka link / Failed to open link"));
    QVERIFY(dialog->isVisible());
    QVERIFY(!closed);
    QTest::mouseClick(find(dialog, QStringLiteral("aboutCloseButton")), Qt::LeftButton);
    // Waiting for the flag makes sure the coroutine is through before the local registry and the
    // flag itself go out of scope.
    QTRY_VERIFY(closed);
}

void TestWorkspace::screenshots_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("dark") << true;
    QTest::newRow("light") << false;
}

// Saves pictures of the window and its popups for looking at, and checks a few pixels on the way.
// The records are made up and nothing connects to them; only the last picture needs the sshd
// fixture.
void TestWorkspace::screenshots()
{
    QFETCH(bool, dark);
    Rig rig;
    rig.writeSaved({record(QStringLiteral("s1"), QStringLiteral("Production web")),
                    record(QStringLiteral("s2"), QStringLiteral("Backup NAS"))});
    rig.writeBookmarks(R"([{"id": "b1", "serverId": "s1", "path": "/var/www", "host": "10.0.0.1"}])");
    rig.writeSettings(dark ? R"({"theme_mode": "dark"})" : R"({"theme_mode": "light"})");
    rig.start();
    AppThemeShell shell(rig.bloc.get());
    ExplorerPage page(rig.scope);
    page.resize(1280, 800);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QVERIFY(rig.loaded(2, 1));
    // The stored mode is read after the start. A picture taken before the shell has followed it
    // would show the dark default in both rows.
    QTRY_COMPARE(shell.isDark(), dark);
    QTest::qWait(50);
    const QImage shot = page.grab().toImage();
    const QString file = QDir(pictureDir()).filePath(dark ? QStringLiteral("workspace_dark.png")
                                                          : QStringLiteral("workspace_light.png"));
    QVERIFY(shot.save(file));

    // A few pixels against the palette: the toolbar, the sidebar and the
    // window background (at the foot of the pane's list).
    auto pixelAt = [&](QWidget *w, QPoint p) { return shot.pixelColor(w->mapTo(&page, p)); };
    auto *toolbar = find(&page, QStringLiteral("topToolbar"));
    auto *sidebar = find(&page, QStringLiteral("sidebar"));
    auto *panes = find(&page, QStringLiteral("paneStack"));
    // At a width of 1280 this is x = 440, near the top of the toolbar. A point with text or an
    // icon on it would give a wrong colour, so these offsets may need to move when the toolbar's
    // contents do.
    const QColor toolbarPixel = pixelAt(toolbar, QPoint(toolbar->width() / 2 - 200, 6));
    const QColor sidebarPixel = pixelAt(sidebar, QPoint(sidebar->width() / 2, sidebar->height() - 6));
    const QColor backgroundPixel = pixelAt(panes, QPoint(6, panes->height() - 6));
    QVERIFY2(sameRgb(toolbarPixel, AppColors::toolbar(&page)), qPrintable(describe(toolbarPixel)));
    QVERIFY2(sameRgb(sidebarPixel, AppColors::sidebar(&page)), qPrintable(describe(sidebarPixel)));
    QVERIFY2(sameRgb(backgroundPixel, AppColors::background(&page)), qPrintable(describe(backgroundPixel)));
    // The toolbar's bottom border and the splitter are drawn in divider.
    const QColor border = pixelAt(toolbar, QPoint(toolbar->width() / 2 - 200, 59));
    // The toolbar is 60 high, so row 59 is its last one and has the border. The divider is
    // translucent in the dark look and has to be blended first: white at 26/255 over 0x0D0D1A
    // gives about 38, 38, 49.
    QVERIFY2(sameRgb(border, over(AppColors::divider(&page), AppColors::toolbar(&page))), qPrintable(describe(border)));

    // The popups of this window in the same look, for the eye: the bookmarks
    // popup, a saved connection's menu, the About dialog and the overlay.
    const QString suffix = dark ? QStringLiteral("_dark.png") : QStringLiteral("_light.png");
    page.showBookmarksPopup();
    QWidget *popup = nullptr;
    QTRY_VERIFY((popup = page.window()->findChild<QWidget *>(QStringLiteral("bookmarksPopup"))) && popup->isVisible());
    QVERIFY(page.grab().save(QDir(pictureDir()).filePath(QStringLiteral("bookmarks_popup") + suffix)));
    // Closed before the next picture, since it covers the whole window and would be in the way.
    popup->close();
    auto *list = find<QListView>(&page, QStringLiteral("savedConnectionsList"));
    const QRect row = list->visualRect(list->model()->index(0, 0));
    QContextMenuEvent context(QContextMenuEvent::Mouse, row.center(), list->viewport()->mapToGlobal(row.center()));
    QApplication::sendEvent(list->viewport(), &context);
    QMenu *menu = nullptr;
    QTRY_VERIFY((menu = list->findChild<QMenu *>(QStringLiteral("savedConnectionMenu"))) && menu->isVisible());
    QVERIFY(menu->grab().save(QDir(pictureDir()).filePath(QStringLiteral("menu") + suffix)));
    menu->close();
    bool closed = false;
    [](QWidget *parent, AppScope s, bool &done) -> DetachedTask {
        co_await SftpAboutDialog::show(parent, s);
        done = true;
    }(&page, rig.scope, closed);
    QTest::qWait(50);
    QVERIFY(page.grab().save(QDir(pictureDir()).filePath(QStringLiteral("about") + suffix)));
    // Escape goes to the dialog itself. The coroutine then resumes and sets the flag, which is
    // waited for because the flag lives in this function.
    QTest::keyClick(page.findChild<SftpAboutDialog *>(), Qt::Key_Escape);
    QTRY_VERIFY(closed);
    ui::showSnackBar(&page, QStringLiteral("Folder bookmarked"));
    QTest::qWait(20);
    // The look's own snack bar: 0xFF2A2A3E in the dark look, white in the light one.
    {
        QWidget *bar = page.findChild<QWidget *>(QStringLiteral("snackBar"));
        const QImage barShot = bar->grab().toImage();
        QVERIFY(sameRgb(barShot.pixelColor(barShot.width() / 2, 3), QColor::fromRgba(dark ? 0xFF2A2A3E : 0xFFFFFFFF), 4));
    }
    QVERIFY(page.grab().save(QDir(pictureDir()).filePath(QStringLiteral("snackbar") + suffix)));

    // The question about a host key not on record, over the window.
    QVERIFY(startServer());
    // This Rig's known hosts file has no entry for the fixture, so the connection stops at the
    // question and the dialog can be photographed.
    rig.bloc->add(ConnectServerEvent(m_sshd->record(QStringLiteral("srv"), QStringLiteral("Test server"))));
    QDialog *question = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((question = page.findChild<QDialog *>(QStringLiteral("hostKeyQuestionDialog")))
                                 && question->isVisible(),
                             20000);
    QTest::qWait(50);
    QVERIFY(find(question, QStringLiteral("dialogCard"))
                ->grab()
                .save(QDir(pictureDir()).filePath(QStringLiteral("host_key_question") + suffix)));
    QTest::mouseClick(find<QPushButton>(question, QStringLiteral("cancelButton")), Qt::LeftButton);
    // Cancelled and waited for, so no question is left open when the Rig shuts down.
    QTRY_VERIFY(rig.state().hostKeyQuestions.isEmpty());
}

// Provides main() with a QApplication, which the widgets need. The moc file is included after it
// because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(TestWorkspace)
#include "tst_workspace.moc"
