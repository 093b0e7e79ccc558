#pragma once

#include "core/json.h"
#include "core/models/server_connection.h"

#include <QCoroTask>
#include <QList>
#include <QString>

namespace olv {

namespace platform {
class PlatformFolders;
class CredentialStore;
} // namespace platform

// The application's durable data: "saved_connections.json", "bookmarks.json"
// and "app_settings.json" in the application-support folder. No state of its
// own: any number of instances see the same files. Reads never fail (a
// missing or damaged file reads as empty); writes never report failure.
class StorageService {
public:
    // Uses the platform services of the run (platformRegistry()).
    StorageService();
    StorageService(platform::PlatformFolders *folders, platform::CredentialStore *credentials);

    QCoro::Task<QList<ServerConnection>> loadConnections();
    QCoro::Task<void> saveConnections(QList<ServerConnection> connections);
    QCoro::Task<void> saveConnection(ServerConnection connection);
    QCoro::Task<void> removeConnection(QString id);

    // The bookmark objects as stored.
    QCoro::Task<QList<Json>> loadBookmarks();
    QCoro::Task<void> saveBookmarks(QList<Json> bookmarks);

    // The settings object (an empty object when missing or damaged).
    QCoro::Task<Json> loadSettings();
    QCoro::Task<void> saveSettings(Json settings);
    // Read-modify-write of one key, applied one after another across all
    // instances so that overlapping changes are all kept.
    QCoro::Task<void> updateSetting(QString key, Json value);

    QCoro::Task<QString> exportData();
    QCoro::Task<void> importData(QString text);

private:
    platform::PlatformFolders *m_folders;
    platform::CredentialStore *m_credentials;
};

} // namespace olv
