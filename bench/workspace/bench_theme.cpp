// A theme switch on a full window: 50 server tabs on the real sshd of the
// test fixture and a sidebar of 100 saved connections. Measures, median of
// 20 switches:
//   - restyle + repaint: installing the other look and repainting the whole
//     window synchronously (what the user waits for once the choice is made);
//   - end to end: from ChangeThemeModeEvent (the theme button) until the
//     repaint is done, including the settings write.
#include "app.h"
#include "core/async/detached_task.h"
#include "core/platform_access.h"
#include "core/ssh/sftp_service.h"
#include "core/ssh/ssh_client_service.h"
#include "core/services/background_transfer_service.h"
#include "core/services/storage_service.h"
#include "core/storage/record_json.h"
#include "features/explorer/bloc/explorer_bloc.h"
#include "features/explorer/widgets/explorer_page.h"
#include "features/transfer/transfer_bloc.h"
#include "support/fake_platform.h"
#include "support/sshd_fixture.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <cstdio>

using namespace olv;

namespace {

// Needs at least one value; the lists passed here are filled by loops of fixed length. For 20
// samples it averages the tenth and eleventh in sorted order.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    test::SshdFixture sshd;
    if (!sshd.start()) {
        std::fprintf(stderr, "sshd: %s\n", qPrintable(sshd.error()));
        return 1;
    }
    test::FakePlatform platform;
    setPlatformRegistry(&platform.registry);
    const QString support = platform.folders.applicationSupportDir();

