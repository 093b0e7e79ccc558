#pragma once

#include "core/util/command_line.h"
#include "platform/host.h"
#include "platform/registry.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <stdexcept>

namespace olv {

class SshClientService;
class SftpService;
class StorageService;
class BackgroundTransferService;
class TransferWorker;
class TransferBloc;
class ExplorerBloc;
class ExplorerPage;
enum class AppThemeMode;

// A field that is assigned exactly once.
template <typename T>
class WriteOnce {
public:
    void set(std::unique_ptr<T> value)
    {
        if (m_value) throw std::logic_error("write-once field assigned twice");
        m_value = std::move(value);
    }
    T *get() const { return m_value.get(); }
    explicit operator bool() const { return m_value != nullptr; }
    // Ends the value at the end of the run.
    void reset() { m_value.reset(); }
    // Lets go of the value without ending it (it may still be in use).
    void abandon() { (void)m_value.release(); }

private:
    std::unique_ptr<T> m_value;
};

// The application shell's look: follows the explorer controller's themeMode
// and restyles only when it changes; with "system" it follows the desktop's
// light or dark palette while running. The switch is immediate.
class AppThemeShell : public QObject {
    Q_OBJECT
public:
    AppThemeShell(ExplorerBloc *explorer, QObject *parent = nullptr);

    AppThemeMode mode() const { return m_mode; }
    bool isDark() const { return m_dark; }
    // How many times a look was installed (tests: no restyle without a change).
    int restyleCount() const { return m_restyles; }

Q_SIGNALS:
    void lookChanged(bool dark);

private:
    void setMode(AppThemeMode mode);
    void apply();

    AppThemeMode m_mode;
    bool m_dark = true;
    bool m_applied = false;
    int m_restyles = 0;
};

// The options the main window is shown with.
platform::WindowOptions mainWindowOptions();

// The root object's state: creates the services and controllers in a fixed
// order and owns them for the whole run. The services outlive the
// controllers that use them: disposal closes the controllers, lets their
// work end (a bounded wait on the event loop), and only then ends the
// controllers and the services, in the reverse order of their creation.
class SftpTrevantAppState : public QObject {
    Q_OBJECT
public:
    // How long disposal waits at most for the transfers to end; what waits
    // on the sessions then gets what is left of it, a quarter of it at least.
    static constexpr int kCloseTimeoutMs = 2000;

    explicit SftpTrevantAppState(platform::Registry *registry, QObject *parent = nullptr);
    ~SftpTrevantAppState() override;

    void initState();
    // Closes the controllers, cancels the transfers under way, closes the
    // sessions (whatever waits on them fails), runs the event loop until all
    // of that work has ended (about kCloseTimeoutMs at most) and ends
    // everything.
    // Work still under way after that keeps what it may touch: nothing it
    // uses is freed under it.
    void dispose();

    SshClientService *sshService() const { return m_sshService.get(); }
    SftpService *sftpService() const { return m_sftpService.get(); }
    StorageService *storageService() const { return m_storage.get(); }
    BackgroundTransferService *notificationService() const { return m_notifications.get(); }
    TransferWorker *transferWorker() const { return m_transferWorker.get(); }
    TransferBloc *transferBloc() const { return m_transferBloc.get(); }
    ExplorerBloc *explorerBloc() const { return m_explorerBloc.get(); }
    platform::Registry *registry() const { return m_registry; }

    // The steps of initialisation and disposal as they ran, for diagnostics.
    const QStringList &lifecycleLog() const { return m_log; }
    // How long disposal waited for the controllers' work to end.
    qint64 closeTimeMs() const { return m_closeTimeMs; }

    // The widget tree the shell shows; installs the look and keeps it in step
    // with the theme mode.
    QWidget *build();
    AppThemeShell *themeShell() const { return m_themeShell; }
    // Opens the folder a link names, on the built screen (ExplorerPage::openLink).
    void openLink(const SftpLink &link);
    // Tells the user, on the built screen, why a link given to the program
    // cannot be opened.
    void showLinkProblem(const QString &problem);

private:
    void onApplicationStateChanged(Qt::ApplicationState state);
    void runPlatformStep() {}
    // Whether the transfer controller, the transfer worker and, withExplorer,
    // the explorer controller have no work under way.
    bool idle(bool withExplorer) const;
    // Runs the event loop until idle(withExplorer) or the deadline; returns
    // whether idle was reached.
    bool waitUntilIdle(bool withExplorer, QDeadlineTimer deadline);

    platform::Registry *m_registry;
    WriteOnce<SshClientService> m_sshService;
    WriteOnce<SftpService> m_sftpService;
    WriteOnce<StorageService> m_storage;
    WriteOnce<BackgroundTransferService> m_notifications;
    WriteOnce<TransferWorker> m_transferWorker;
    WriteOnce<TransferBloc> m_transferBloc;
    WriteOnce<ExplorerBloc> m_explorerBloc;
    AppThemeShell *m_themeShell = nullptr;
    QPointer<ExplorerPage> m_home;
    bool m_observing = false;
    bool m_disposed = false;
    qint64 m_closeTimeMs = 0;
    QStringList m_log;
};

// The root application object.
class SftpTrevantApp : public QObject {
    Q_OBJECT
public:
    explicit SftpTrevantApp(platform::Registry *registry, QObject *parent = nullptr);
    ~SftpTrevantApp() override;

    SftpTrevantAppState *state() const { return m_state.get(); }

private:
    std::unique_ptr<SftpTrevantAppState> m_state;
};

// Steps of the entry point: window preparation (where the window was left
// in the last run, read from the settings), then the root object (a child of
// the application object until the application quits), which opens the
// command line's link, if any. False when the platform lacks what it needs.
bool runEntryPoint(platform::Registry *registry, const CommandLine &commandLine = {});

// The whole program behind the host: the command line (--help and --version
// print and end before any window system is needed; a wrong option ends
// with status 2), then the host's application and plug-ins, the entry
// point's steps and the event loop. Returns the exit status.
int runApplication(platform::Host *host, int argc, char **argv);

} // namespace olv
