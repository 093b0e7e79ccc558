#pragma once

#include "app_scope.h"
#include "features/explorer/bloc/explorer_event.h"
#include "features/explorer/bloc/explorer_state.h"

#include <QList>
#include <QPoint>
#include <QWidget>

#include <memory>

class QMenu;
class QModelIndex;
class QStackedWidget;
class QTreeView;

namespace olv {

class DirectoryTreeModel;

// The folder tree of the sidebar: the connected servers and, below each,
// their folders as far as they are expanded. Everything it shows comes from
// the explorer state; expanding, collapsing, clicking and the server menu
// send explorer events.
class DirectoryTreeWidget : public QWidget {
    Q_OBJECT
public:
    explicit DirectoryTreeWidget(const AppScope &scope, QWidget *parent = nullptr);
    ~DirectoryTreeWidget() override;

    // The events a click on a node sends: navigate the active tab when it is
    // on that server, else select and navigate the server's first tab, else
    // open a new tab there.
    static QList<std::shared_ptr<const ExplorerEvent>> nodeTapEvents(const ExplorerState &state,
                                                                     const QString &serverId, const QString &path);
    // Sends those events for the current state.
    void handleNodeTap(const QString &serverId, const QString &path);

    // Draws a state (the subscription calls it with every new state).
    void applyState(const ExplorerState &state);

    // The server's context menu at a position of the tree's viewport; the
    // menu deletes itself when it closes.
    QMenu *showServerMenu(const QString &serverId, const QPoint &viewportPos);
    // Whether a transfer of the server is waiting, running or paused.
    bool hasUnfinishedTransfers(const QString &serverId) const;

    QTreeView *view() const;
    DirectoryTreeModel *model() const { return m_model; }

private:
    class TreeView;
    class TreeRowDelegate;

    void toggle(const QModelIndex &index);
    void tap(const QModelIndex &index);
    void contextMenuAt(const QModelIndex &index, const QPoint &viewportPos);

    AppScope m_scope;
    QStackedWidget *m_stack = nullptr;
    TreeView *m_view = nullptr;
    DirectoryTreeModel *m_model = nullptr;
    TreeRowDelegate *m_delegate = nullptr;
};

} // namespace olv