    // 100 saved connections (the first is the real server).
    Json saved = Json::array();
    ServerConnection server;
    // Only entry 0 can be reached; the others just fill the sidebar. Their names are padded to
    // three digits, so entry 7 becomes "Server 007".
    for (int i = 0; i < 100; ++i) {
        ServerConnection c;
        c.id = QStringLiteral("srv-%1").arg(i);
        c.host = i == 0 ? sshd.host() : QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250 + 1);
        c.port = i == 0 ? sshd.port() : 22;
        c.username = i == 0 ? sshd.user() : QStringLiteral("deploy");
        c.displayName = i == 0 ? QStringLiteral("Bench server") : QStringLiteral("Server %1").arg(i, 3, 10, QLatin1Char('0'));
        c.authMethod = SshAuthMethod::privateKey;
        c.privateKeyPath = sshd.keyPath(test::KeyKind::ed25519);
        if (i == 0) server = c;
        saved.push_back(toJson(c));
    }
    QFile file(QDir(support).filePath(QStringLiteral("saved_connections.json")));
    if (!file.open(QIODevice::WriteOnly)) return 1;
    file.write(QByteArray::fromStdString(saved.dump()));
    // The data must be on disk before the services below are built, since the page is expected to
    // show these connections from its start.
    file.close();

    // Each object takes pointers to ones declared before it. Locals are destroyed in reverse
    // order, so keep this order when adding one.
    SshClientService ssh(QDir(support).filePath(QStringLiteral("known_hosts")));
    // Without the key on record the connection would stop at an unknown host.
    if (!sshd.trustIn(ssh.knownHostsPath())) return 1;
    SftpService sftp(&ssh);
    StorageService storage(&platform.folders, &platform.credentials);
    BackgroundTransferService notifier(&platform.notifications);
    TransferBloc transfers(&sftp, &notifier);
    ExplorerBloc bloc(&sftp, &ssh, &transfers, &storage);
    AppThemeShell shell(&bloc);
    AppScope scope{&platform.registry, &sftp, &transfers, &bloc, &storage};
    ExplorerPage page(scope);
    page.resize(1280, 800);
    page.show();
    // A window that is not on screen yet would make the repaint timings meaningless.
    if (!QTest::qWaitForWindowExposed(&page)) return 1;
    if (!QTest::qWaitFor([&] { return bloc.state().savedConnections.size() == 100; }, 10000)) return 1;

    // 50 server tabs.
    bloc.add(ConnectServerEvent(server));
    // The window starts with one tab, so a second one means the server is connected. An error
    // message also ends the wait early, and the second check tells the two apart.
    if (!QTest::qWaitFor([&] { return bloc.state().tabs.size() == 2 || bloc.state().errorMessage; }, 20000)
        || bloc.state().tabs.size() != 2) {
        std::fprintf(stderr, "connect failed: %s\n", qPrintable(bloc.state().errorMessage.value_or(QString())));
        return 1;
    }
    // Adds 49 tabs for the same server: 2 + 49 = 51, the count awaited next.
    for (int i = 1; i < 50; ++i) bloc.add(AddTabEvent(server.id, QStringLiteral("/")));
    if (!QTest::qWaitFor([&] { return bloc.state().tabs.size() == 51; }, 20000)) return 1;
    // Lets work still pending from the new tabs run before the first timing.
    QTest::qWait(200);

    std::vector<double> restyle;
    std::vector<double> styleOnly;
    std::vector<double> endToEnd;
    // Flipped before each use, so the first switch goes to light and each later one changes the
    // look again.
    bool dark = true;
    for (int i = 0; i < 20; ++i) {
        dark = !dark;
        QElapsedTimer t;
        t.start();
        ui::applyLook(dark);
        // The clock is not restarted here, so the restyle sample below contains this part as well
        // as the painting.
        styleOnly.push_back(t.nsecsElapsed() / 1e6);
        // repaint paints before it returns, whereas update would only queue the work and leave it
        // out of the time.
        page.repaint();
        restyle.push_back(t.nsecsElapsed() / 1e6);
        // Events posted by the switch run here, outside the timed part.
        QTest::qWait(20);
    }
    {
        // Where the restyle goes: the palette alone, then the style sheet alone.
        std::vector<double> pal, sheet;
        for (int i = 0; i < 10; ++i) {
            dark = !dark;
            QElapsedTimer t;
            t.start();
            QApplication::setPalette(ui::buildPalette(dark));
            pal.push_back(t.nsecsElapsed() / 1e6);
            // Restarted so that the style sheet's time excludes the palette's. The repaint further
            // down falls outside both.
            t.restart();
            qApp->setStyleSheet(ui::buildStyleSheet(dark));
            sheet.push_back(t.nsecsElapsed() / 1e6);
            page.repaint();
            QTest::qWait(20);
        }
        std::printf("  (palette alone %.1f ms, style sheet alone %.1f ms)\n", median(pal), median(sheet));
        // After an even number of flips dark is true again, so these calls go to light and end on
        // dark, with palette and style sheet once more installed through applyLook.
        ui::applyLook(!dark);
        ui::applyLook(dark);
    }
    for (int i = 0; i < 20; ++i) {
        // Picks the opposite of the mode in the bloc's state rather than using the local flag; any
        // mode other than dark leads to dark.
        const AppThemeMode mode = bloc.state().themeMode == AppThemeMode::dark ? AppThemeMode::light : AppThemeMode::dark;
        QElapsedTimer t;
        t.start();
        bloc.add(ChangeThemeModeEvent(mode));
        // The event is handled while this wait runs the event loop, and the shell reporting the
        // new mode is the sign that the repaint can follow.
        QTest::qWaitFor([&] { return shell.mode() == mode; }, 5000);
        page.repaint();
        endToEnd.push_back(t.nsecsElapsed() / 1e6);
        QTest::qWait(20);
    }
    std::printf("theme switch, 51 tabs, 100 saved connections, 1280x800 (%s):\n",
                qPrintable(QGuiApplication::platformName()));
    std::printf("  restyle + repaint:            median %.1f ms (min %.1f, max %.1f)\n", median(restyle),
                *std::min_element(restyle.begin(), restyle.end()), *std::max_element(restyle.begin(), restyle.end()));
    std::printf("    of which palette + style sheet: median %.1f ms\n", median(styleOnly));
    std::printf("  end to end from the event:    median %.1f ms (min %.1f, max %.1f)\n", median(endToEnd),
                *std::min_element(endToEnd.begin(), endToEnd.end()), *std::max_element(endToEnd.begin(), endToEnd.end()));
    // Both blocs are closed while the SSH service they work through still exists, and before its
    // connections go.
    bloc.close();
    transfers.close();
    bool done = false;
    // The service and the flag are passed as arguments, not captured: a coroutine keeps its
    // parameters in its own frame, while captures would vanish with this temporary lambda at its
    // first suspension.
    [](SshClientService *s, bool &d) -> DetachedTask {
        try {
            co_await s->disconnectAll();
        } catch (...) {
        }
        // Set after a failed disconnect too, so the wait below does not hang on an error.
        d = true;
    }(&ssh, done);
    // The coroutine needs the event loop to go on, and it refers to locals of main, so main stays
    // here until it is done, for at most 5 seconds.
    QTest::qWaitFor([&] { return done; }, 5000);
    return 0;
}
