/*
 * Test doubles for the platform services, gathered in a registry. Their state is in public fields:
 * a test sets outcomes beforehand, such as a file choice or an unreachable store, and afterwards
 * reads what was recorded. The coroutines await nothing, so they finish without the event loop.
 * Only the folders touch the disk.
 */
#pragma once

#include "platform/platform_error.h"
#include "platform/registry.h"

#include <QDir>
#include <QHash>
#include <QList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace olv::test {

// In-memory stand-ins for the platform services.

class MemoryCredentialStore : public platform::CredentialStore {
public:
    QString registrarName() const override { return QStringLiteral("credential_store"); }
    QCoro::Task<std::optional<QString>> readSecret(const QString &key) override
    {
        // Checked before the lookup, so an unreachable store is not mistaken for a missing entry.
        // The error is thrown inside the coroutine and reaches the caller when the task is
        // awaited.
        checkReachable();
        auto it = secrets.constFind(key);
        if (it == secrets.cend()) co_return std::nullopt;
        co_return *it;
    }
    QCoro::Task<void> writeSecret(const QString &key, const QString &secret) override
    {
        checkReachable();
        secrets.insert(key, secret);
        co_return;
    }
    QCoro::Task<void> deleteSecret(const QString &key) override
    {
        checkReachable();
        // QHash::remove does nothing for an absent key, which keeps the interface's rule that this
        // is no error.
        secrets.remove(key);
        co_return;
    }

    QHash<QString, QString> secrets;
    // When false every operation fails as with no Secret Service.
    bool reachable = true;

private:
    void checkReachable() const
    {
        if (!reachable) throw platform::PlatformError(QStringLiteral("No credential store"));
    }
};

class RecordingNotifications : public platform::NotificationService {
public:
    QString registrarName() const override { return QStringLiteral("notifications"); }
    QCoro::Task<bool> requestPermission() override
    {
        ++permissionRequests;
        co_return granted;
    }
    QCoro::Task<void> show(const platform::Notification &n) override
    {
        // Notices are appended even when the id repeats, so each progress update can be checked as
        // its own entry.
        shown.append(n);
        co_return;
    }
    QCoro::Task<void> cancel(int id) override
    {
        // Only the id is noted; the notice stays in shown.
        cancelled.append(id);
        co_return;
    }

    bool granted = true;
    int permissionRequests = 0;
    QList<platform::Notification> shown;
    QList<int> cancelled;
};

class ScriptedFileChooser : public platform::FileChooser {
public:
    QString registrarName() const override { return QStringLiteral("file_chooser"); }
    QCoro::Task<std::optional<QString>> openFile(const QString &, const QStringList &) override
    {
        co_return nextOpen;
    }
    QCoro::Task<std::optional<QString>> saveFile(const QString &, const QString &) override
    {
        co_return nextSave;
    }
    // The answer openFile() gives. It is not cleared after use, so later calls get it too; left
    // unset, it acts as a user who cancels.
    std::optional<QString> nextOpen;
    std::optional<QString> nextSave;
};

class RecordingUrlOpener : public platform::UrlOpener {
public:
    QString registrarName() const override { return QStringLiteral("url_opener"); }
    // Accepts any URL and records nothing; only open() adds to the list.
    QCoro::Task<bool> canOpen(const QUrl &) override { co_return true; }
    QCoro::Task<bool> open(const QUrl &url) override
    {
        opened.append(url);
        co_return true;
    }
    QList<QUrl> opened;
};

class FixedAppInfo : public platform::AppInfo {
public:
    QString registrarName() const override { return QStringLiteral("app_info"); }
    QString appName() const override { return QStringLiteral("SFTP Olvaran"); }
    QString version() const override { return QStringLiteral("1.2.3"); }
    QString buildNumber() const override { return QStringLiteral("45"); }
};

// Application-support and temporary folders inside one temporary folder.
class TempFolders : public platform::PlatformFolders {
public:
    TempFolders()
    {
        // Both folders are made here because the getters only build paths and create nothing.
        QDir(root.path()).mkpath(QStringLiteral("support"));
        QDir(root.path()).mkpath(QStringLiteral("tmp"));
    }
    QString registrarName() const override { return QStringLiteral("platform_folders"); }
    QString applicationSupportDir() const override { return QDir(root.path()).filePath(QStringLiteral("support")); }
    QString temporaryDir() const override { return QDir(root.path()).filePath(QStringLiteral("tmp")); }
    // Deleted from disk with its contents when this object is destroyed.
    QTemporaryDir root;
};

// A registry filled with the stand-ins above (no window service unless one is
// added by the test).
struct FakePlatform {
    FakePlatform()
    {
        // The registry receives pointers to this object's own members, so services found through
        // it must not be used once the FakePlatform is gone.
        registry.registerPlugin(&fileChooser);
        registry.registerPlugin(&notifications);
        registry.registerPlugin(&appInfo);
        registry.registerPlugin(&folders);
        registry.registerPlugin(&urlOpener);
        registry.registerPlugin(&credentials);
    }
    MemoryCredentialStore credentials;
    RecordingNotifications notifications;
    ScriptedFileChooser fileChooser;
    RecordingUrlOpener urlOpener;
    FixedAppInfo appInfo;
    TempFolders folders;
    // Declared last and therefore destroyed first, before the services it points to.
    platform::Registry registry;
};

} // namespace olv::test
