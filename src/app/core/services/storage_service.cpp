#include "core/services/storage_service.h"

#include "core/platform_access.h"

namespace olv {

// Placeholders until the storage layer is in place.
StorageService::StorageService()
    : m_folders(platformRegistry() ? platformRegistry()->folders() : nullptr),
      m_credentials(platformRegistry() ? platformRegistry()->credentialStore() : nullptr)
{
}

StorageService::StorageService(platform::PlatformFolders *folders, platform::CredentialStore *credentials)
    : m_folders(folders), m_credentials(credentials)
{
}

QCoro::Task<QList<ServerConnection>> StorageService::loadConnections() { co_return QList<ServerConnection>{}; }
QCoro::Task<void> StorageService::saveConnections(QList<ServerConnection>) { co_return; }
QCoro::Task<void> StorageService::saveConnection(ServerConnection) { co_return; }
QCoro::Task<void> StorageService::removeConnection(QString) { co_return; }
QCoro::Task<QList<Json>> StorageService::loadBookmarks() { co_return QList<Json>{}; }
QCoro::Task<void> StorageService::saveBookmarks(QList<Json>) { co_return; }
QCoro::Task<Json> StorageService::loadSettings() { co_return Json::object(); }
QCoro::Task<void> StorageService::saveSettings(Json) { co_return; }
QCoro::Task<void> StorageService::updateSetting(QString, Json) { co_return; }
QCoro::Task<QString> StorageService::exportData() { co_return QString(); }
QCoro::Task<void> StorageService::importData(QString) { co_return; }

} // namespace olv
