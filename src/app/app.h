#pragma once

#include "platform/registry.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <stdexcept>

namespace olv {

class SshClientService;
class SftpService;
class TransferBloc;
class ExplorerBloc;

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

private:
    std::unique_ptr<T> m_value;
};

// The options the main window is shown with.
platform::WindowOptions mainWindowOptions();

// The root object's state: creates the services and controllers in a fixed
// order, owns them for the whole run and closes them in a fixed order.
class SftpTrevantAppState : public QObject {
    Q_OBJECT
public:
    explicit SftpTrevantAppState(platform::Registry *registry, QObject *parent = nullptr);
    ~SftpTrevantAppState() override;

    void initState();
    void dispose();

    SshClientService *sshService() const { return m_sshService.get(); }
    SftpService *sftpService() const { return m_sftpService.get(); }
    TransferBloc *transferBloc() const { return m_transferBloc.get(); }
    ExplorerBloc *explorerBloc() const { return m_explorerBloc.get(); }
    platform::Registry *registry() const { return m_registry; }

    // The steps of initialisation and disposal as they ran, for diagnostics.
    const QStringList &lifecycleLog() const { return m_log; }

    // The widget tree the shell shows.
    QWidget *build();

private:
    void onApplicationStateChanged(Qt::ApplicationState state);
    void runPlatformStep() {}

    platform::Registry *m_registry;
    WriteOnce<SshClientService> m_sshService;
    WriteOnce<SftpService> m_sftpService;
    WriteOnce<TransferBloc> m_transferBloc;
    WriteOnce<ExplorerBloc> m_explorerBloc;
    bool m_observing = false;
    bool m_disposed = false;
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

// Steps of the entry point: window preparation, then the root object.
bool runEntryPoint(platform::Registry *registry);

} // namespace olv
