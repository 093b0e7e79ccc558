#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace olv {

// The id that stands for the local disk: the local tab's id and server id,
// and the server id of local paths in bookmarks, the clipboard and transfers.
inline constexpr char kLocalId[] = "__local__";
inline QString localId() { return QString::fromLatin1(kLocalId); }

enum class TabType { local, sftp };

// One tab of the explorer: a folder of the local disk or of a connected
// server, with the folders visited in it. A value: every operation returns a
// new tab and leaves this one as it is.
struct TabModel {
    QString tabId;
    QString serverId;
    QString title;
    QString currentPath;
    bool isLocked = false;
    QStringList history;  // oldest first; never empty
    int historyIndex = 0; // history[historyIndex] == currentPath
    TabType tabType = TabType::sftp;

    struct Changes {
        std::optional<QString> currentPath{};
        std::optional<QStringList> history{};
        std::optional<int> historyIndex{};
        std::optional<bool> isLocked{};
    };

    // The fixed first tab, on the local disk at "/".
    static const TabModel &localTab();
    // A server tab opened at path, with only that folder in its history.
    static TabModel serverTab(QString tabId, QString serverId, QString title, QString path);

    bool isLocal() const { return tabType == TabType::local; }

    // The given fields replaced; id, server, title and type never change.
    TabModel copyWith(const Changes &changes) const;
    // Moves to path, dropping the forward history; the same tab when path is
    // already the current folder.
    TabModel navigateTo(const QString &path) const;
    TabModel goBack() const;
    TabModel goForward() const;
    bool canGoBack() const { return historyIndex > 0; }
    bool canGoForward() const { return historyIndex < history.size() - 1; }

    // Title and history take no part: two tabs at the same place are equal.
    bool operator==(const TabModel &o) const
    {
        return tabId == o.tabId && serverId == o.serverId && currentPath == o.currentPath
               && isLocked == o.isLocked && historyIndex == o.historyIndex && tabType == o.tabType;
    }
};

} // namespace olv
