#include "app.h"

#include "core/async/detached_task.h"
#include "core/platform_access.h"
#include "core/services/background_transfer_service.h"
#include "core/services/storage_service.h"
#include "core/ssh/sftp_service.h"
#include "core/ssh/ssh_client_service.h"
#include "core/ssh/ssh_route.h"
#include "core/util/ui_language.h"
#include "features/explorer/bloc/explorer_bloc.h"
#include "features/transfer/transfer_bloc.h"
#include "features/transfer/transfer_worker.h"
#include "features/explorer/widgets/explorer_page.h"
#include "ui/app_colors.h"
#include "ui/snack_bar.h"
#include "ui/theme.h"
#include "window_state.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocale>
#include <QPalette>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace olv {

namespace {
constexpr QRgb kBackground = 0xFF0F0F1A;

QString knownHostsPath(platform::Registry *registry)
{
    if (!registry || !registry->folders()) return {};
    try {
        return QDir(registry->folders()->applicationSupportDir()).filePath(QStringLiteral("known_hosts"));
    } catch (const std::exception &) {
        return {};
    }
}
} // namespace

platform::WindowOptions mainWindowOptions()
{
    platform::WindowOptions o;
    o.title = QStringLiteral("SFTP Olvaran");
    o.size = QSize(1280, 800);
    o.center = true;
    o.minimumSize = QSize(900, 600);
    o.backgroundColor = QColor::fromRgba(kBackground);
    o.titleBarStyle = platform::TitleBarStyle::normal;
    o.windowButtonVisibility = true;
    return o;
}

SftpTrevantAppState::SftpTrevantAppState(platform::Registry *registry, QObject *parent)
    : QObject(parent), m_registry(registry)
{
}

SftpTrevantAppState::~SftpTrevantAppState() { dispose(); }

void SftpTrevantAppState::initState()
{
    // 1. Observe the application's lifecycle.
    if (qApp) {
        connect(qApp, &QGuiApplication::applicationStateChanged, this,
                &SftpTrevantAppState::onApplicationStateChanged);
        m_observing = true;
    }
    m_log << QStringLiteral("observe lifecycle");
    // 2. The SSH session service with no sessions.
    m_sshService.set(std::make_unique<SshClientService>(knownHostsPath(m_registry)));
    m_log << QStringLiteral("create SshClientService");
    // 3. The SFTP file service over it.
    m_sftpService.set(std::make_unique<SftpService>(m_sshService.get()));
    m_log << QStringLiteral("create SftpService");
    // The stored data and the transfer notices, over the platform services.
    m_storage.set(m_registry ? std::make_unique<StorageService>(m_registry->folders(), m_registry->credentialStore())
                             : std::make_unique<StorageService>());
    m_notifications.set(
        std::make_unique<BackgroundTransferService>(m_registry ? m_registry->notifications() : nullptr));
    // The transfer worker: its threads and their connection pools run the
    // copies of the transfer controller, which they outlive.
    m_transferWorker.set(
        std::make_unique<TransferWorker>(m_sshService.get()->knownHostsPath(), m_sshService.get()->keepAliveInterval(),
                                         m_sshService.get()->rekeyLimits(), m_sshService.get()->connectLimits()));
    m_log << QStringLiteral("create TransferWorker");
    // 4. The transfer controller over the SFTP service.
    m_transferBloc.set(
        std::make_unique<TransferBloc>(m_sftpService.get(), m_notifications.get(), m_transferWorker.get()));
    // Its setting "When a file exists", and the record of unfinished
    // temporary files, in the application-support folder.
    m_transferBloc.get()->setStorage(m_storage.get());
    if (m_registry && m_registry->folders()) {
        try {
            m_transferBloc.get()->setSupportFolder(m_registry->folders()->applicationSupportDir());
        } catch (...) {
            // No support folder: nothing is kept on record.
        }
    }
    m_log << QStringLiteral("create TransferBloc");
    // 5. The explorer controller over the SFTP service, the session service
    // and the transfer controller; it starts loading the saved data.
    m_explorerBloc.set(std::make_unique<ExplorerBloc>(m_sftpService.get(), m_sshService.get(), m_transferBloc.get(),
                                                      m_storage.get()));
    m_log << QStringLiteral("create ExplorerBloc");
    // Jump hosts that are saved connections log in with their records and
    // secrets.
    const QPointer<ExplorerBloc> explorer = m_explorerBloc.get();
    m_sshService.get()->setSavedLoginLookup(
        [explorer](const QString &host, int port, const QString &user) -> std::optional<ServerConnection> {
            if (!explorer) return std::nullopt;
            return savedLoginFor(explorer->state().savedConnections, host, port, user);
        });
}

