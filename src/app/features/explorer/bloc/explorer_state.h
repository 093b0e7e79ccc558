#pragma once

#include "core/errors.h"
#include "core/models/bookmark.h"
#include "core/models/file_model.h"
#include "core/models/server_connection.h"
#include "core/models/tab_model.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace olv {

enum class ExplorerStatus { initial, loading, loaded, error };

// Persisted by name ("light", "dark", "system").
enum class AppThemeMode { light, dark, system };

QString statusName(ExplorerStatus status);
QString themeModeName(AppThemeMode mode);
// The mode with that name, or nothing for any other text.
std::optional<AppThemeMode> appThemeModeFromName(const QString &name);

// Entries copied in the explorer, from a server or from the local disk.
struct ClipboardData {
    QList<SftpFileModel> files; // empty for a local copy
    QStringList localPaths;     // empty for a server copy
    QString sourceServerId;     // "__local__" for local paths
    QString sourceTabId;        // "__local__" for local paths

    bool isFromLocal() const { return !localPaths.isEmpty(); }
    bool hasContent() const { return !files.isEmpty() || !localPaths.isEmpty(); }
};

// A clipboard is compared by identity: a new copy is a new clipboard even
// when it holds the same entries. Empty means no clipboard.
using ClipboardRef = std::shared_ptr<const ClipboardData>;

// A connection held back because the server's host key is not on record:
// the screen shows the key and asks whether to trust it. Trusting records
// the key and makes the attempt again; dismissing drops it.
struct HostKeyQuestion {
    QString serverId; // the id the attempt was made for
    HostKeyUnknownError::Details key;
    ServerConnection connection; // what the attempt connects again with
    std::optional<QString> initialPath;
    bool reconnect = false; // a reconnect of a connected server, not a connect

    bool operator==(const HostKeyQuestion &o) const
    {
        return serverId == o.serverId && key == o.key && connection.sameFieldsAs(o.connection)
               && initialPath == o.initialPath && reconnect == o.reconnect;
    }
};

// Everything the main screen shows. A value that is cheap to copy: its
// containers are implicitly shared, so a copy shares every listing and two
// states that share a container compare it in constant time.
struct ExplorerState {
    using DirectoryCache = QHash<QString, QList<SftpFileModel>>;
    using ListingErrors = QHash<QString, QString>;
    using LostConnections = QHash<QString, QString>;

    ExplorerStatus status = ExplorerStatus::initial;
    QList<ServerConnection> connections;      // connected servers, in connection order
    QList<ServerConnection> savedConnections; // in file order
    QList<TabModel> tabs{TabModel::localTab()};
    std::optional<QString> activeTabId = localId();
    std::optional<QString> connectingServerId;
    DirectoryCache directoryCache; // node key -> listing
    QSet<QString> expandedNodes;   // node keys
    ClipboardRef clipboard;
    QList<Bookmark> bookmarks;
    std::optional<QString> errorMessage;
    bool isProcessing = false;
    std::optional<QString> processingMessage;
    int refreshTrigger = 0;
    AppThemeMode themeMode = AppThemeMode::dark;
    // Why the last listing of a folder failed (node key -> error text); a
    // folder listed since has no entry. Lets a pane say why it shows nothing.
    ListingErrors listingErrors;
    // Connected servers whose session was lost (server id -> why), shown as
    // disconnected until a new session is open. Work on such a server
    // (refresh, opening a folder, a transfer) reconnects first.
    LostConnections lostConnections;
    // Connections waiting for the user's word on an unknown host key, the
    // oldest first; at most one per server id.
    QList<HostKeyQuestion> hostKeyQuestions;

    // Fields left empty keep their value; the clear flags empty their field
    // whatever value is given for it.
    struct Changes {
        std::optional<ExplorerStatus> status{};
        std::optional<QList<ServerConnection>> connections{};
        std::optional<QList<ServerConnection>> savedConnections{};
        std::optional<QList<TabModel>> tabs{};
        std::optional<QString> activeTabId{};
        std::optional<QString> connectingServerId{};
        std::optional<DirectoryCache> directoryCache{};
        std::optional<QSet<QString>> expandedNodes{};
        ClipboardRef clipboard{};
        std::optional<QList<Bookmark>> bookmarks{};
        std::optional<QString> errorMessage{};
        std::optional<bool> isProcessing{};
        std::optional<QString> processingMessage{};
        std::optional<int> refreshTrigger{};
        std::optional<AppThemeMode> themeMode{};
        std::optional<ListingErrors> listingErrors{};
        std::optional<LostConnections> lostConnections{};
        std::optional<QList<HostKeyQuestion>> hostKeyQuestions{};
        bool clearConnectingId = false;
        bool clearClipboard = false;
        bool clearError = false;
        // Empties processingMessage only; isProcessing is set on its own.
        bool clearProcessing = false;
    };

    ExplorerState copyWith(const Changes &changes) const;

    // Server id + ":" + path, used as it is (no normalisation).
    static QString nodeKey(const QString &serverId, const QString &path)
    {
        return serverId + QLatin1Char(':') + path;
    }

    // The tab named by activeTabId, or the first (local) tab.
    TabModel activeTab() const;
    QList<SftpFileModel> filesForTab(const TabModel &tab) const;
    QList<SftpFileModel> childrenFor(const QString &serverId, const QString &path) const;
    bool isExpanded(const QString &serverId, const QString &path) const;
    // The error of the folder's last listing, or nothing when it listed.
    std::optional<QString> listingErrorFor(const QString &serverId, const QString &path) const;
    bool isConnectionLost(const QString &serverId) const { return lostConnections.contains(serverId); }

    // Index of the tab with that id, or -1.
    qsizetype indexOfTab(const QString &tabId) const;

    // All eighteen fields; lists in order (connection records with every
    // field, so that an edited name or secret counts), the cache and the
    // node set by members, the clipboard by identity.
    bool operator==(const ExplorerState &o) const;
};

} // namespace olv
