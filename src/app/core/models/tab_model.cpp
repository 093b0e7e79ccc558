/*
 * Builds explorer tabs and moves them through their history by returning changed copies. Every
 * move sets historyIndex and currentPath together, so that history[historyIndex] stays the current
 * folder.
 */
#include "core/models/tab_model.h"

namespace olv {

const TabModel &TabModel::localTab()
{
    static const TabModel tab{localId(), localId(), QStringLiteral("Local"), QStringLiteral("/"), false,
                              QStringList{QStringLiteral("/")}, 0, TabType::local};
    return tab;
}

TabModel TabModel::serverTab(QString tabId, QString serverId, QString title, QString path)
{
    return TabModel{std::move(tabId), std::move(serverId), std::move(title), path, false, QStringList{path}, 0,
                    TabType::sftp};
}

TabModel TabModel::copyWith(const Changes &changes) const
{
    TabModel next = *this;
    // Each field is replaced on its own with no check between them: a caller that changes the
    // path, history or index must pass values that agree.
    if (changes.currentPath) next.currentPath = *changes.currentPath;
    if (changes.history) next.history = *changes.history;
    if (changes.historyIndex) next.historyIndex = *changes.historyIndex;
    if (changes.isLocked) next.isLocked = *changes.isLocked;
    return next;
}

TabModel TabModel::navigateTo(const QString &path) const
{
    if (path == currentPath) return *this;
    TabModel next = *this;
    // Keeps the entries up to the current one. With "/", "/a", "/b" at index 1, going to "/c"
    // leaves "/", "/a", "/c" at index 2.
    next.history = history.mid(0, historyIndex + 1);
    next.history.append(path);
    next.historyIndex = int(next.history.size()) - 1;
    next.currentPath = path;
    return next;
}

TabModel TabModel::goBack() const
{
    // At the oldest entry the tab comes back unchanged, so callers need not ask canGoBack() first.
    if (historyIndex < 1) return *this;
    TabModel next = *this;
    next.historyIndex = historyIndex - 1;
    next.currentPath = history.at(next.historyIndex);
    return next;
}

TabModel TabModel::goForward() const
{
    if (historyIndex >= history.size() - 1) return *this;
    TabModel next = *this;
    next.historyIndex = historyIndex + 1;
    next.currentPath = history.at(next.historyIndex);
    return next;
}

} // namespace olv