void SftpTrevantAppState::dispose()
{
    if (m_disposed) return;
    m_disposed = true;
    if (m_observing && qApp) {
        disconnect(qApp, &QGuiApplication::applicationStateChanged, this,
                   &SftpTrevantAppState::onApplicationStateChanged);
        m_observing = false;
    }
    m_log << QStringLiteral("stop observing lifecycle");
    QElapsedTimer since;
    since.start();
    // The explorer controller first: nothing it still does may reach the
    // transfer controller or the sessions after they closed.
    if (m_explorerBloc) {
        m_explorerBloc.get()->close();
        m_log << QStringLiteral("close ExplorerBloc");
    }
    // Cancels the transfers under way.
    if (m_transferBloc) {
        m_transferBloc.get()->close();
        m_log << QStringLiteral("close TransferBloc");
    }
    // A cancelled copy still sends its last requests (the close of its file,
    // the removal of its temporary file) over its own connection; closing
    // the sessions closes those connections too, so the copies end first.
    const bool transfersEnded = waitUntilIdle(false, QDeadlineTimer(kCloseTimeoutMs));
    m_log << (transfersEnded ? QStringLiteral("transfers ended") : QStringLiteral("transfers still running"));
    // Whatever waits on a session (a listing, a connection being opened)
    // fails once it is closed.
    if (m_sshService) {
        fireAndForget(m_sshService.get()->disconnectAll());
        m_log << QStringLiteral("disconnect all sessions");
    }
    const bool ended =
        waitUntilIdle(true, QDeadlineTimer(std::max<qint64>(kCloseTimeoutMs - since.elapsed(), kCloseTimeoutMs / 4)));
    m_closeTimeMs = since.elapsed();
    if (!ended) {
        // Work that did not end in time keeps everything it may still touch
        // (the process is ending anyway): nothing is freed under it.
        qWarning("Work of the controllers still under way after %lld ms: left running", m_closeTimeMs);
        m_log << QStringLiteral("work still running: kept");
        m_explorerBloc.abandon();
        m_transferBloc.abandon();
        m_transferWorker.abandon();
        m_notifications.abandon();
        m_storage.abandon();
        m_sftpService.abandon();
        m_sshService.abandon();
        return;
    }
    m_log << QStringLiteral("all work ended");
    // The controllers, then the services they used, newest first.
    m_explorerBloc.reset();
    m_transferBloc.reset();
    m_transferWorker.reset();
    m_notifications.reset();
    m_storage.reset();
    m_sftpService.reset();
    m_sshService.reset();
    m_log << QStringLiteral("end controllers and services");
}

bool SftpTrevantAppState::idle(bool withExplorer) const
{
    if (withExplorer && m_explorerBloc && !m_explorerBloc.get()->isIdle()) return false;
    if (m_transferBloc && !m_transferBloc.get()->isIdle()) return false;
    return !m_transferWorker || m_transferWorker.get()->isIdle();
}

bool SftpTrevantAppState::waitUntilIdle(bool withExplorer, QDeadlineTimer deadline)
{
    if (idle(withExplorer)) return true;
    QEventLoop loop;
    const auto check = [&]() {
        if (idle(withExplorer)) loop.quit();
    };
    for (BlocBase *bloc : {static_cast<BlocBase *>(m_explorerBloc.get()), static_cast<BlocBase *>(m_transferBloc.get())})
        if (bloc) connect(bloc, &BlocBase::idle, &loop, check);
    if (m_transferWorker) connect(m_transferWorker.get(), &TransferWorker::idle, &loop, check);
    QTimer cap;
    cap.setSingleShot(true);
    connect(&cap, &QTimer::timeout, &loop, &QEventLoop::quit);
    cap.start(int(std::max<qint64>(deadline.remainingTime(), 0)));
    // The user's input waits: the window is going away.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return idle(withExplorer);
}

AppThemeShell::AppThemeShell(ExplorerBloc *explorer, QObject *parent)
    : QObject(parent), m_mode(explorer ? explorer->state().themeMode : AppThemeMode::dark)
{
    apply();
    connect(ui::desktopAppearance(), &ui::DesktopAppearance::changed, this, [this] {
        if (m_mode == AppThemeMode::system) apply();
    });
    if (explorer) explorer->subscribe([this](const ExplorerState &s) { setMode(s.themeMode); }, this);
}

void AppThemeShell::setMode(AppThemeMode mode)
{
    // Only a change of the mode touches the look.
    if (mode == m_mode) return;
    m_mode = mode;
    apply();
}

void AppThemeShell::apply()
{
    const bool dark = m_mode == AppThemeMode::dark || (m_mode == AppThemeMode::system && ui::desktopPrefersDark());
    if (m_applied && dark == m_dark) return;
    m_applied = true;
    m_dark = dark;
    ++m_restyles;
    ui::applyLook(dark);
    Q_EMIT lookChanged(dark);
}

