/*
 * Keeps saved connections, bookmarks and settings in three JSON files and the connections' secrets
 * in the platform credential store. Loads decode a file with a check of its shape and fall back to
 * an empty value. Changes take the process-wide lock, load the current content, alter it and write
 * the whole file back through writeJsonFile. Connection lists go through _writeConnections, which
 * brings the stored secrets in line with the list before the file is replaced. The load methods
 * take no lock themselves, so a method that already holds it can call them.
 */
#include "core/services/storage_service.h"

#include "core/async/async_mutex.h"
#include "core/errors.h"
#include "core/platform_access.h"
#include "core/storage/record_json.h"
#include "platform/credential_store.h"
#include "platform/platform_folders.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QSaveFile>
#include <QSet>

namespace {

// Texts built here reach a person in error messages.
struct StorageServiceText {
    // Gives a plain struct a static tr() with the translation context "StorageService". Renaming
    // the context would detach the texts below from their translations.
    Q_DECLARE_TR_FUNCTIONS(StorageService)
};

} // namespace

namespace olv {

namespace {

const QString kConnectionsFile = QStringLiteral("saved_connections.json");
const QString kBookmarksFile = QStringLiteral("bookmarks.json");
const QString kSettingsFile = QStringLiteral("app_settings.json");

// One lock for all writers of the three files in this process.
AsyncMutex &storageLock()
{
    // Built on first use and shared by every StorageService instance, which is what lets separate
    // instances serialize their read-modify-write steps.
    static AsyncMutex lock;
    return lock;
}

// Secrets that could not be put into the credential store during this run.
QHash<QString, QString> &unstoredSecrets()
{
    // Keyed by the same names as the credential store (passwordKey, passphraseKey) and lost when
    // the process ends.
    static QHash<QString, QString> secrets;
    return secrets;
}

// Missing and damaged both load as empty, but only a damaged file is copied aside before it is
// replaced.
enum class FileState { missing, readable, damaged };

struct FileContent {
    FileState state = FileState::missing;
    Json json; // set when readable
};

std::optional<Json> parseJson(const QByteArray &bytes)
{
    try {
        return Json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Compact output without indentation. Invalid UTF-8 inside a string is replaced by U+FFFD; the
// default handler would throw and abort the save.
QByteArray encodeJson(const Json &json)
{
    return QByteArray::fromStdString(json.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Reads and decodes one file; `accepts` tells whether the decoded content is
// what the file should hold.
template <typename Accepts>
FileContent readJsonFile(const QString &path, Accepts accepts)
{
    FileContent content;
    // Only a file that does not exist counts as missing. From here on the state is damaged until
    // everything has succeeded, so a file that cannot be opened, read, parsed or accepted is
    // reported as damaged by the early returns.
    if (!QFileInfo::exists(path)) return content;
    content.state = FileState::damaged;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return content;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return content;
    auto json = parseJson(bytes);
    if (!json || !accepts(*json)) return content;
    content.state = FileState::readable;
    content.json = std::move(*json);
    return content;
}

bool isArray(const Json &json) { return json.is_array(); }
bool isObject(const Json &json) { return json.is_object(); }

// Throws when a record does not decode, so one bad record rejects the whole list.
QList<ServerConnection> connectionsFrom(const Json &array)
{
    QList<ServerConnection> list;
    list.reserve(static_cast<qsizetype>(array.size()));
    for (const auto &item : array) list.append(connectionFromJson(item));
    return list;
}

// Decodes the records as a trial. A well-formed array holding a record that cannot be decoded is
// thereby treated as a damaged file and copied aside, not overwritten as if it were fine.
bool isConnectionList(const Json &json)
{
    if (!json.is_array()) return false;
    try {
        connectionsFrom(json);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

struct ConnectionsFile {
    FileState state = FileState::missing;
    QList<ServerConnection> records; // as written, secrets only where the file held them
};

ConnectionsFile readConnectionsFile(const QString &dir)
{
    ConnectionsFile result;
    // Without a folder nothing is known about the records, which is not the same as having none;
    // the list stays empty either way.
    if (dir.isEmpty()) {
        result.state = FileState::damaged;
        return result;
    }
    const FileContent content = readJsonFile(dir + QLatin1Char('/') + kConnectionsFile, isConnectionList);
    result.state = content.state;
    // Cannot throw for a bad record here: isConnectionList has just decoded the same content.
    if (content.state == FileState::readable) result.records = connectionsFrom(content.json);
    return result;
}

// The stamp has a resolution of one second, so a second damaged copy within that second gets "-2",
// the next one "-3". The fixed English locale keeps the digits the same whatever the user's locale
// is.
QString damagedCopyName(const QString &path)
{
    const QString stamp = QLocale(QLocale::English, QLocale::UnitedStates)
                              .toString(QDateTime::currentDateTime(), QStringLiteral("yyyyMMdd_HHmmss"));
    const QString base = path + QStringLiteral(".damaged-") + stamp;
    QString candidate = base;
    for (int n = 2; QFileInfo::exists(candidate); ++n) candidate = base + QLatin1Char('-') + QString::number(n);
    return candidate;
}

// Replaces dir/name with json. Nothing is reported: a failed write leaves
// the previous file untouched. A present file that does not read as
// `accepts` wants is copied aside first; if that copy fails the file is left
// alone rather than lost.
template <typename Accepts>
void writeJsonFile(const QString &dir, const QString &name, const Json &json, Accepts accepts)
{
    if (dir.isEmpty()) return;
    // The folder holds servers, user names and key paths (and a kept damaged
    // file may hold an old plain-text password): for the user alone.
    constexpr auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // The folder is created on the first save. The owner's execute bit set below is needed as
    // well, since a directory cannot be entered without it.
    QDir().mkpath(dir);
    QFile::setPermissions(dir, ownerOnly | QFileDevice::ExeOwner);
    const QString path = dir + QLatin1Char('/') + name;
    // The check runs on every write, with the same test the readers use, so whatever they would
    // have ignored as unreadable is preserved here.
    if (readJsonFile(path, accepts).state == FileState::damaged) {
        const QString kept = damagedCopyName(path);
        if (!QFile::copy(path, kept)) return;
        QFile::setPermissions(kept, ownerOnly);
    }
    // QSaveFile writes to a temporary file and renames it over the path in commit(). Each return
    // before that leaves the previous file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return;
    // Set before any content is written, so the data is not readable by others even while the
    // temporary file exists.
    file.setPermissions(ownerOnly);
    const QByteArray bytes = encodeJson(json);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return;
    }
    file.commit();
}

// Null stands for three cases: object is not an object, the key is absent, or its value is null.
// importData relies on this to skip absent sections and to compare incomplete bookmarks.
Json fieldOf(const Json &object, const char *key)
{
    if (!object.is_object()) return Json();
    auto it = object.find(key);
    return it == object.end() ? Json() : *it;
}

// Local time without a zone offset, in the form yyyy-MM-ddTHH:mm:ss.zzz.
QString isoLocalTimestamp(const QDateTime &now)
{
    // Qt keeps milliseconds only, so the microsecond digits (written only
    // when not zero) never appear.
    return now.date().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('T')
           + now.time().toString(QStringLiteral("HH:mm:ss.zzz"));
}

} // namespace

StorageService::StorageService()
    : m_folders(platformRegistry() ? platformRegistry()->folders() : nullptr),
      m_credentials(platformRegistry() ? platformRegistry()->credentialStore() : nullptr)
{
}

StorageService::StorageService(platform::PlatformFolders *folders, platform::CredentialStore *credentials)
    : m_folders(folders), m_credentials(credentials)
{
}

// Depends on the id alone. A record saved under a new id therefore gets new entries, and the old
// ones are removed by _writeConnections when the old id leaves the list.
QString StorageService::passwordKey(const QString &connectionId) { return connectionId + QStringLiteral("/password"); }

QString StorageService::passphraseKey(const QString &connectionId)
{
    return connectionId + QStringLiteral("/passphrase");
}

// A missing service and a failing one both give an empty text. Loads then return empty values and
// writes do nothing.
QString StorageService::_supportDir() const
{
    if (!m_folders) return {};
    try {
        return m_folders->applicationSupportDir();
    } catch (const std::exception &) {
        return {};
    }
}

// A failing store and an absent entry both come back as no value, so a broken credential store
// does not keep the connection list from loading.
QCoro::Task<std::optional<QString>> StorageService::_readSecret(QString key)
{
    // A secret kept in memory is newer than anything the store may hold.
    auto &memory = unstoredSecrets();
    if (auto it = memory.constFind(key); it != memory.cend()) co_return *it;
    if (!m_credentials) co_return std::nullopt;
    try {
        co_return co_await m_credentials->readSecret(key);
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

// A secret without a value means that the entry is to be deleted. Store errors are not passed on;
// they only decide whether the secret is held in memory instead.
QCoro::Task<void> StorageService::_storeSecret(QString key, std::optional<QString> secret)
{
    auto &memory = unstoredSecrets();
    bool stored = false;
    if (m_credentials) {
        try {
            if (secret) {
                // Every save passes every record's secrets; most are already
                // there, and a store read costs far less than a write.
                if (co_await m_credentials->readSecret(key) != secret)
                    co_await m_credentials->writeSecret(key, *secret);
            } else {
                co_await m_credentials->deleteSecret(key);
            }
            stored = true;
        } catch (const std::exception &) {
        }
    }
    // Memory holds a secret only while the store could not take it. In the other cases the entry
    // must go, because _readSecret prefers memory and an outdated value would hide the stored one.
    if (secret && !stored)
        memory.insert(key, *secret);
    else
        memory.remove(key);
}

// Combines the file's records with their secrets. It takes no lock, and the methods that change
// the list call it while holding the lock themselves.
QCoro::Task<QList<ServerConnection>> StorageService::loadConnections()
{
    ConnectionsFile file = readConnectionsFile(_supportDir());
    if (file.state != FileState::readable) co_return QList<ServerConnection>{};
    for (auto &record : file.records) {
        // A secret still written in the file (older versions) wins; the next
        // save moves it into the credential store.
        if (!record.password) record.password = co_await _readSecret(passwordKey(record.id));
        if (!record.passphrase) record.passphrase = co_await _readSecret(passphraseKey(record.id));
    }
    co_return file.records;
}

QCoro::Task<void> StorageService::_writeConnections(QList<ServerConnection> connections)
{
    const QString dir = _supportDir();
    if (dir.isEmpty()) co_return;

    // Secrets of records that leave the list go away with them. Records of a
    // damaged file are not known, and their secrets stay for the kept copy.
    const ConnectionsFile before = readConnectionsFile(dir);
    QSet<QString> keptIds;
    for (const auto &c : connections) keptIds.insert(c.id);

    // Secrets are stored before the file is rewritten, so a password that was still in the old
    // file has reached the store or the memory by the time that file is replaced. A record without
    // a password has its entry deleted, so callers must pass the secrets they want kept.
    for (const auto &c : connections) {
        co_await _storeSecret(passwordKey(c.id), c.password);
        co_await _storeSecret(passphraseKey(c.id), c.passphrase);
    }
    // Ids that were in the file but are not in the new list. With 1, 2, 3 saved and 1, 3, 4 given,
    // only the secrets of 2 are deleted.
    QSet<QString> dropped;
    for (const auto &old : before.records)
        if (!keptIds.contains(old.id)) dropped.insert(old.id);
    for (const auto &id : dropped) {
        co_await _storeSecret(passwordKey(id), std::nullopt);
        co_await _storeSecret(passphraseKey(id), std::nullopt);
    }

    Json array = Json::array();
    for (const auto &c : connections) array.push_back(toJson(c));
    writeJsonFile(dir, kConnectionsFile, array, isConnectionList);
}

// The given list replaces the saved one entirely: records it lacks are removed together with their
// secrets.
QCoro::Task<void> StorageService::saveConnections(QList<ServerConnection> connections)
{
    auto guard = co_await storageLock().lock();
    co_await _writeConnections(std::move(connections));
}

QCoro::Task<void> StorageService::saveConnection(ServerConnection connection)
{
    auto guard = co_await storageLock().lock();
    QList<ServerConnection> list = co_await loadConnections();
    // Copied because connection is moved into the list before the loop below needs the id.
    const QString id = connection.id;
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const ServerConnection &c) { return c.sameServerAs(connection); });
    // Position of the record just saved, which the duplicate-id loop must spare.
    qsizetype at;
    if (it != list.end()) {
        at = it - list.begin();
        *it = std::move(connection);
    } else {
        at = list.size();
        list.append(std::move(connection));
    }
    // Example: the list holds id 1 for server A and id 2 for server B, and A is saved with id 2.
    // Position 0 becomes A with id 2, and the old B at position 1 is removed. Running from the end
    // keeps a removal from shifting positions still to be visited.
    for (qsizetype i = list.size() - 1; i >= 0; --i)
        if (i != at && list.at(i).id == id) list.removeAt(i);
    co_await _writeConnections(std::move(list));
}

QCoro::Task<void> StorageService::updateConnection(ServerConnection connection)
{
    auto guard = co_await storageLock().lock();
    QList<ServerConnection> list = co_await loadConnections();
    // Matches by id, unlike saveConnection, because an edit may change the host, port or user
    // name.
    const auto it = std::find_if(list.begin(), list.end(),
                                 [&](const ServerConnection &c) { return c.id == connection.id; });
    if (it == list.end())
        throw GeneralException(StorageServiceText::tr("The connection %1 is no longer saved").arg(connection.displayName));
    // Both checks come before any change to the list, so a throw leaves the file and the secrets
    // as they were.
    for (const auto &other : list) {
        if (other.id != connection.id && other.sameServerAs(connection))
            throw GeneralException(StorageServiceText::tr("%1 is already saved as %2")
                                       .arg(connection.identityText(), other.displayName));
    }
    // loadConnections has filled in the stored secrets, so they can be carried over here. Without
    // this, _writeConnections would take the missing value as a request to delete the entry. An
    // empty but present password counts as given.
    if (!connection.password) connection.password = it->password;
    if (!connection.passphrase) connection.passphrase = it->passphrase;
    *it = std::move(connection);
    co_await _writeConnections(std::move(list));
}

QCoro::Task<void> StorageService::removeConnection(QString id)
{
    auto guard = co_await storageLock().lock();
    QList<ServerConnection> list = co_await loadConnections();
    // The secrets need no step of their own: _writeConnections finds the id missing from the new
    // list and deletes them. An unknown id leaves the list unchanged.
    list.removeIf([&](const ServerConnection &c) { return c.id == id; });
    co_await _writeConnections(std::move(list));
}

QCoro::Task<QList<Json>> StorageService::loadBookmarks()
{
    const QString dir = _supportDir();
    QList<Json> list;
    if (dir.isEmpty()) co_return list;
    const FileContent content = readJsonFile(dir + QLatin1Char('/') + kBookmarksFile, isArray);
    if (content.state != FileState::readable) co_return list;
    list.reserve(static_cast<qsizetype>(content.json.size()));
    for (const auto &item : content.json) list.append(item);
    co_return list;
}

QCoro::Task<void> StorageService::saveBookmarks(QList<Json> bookmarks)
{
    auto guard = co_await storageLock().lock();
    Json array = Json::array();
    for (auto &b : bookmarks) array.push_back(std::move(b));
    writeJsonFile(_supportDir(), kBookmarksFile, array, isArray);
}

QCoro::Task<Json> StorageService::loadSettings()
{
    const QString dir = _supportDir();
    if (dir.isEmpty()) co_return Json::object();
    FileContent content = readJsonFile(dir + QLatin1Char('/') + kSettingsFile, isObject);
    if (content.state != FileState::readable) co_return Json::object();
    co_return std::move(content.json);
}

QCoro::Task<void> StorageService::saveSettings(Json settings)
{
    auto guard = co_await storageLock().lock();
    writeJsonFile(_supportDir(), kSettingsFile, settings, isObject);
}

QCoro::Task<void> StorageService::updateSetting(QString key, Json value)
{
    auto guard = co_await storageLock().lock();
    // An object in every case, also for a missing or damaged file, so the key can be assigned
    // directly.
    Json settings = co_await loadSettings();
    settings[toStd(key)] = std::move(value);
    writeJsonFile(_supportDir(), kSettingsFile, settings, isObject);
}

// Takes no lock. Each file is replaced as a whole, so each read gets either the old or the new
// content, though a change may fall between two of the reads.
QCoro::Task<QString> StorageService::exportData()
{
    // The backup carries no secrets, so they are not fetched.
    const ConnectionsFile connections = readConnectionsFile(_supportDir());
    const Json settings = co_await loadSettings();
    const QList<Json> bookmarks = co_await loadBookmarks();

    Json backup = Json::object();
    Json connectionArray = Json::array();
    for (const auto &c : connections.records) connectionArray.push_back(toJson(c));
    backup["connections"] = std::move(connectionArray);
    backup["settings"] = settings;
    Json bookmarkArray = Json::array();
    for (const auto &b : bookmarks) bookmarkArray.push_back(b);
    backup["bookmarks"] = std::move(bookmarkArray);
    backup["export_version"] = 2;
    backup["timestamp"] = toStd(isoLocalTimestamp(QDateTime::currentDateTime()));
    co_return QString::fromUtf8(encodeJson(backup));
}

// Saved data wins for connections and bookmarks, the backup wins for settings. The version and the
// timestamp written by exportData are not looked at.
QCoro::Task<void> StorageService::importData(QString text)
{
    Json backup;
    try {
        const std::string bytes = toStd(text);
        backup = Json::parse(bytes);
    } catch (const std::exception &e) {
        throw GeneralException(StorageServiceText::tr("The backup is not valid JSON: ") + QString::fromUtf8(e.what()));
    }
    if (!backup.is_object()) throw GeneralException(StorageServiceText::tr("The backup is not a JSON object"));

    // Each section is checked just before it is merged: a later bad section
    // leaves the earlier ones merged.
    const Json connections = fieldOf(backup, "connections");
    if (!connections.is_null()) {
        if (!connections.is_array())
            throw GeneralException(StorageServiceText::tr("The backup's \"connections\" is not a list"));
        // Decoded before the lock is taken and before anything is merged, so a bad record ends the
        // import with no change made.
        const QList<ServerConnection> imported = connectionsFrom(connections);
        // Each section's guard lives until its block ends, so other writers may get in between two
        // sections; each merge therefore loads the current content again.
        auto guard = co_await storageLock().lock();
        QList<ServerConnection> merged = co_await loadConnections();
        for (const auto &record : imported) {
            // Compared with merged, which grows in this loop: a server listed twice in the backup
            // is added once, with its first record.
            const bool known = std::any_of(merged.cbegin(), merged.cend(),
                                           [&](const ServerConnection &c) { return c.sameServerAs(record); });
            if (!known) merged.append(record);
        }
        co_await _writeConnections(std::move(merged));
    }

    const Json settings = fieldOf(backup, "settings");
    if (!settings.is_null()) {
        if (!settings.is_object())
            throw GeneralException(StorageServiceText::tr("The backup's \"settings\" is not an object"));
        auto guard = co_await storageLock().lock();
        Json merged = co_await loadSettings();
        // Merges only the top level: a key in the backup replaces the saved value whole, nested
        // objects included, and keys the backup lacks stay.
        for (const auto &[key, value] : settings.items()) merged[key] = value;
        writeJsonFile(_supportDir(), kSettingsFile, merged, isObject);
    }

    const Json bookmarks = fieldOf(backup, "bookmarks");
    if (!bookmarks.is_null()) {
        if (!bookmarks.is_array()
            || !std::all_of(bookmarks.cbegin(), bookmarks.cend(), [](const Json &b) { return b.is_object(); }))
            throw GeneralException(StorageServiceText::tr("The backup's \"bookmarks\" is not a list of objects"));
        auto guard = co_await storageLock().lock();
        QList<Json> merged = co_await loadBookmarks();
        for (const auto &bookmark : bookmarks) {
            // A bookmark is identified by the pair serverId and path. A missing field reads as
            // null and null equals null, so two bookmarks that both lack serverId are the same
            // when their paths match.
            const Json serverId = fieldOf(bookmark, "serverId");
            const Json path = fieldOf(bookmark, "path");
            const bool known = std::any_of(merged.cbegin(), merged.cend(), [&](const Json &b) {
                return fieldOf(b, "serverId") == serverId && fieldOf(b, "path") == path;
            });
            if (!known) merged.append(bookmark);
        }
        Json array = Json::array();
        for (auto &b : merged) array.push_back(std::move(b));
        writeJsonFile(_supportDir(), kBookmarksFile, array, isArray);
    }
}

} // namespace olv
