/*
 * Derives new explorer states from old ones and answers questions about them, without changing an
 * existing state. An update goes through copyWith, which lays a set of optional changes over a
 * copy; operator== tells whether two states differ, with list helpers that stop early on shared
 * data. Lookups of listings, expansion and errors build the same nodeKey string, so a path must be
 * spelled exactly as it was when stored. The name functions turn enum values into text, and theme
 * modes back again.
 */
#include "features/explorer/bloc/explorer_state.h"

namespace olv {

namespace {

// Compares position by position on id, serverId, path and host; a difference in any other field
// would leave the lists equal.
bool sameBookmarks(const QList<Bookmark> &a, const QList<Bookmark> &b)
{
    if (a.size() != b.size()) return false;
    // Unmodified copies of a list share one buffer, so equal pointers settle the matter without a
    // walk. The size check above also keeps b.at(i) in range below.
    if (a.constData() == b.constData()) return true;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const Bookmark &x = a.at(i);
        const Bookmark &y = b.at(i);
        if (x.id != y.id || x.serverId != y.serverId || x.path != y.path || x.host != y.host) return false;
    }
    return true;
}

bool sameRecords(const QList<ServerConnection> &a, const QList<ServerConnection> &b)
{
    if (a.size() != b.size()) return false;
    if (a.constData() == b.constData()) return true;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (!a.at(i).sameFieldsAs(b.at(i))) return false;
    return true;
}

} // namespace

QString statusName(ExplorerStatus status)
{
    switch (status) {
    case ExplorerStatus::initial: return QStringLiteral("initial");
    case ExplorerStatus::loading: return QStringLiteral("loading");
    case ExplorerStatus::loaded: return QStringLiteral("loaded");
    case ExplorerStatus::error: return QStringLiteral("error");
    }
    // Reached only by a value outside the enumerators, which gives a null string.
    return {};
}

QString themeModeName(AppThemeMode mode)
{
    switch (mode) {
    case AppThemeMode::light: return QStringLiteral("light");
    case AppThemeMode::dark: return QStringLiteral("dark");
    case AppThemeMode::system: return QStringLiteral("system");
    }
    return {};
}

// Searches through themeModeName, so both directions share one spelling. The match is exact:
// "dark" gives dark, "Dark" gives nothing. A new mode has to be added to this list as well as to
// the switch.
std::optional<AppThemeMode> appThemeModeFromName(const QString &name)
{
    for (auto mode : {AppThemeMode::light, AppThemeMode::dark, AppThemeMode::system})
        if (themeModeName(mode) == name) return mode;
    return std::nullopt;
}

ExplorerState ExplorerState::copyWith(const Changes &c) const
{
    ExplorerState next = *this;
    if (c.status) next.status = *c.status;
    if (c.connections) next.connections = *c.connections;
    if (c.savedConnections) next.savedConnections = *c.savedConnections;
    if (c.tabs) next.tabs = *c.tabs;
    // No clear flag exists for activeTabId, so a change can replace it but not empty it.
    if (c.activeTabId) next.activeTabId = c.activeTabId;
    if (c.connectingServerId) next.connectingServerId = c.connectingServerId;
    if (c.directoryCache) next.directoryCache = *c.directoryCache;
    if (c.expandedNodes) next.expandedNodes = *c.expandedNodes;
    // A null pointer means no change here, which is why emptying the clipboard takes
    // clearClipboard.
    if (c.clipboard) next.clipboard = c.clipboard;
    if (c.bookmarks) next.bookmarks = *c.bookmarks;
    if (c.errorMessage) next.errorMessage = c.errorMessage;
    if (c.isProcessing) next.isProcessing = *c.isProcessing;
    if (c.processingMessage) next.processingMessage = c.processingMessage;
    if (c.refreshTrigger) next.refreshTrigger = *c.refreshTrigger;
    if (c.themeMode) next.themeMode = *c.themeMode;
    if (c.listingErrors) next.listingErrors = *c.listingErrors;
    if (c.lostConnections) next.lostConnections = *c.lostConnections;
    if (c.hostKeyQuestions) next.hostKeyQuestions = *c.hostKeyQuestions;
    // These resets must stay below the assignments: placed above them, a change with errorMessage
    // "x" and clearError would end with "x".
    if (c.clearConnectingId) next.connectingServerId.reset();
    if (c.clearClipboard) next.clipboard.reset();
    if (c.clearError) next.errorMessage.reset();
    if (c.clearProcessing) next.processingMessage.reset();
    return next;
}

qsizetype ExplorerState::indexOfTab(const QString &tabId) const
{
    for (qsizetype i = 0; i < tabs.size(); ++i)
        if (tabs.at(i).tabId == tabId) return i;
    return -1;
}

// An activeTabId that matches no tab is treated like an empty one. With no tabs, the result is a
// new local tab that is not in the list, so indexOfTab gives -1 for it.
TabModel ExplorerState::activeTab() const
{
    if (activeTabId) {
        const qsizetype i = indexOfTab(*activeTabId);
        if (i >= 0) return tabs.at(i);
    }
    return tabs.isEmpty() ? TabModel::localTab() : tabs.first();
}

QList<SftpFileModel> ExplorerState::filesForTab(const TabModel &tab) const
{
    return childrenFor(tab.serverId, tab.currentPath);
}

// An empty result can mean an empty folder or one that is not in the cache.
QList<SftpFileModel> ExplorerState::childrenFor(const QString &serverId, const QString &path) const
{
    return directoryCache.value(nodeKey(serverId, path));
}

bool ExplorerState::isExpanded(const QString &serverId, const QString &path) const
{
    return expandedNodes.contains(nodeKey(serverId, path));
}

std::optional<QString> ExplorerState::listingErrorFor(const QString &serverId, const QString &path) const
{
    const auto it = listingErrors.constFind(nodeKey(serverId, path));
    if (it == listingErrors.cend()) return std::nullopt;
    return *it;
}

// The first difference ends the comparison. A new field must be added here too, or states that
// differ in it alone count as equal.
bool ExplorerState::operator==(const ExplorerState &o) const
{
    return status == o.status && sameRecords(connections, o.connections)
           && sameRecords(savedConnections, o.savedConnections)
           && tabs == o.tabs && activeTabId == o.activeTabId && connectingServerId == o.connectingServerId
           && directoryCache == o.directoryCache && expandedNodes == o.expandedNodes && clipboard == o.clipboard
           && sameBookmarks(bookmarks, o.bookmarks) && errorMessage == o.errorMessage
           && isProcessing == o.isProcessing && processingMessage == o.processingMessage
           && refreshTrigger == o.refreshTrigger && themeMode == o.themeMode && listingErrors == o.listingErrors
           && lostConnections == o.lostConnections && hostKeyQuestions == o.hostKeyQuestions;
}

} // namespace olv