QWidget *SftpTrevantAppState::build()
{
    // English (United States) is the one locale of the screens.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    if (!m_themeShell) m_themeShell = new AppThemeShell(m_explorerBloc.get(), this);
    AppScope scope;
    scope.registry = m_registry;
    scope.sftp = m_sftpService.get();
    scope.transfers = m_transferBloc.get();
    scope.explorer = m_explorerBloc.get();
    scope.storage = m_storage.get();
    auto *home = new ExplorerPage(scope);
    home->setObjectName(QStringLiteral("homeScreen"));
    m_home = home;
    return home;
}

void SftpTrevantAppState::openLink(const SftpLink &link)
{
    if (m_home) m_home->openLink(link);
}

void SftpTrevantAppState::showLinkProblem(const QString &problem)
{
    if (m_home) ui::showSnackBar(m_home, problem, ui::AppColors::errorRed(m_home), 8000);
}

void SftpTrevantAppState::onApplicationStateChanged(Qt::ApplicationState state)
{
    if (state == Qt::ApplicationActive) runPlatformStep();
}

SftpTrevantApp::SftpTrevantApp(platform::Registry *registry, QObject *parent)
    : QObject(parent), m_state(std::make_unique<SftpTrevantAppState>(registry))
{
    m_state->initState();
}

SftpTrevantApp::~SftpTrevantApp()
{
    if (m_state) m_state->dispose();
}

namespace {

DetachedTask startApp(platform::Registry *registry, CommandLine commandLine)
{
    auto *windows = registry->windowService();
    try {
        // Platform preparation: nothing to do on the desktop.
        co_await windows->ensureInitialized();
    } catch (const std::exception &e) {
        qWarning("Window service failed to initialise: %s", e.what());
        co_return;
    }
    // Where the window was left last time.
    auto storage = std::make_shared<StorageService>(registry->folders(), registry->credentialStore());
    platform::WindowOptions options = mainWindowOptions();
    options.placement = window_state::fromSettings(co_await storage->loadSettings());
    windows->waitUntilReadyToShow(options, [windows, storage]() {
        [](platform::WindowService *w, std::shared_ptr<StorageService> s) -> DetachedTask {
            try {
                co_await w->show();
                co_await w->focus();
            } catch (const std::exception &e) {
                qWarning("Could not show the main window: %s", e.what());
            }
            // From now on the window's place is kept for the next run.
            new WindowStateKeeper(w, std::move(s));
        }(windows, storage);
    });

    // The root lives until the application quits, then closes everything.
    auto *root = new SftpTrevantApp(registry, qApp);
    root->setObjectName(QStringLiteral("sftpTrevantApp"));
    windows->setContent(root->state()->build());
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, root, [root]() { delete root; });
    if (commandLine.link) root->state()->openLink(*commandLine.link);
    else if (!commandLine.linkProblem.isEmpty()) root->state()->showLinkProblem(commandLine.linkProblem);
}

} // namespace

bool runEntryPoint(platform::Registry *registry, const CommandLine &commandLine)
{
    if (!registry || !registry->windowService() || !qApp) return false;
    setPlatformRegistry(registry);
    // The logo for the window where the desktop shows one (title bar, task
    // switcher); the desktop entry's icon is the same picture.
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/assets/logo_sftp_trevant.png")));
    startApp(registry, commandLine);
    return true;
}

int runApplication(platform::Host *host, int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const QString program = arguments.value(0);
    // What only prints needs no window system: read before the host starts.
    const CommandLine early = parseCommandLine(arguments);
    if (early.action == CommandLine::Action::help) {
        std::fputs(qPrintable(commandLineHelp(program)), stdout);
        return 0;
    }
    if (early.action == CommandLine::Action::version) {
        std::fputs(qPrintable(versionText(QStringLiteral(OLV_VERSION), QStringLiteral(OLV_BUILD_NUMBER))), stdout);
        return 0;
    }
    platform::Registry *registry = host ? host->start() : nullptr;
    if (!registry) return 1;
    // The screens speak the desktop's language (Indonesian or English);
    // OLV_SOURCE_TEXTS=1 keeps the texts as the code writes them (the
    // end-to-end test looks for those).
    if (qEnvironmentVariableIntValue("OLV_SOURCE_TEXTS") != 1)
        i18n::installCatalogs(QCoreApplication::instance(), i18n::chooseLanguage());
    // The toolkit has taken its own options (-platform, -style, ...) out by now.
    const CommandLine line = parseCommandLine(QCoreApplication::arguments());
    if (line.action == CommandLine::Action::error) {
        std::fprintf(stderr, "%s\n%s\n", qPrintable(line.error),
                     qPrintable(QCoreApplication::translate("CommandLine", "Try '%1 --help'.")
                                    .arg(QFileInfo(program).fileName())));
        return 2;
    }
    if (!line.linkProblem.isEmpty()) std::fprintf(stderr, "%s\n", qPrintable(line.linkProblem));
    if (!runEntryPoint(registry, line)) return 1;
    return host->exec();
}

} // namespace olv
