#pragma once

#include "app_scope.h"
#include "core/async/detached_task.h"
#include "core/platform_access.h"
#include "core/services/background_transfer_service.h"
#include "core/services/storage_service.h"
#include "core/ssh/sftp_service.h"
#include "core/ssh/ssh_client_service.h"
#include "features/explorer/bloc/explorer_bloc.h"
#include "features/transfer/transfer_bloc.h"
#include "support/fake_platform.h"
#include "support/sshd_fixture.h"

#include <QDir>
#include <QTest>

#include <QCoroTimer>

#include <chrono>
#include <memory>
#include <optional>

namespace olv::test {

// The explorer controller as the screens meet it: the real session services,
// storage and transfer controller over the in-memory platform services, and the
// scope handed to widgets. Transfers are held in their executor until
// releaseTransfers is set, so queued tasks stay visible.
struct ExplorerRig {
    ExplorerRig()
    {
        setPlatformRegistry(&platform.registry);
        transfers.setExecutor([this](TransferTask) -> QCoro::Task<void> {
            while (!releaseTransfers) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        });
        bloc = std::make_unique<ExplorerBloc>(&sftp, &ssh, &transfers, &storage);
        scope = AppScope{&platform.registry, &sftp, &transfers, bloc.get(), &storage};
    }
    ~ExplorerRig()
    {
        bloc->close();
        releaseTransfers = true;
        transfers.close();
        bool done = false;
        [](SshClientService &s, bool &d) -> DetachedTask {
            try {
                co_await s.disconnectAll();
            } catch (...) {
            }
            d = true;
        }(ssh, done);
        (void)QTest::qWaitFor([&] { return done; }, 5000);
        setPlatformRegistry(nullptr);
    }
    ExplorerRig(const ExplorerRig &) = delete;
    ExplorerRig &operator=(const ExplorerRig &) = delete;

    const ExplorerState &state() const { return bloc->state(); }

    // Puts the server's host key on record for the rig's sessions (at a
    // relay's port or another name of the host when given), so connecting
    // does not stop at the host-key question.
    bool trust(const SshdFixture &sshd, int port = 0, const QString &host = {}) const
    {
        return sshd.trustIn(ssh.knownHostsPath(), port, host);
    }

    // Connects through the controller (at path, or the server's root) and
    // waits for the server's new tab; returns its id, or nothing (with the
    // controller's error as a warning) when the connection failed.
    std::optional<QString> openServerTab(const ServerConnection &record,
                                         const std::optional<QString> &path = std::nullopt)
    {
        const qsizetype before = state().tabs.size();
        bloc->add(ConnectServerEvent(record, path));
        if (!QTest::qWaitFor([&] { return state().tabs.size() > before || state().errorMessage; }, 20000)) {
            qWarning("connecting to %s timed out", qPrintable(record.id));
            return std::nullopt;
        }
        if (state().tabs.size() == before) {
            qWarning("connect failed: %s", qPrintable(state().errorMessage.value_or(QString())));
            return std::nullopt;
        }
        return state().tabs.last().tabId;
    }

    FakePlatform platform;
    SshClientService ssh{QDir(platform.folders.applicationSupportDir()).filePath(QStringLiteral("known_hosts"))};
    SftpService sftp{&ssh};
    StorageService storage{&platform.folders, &platform.credentials};
    BackgroundTransferService notifier{&platform.notifications};
    TransferBloc transfers{&sftp, &notifier};
    bool releaseTransfers = false;
    std::unique_ptr<ExplorerBloc> bloc;
    AppScope scope;
};

} // namespace olv::test
