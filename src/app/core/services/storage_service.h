#pragma once

#include "core/models/server_connection.h"
#include "core/storage/json.h"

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
//
// Files are replaced atomically (written beside and renamed into place). A
// file that exists but cannot be read is kept as
// "<name>.damaged-yyyyMMdd_HHmmss" before a save replaces it.
//
// Passwords and passphrases never reach the files: they live in the platform
// credential store under "<connection id>/password" and
// "<connection id>/passphrase". When the store cannot be reached they are kept
// in memory for the rest of the run (shared by every instance), never on disk.
//
// Every write, and every read-modify-write (saveConnection, removeConnection,
// updateSetting, each merge step of importData), runs under one process-wide
// lock, so overlapping changes from different instances are all kept.
class StorageService {
public:
    // Uses the platform services of the run (platformRegistry()).
    StorageService();
    StorageService(platform::PlatformFolders *folders, platform::CredentialStore *credentials);

    QCoro::Task<QList<ServerConnection>> loadConnections();
    QCoro::Task<void> saveConnections(QList<ServerConnection> connections);
    // Replaces the saved record with the same host, port and user name at
    // its position (the given record may carry another id), else appends
    // it. Another record with the given id is dropped: ids stay unique.
    QCoro::Task<void> saveConnection(ServerConnection connection);
    // An edit of a saved record: replaces the record with the same id at its
    // position. A password or passphrase the given record lacks keeps the
    // stored one. Throws GeneralException, changing nothing, when the id is
    // no longer saved or another saved record has the same host, port and
    // user name.
    QCoro::Task<void> updateConnection(ServerConnection connection);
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

    // The backup text: connections (without secrets), settings and bookmarks.
    QCoro::Task<QString> exportData();
    // Merges a backup into the stores. Throws GeneralException when the text
    // cannot be used; sections merged before the failing one stay merged.
    QCoro::Task<void> importData(QString text);

    // Credential-store entry names of a connection's secrets.
    static QString passwordKey(const QString &connectionId);
    static QString passphraseKey(const QString &connectionId);

private:
    // The application-support folder, or an empty text when it cannot be had.
    QString _supportDir() const;
    // Callers hold the storage lock.
    QCoro::Task<void> _writeConnections(QList<ServerConnection> connections);
    QCoro::Task<std::optional<QString>> _readSecret(QString key);
    QCoro::Task<void> _storeSecret(QString key, std::optional<QString> secret);

    platform::PlatformFolders *m_folders;
    platform::CredentialStore *m_credentials;
};

} // namespace olv
