#pragma once

#include "core/models/file_model.h"
#include "core/models/server_connection.h"
#include "features/explorer/bloc/explorer_state.h"

#include <QAbstractItemModel>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

namespace olv {

// The folder tree of the sidebar as an item model: one root row per
// connected server, below each the folders of its cached listings as far as
// the tree is expanded. Fed from the explorer state by setState, which
// changes only the rows that differ: untouched rows keep their indexes, so a
// view keeps its scroll position, expansion and current item. A state whose
// connections, cache and expanded nodes are shared with the last one costs
// nothing; otherwise the cost follows the expanded nodes, not the cache.
class DirectoryTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Role {
        ServerIdRole = Qt::UserRole + 1,
        PathRole,
        DepthRole,     // 0 for a server, 1 for its top folders, …
        IsServerRole,
        ExpandedRole,  // the node is expanded in the state
        NodeKeyRole,   // server id + ":" + path
        // On a server row: why its session was lost (null while connected).
        ConnectionLostRole,
    };

    explicit DirectoryTreeModel(QObject *parent = nullptr);
    ~DirectoryTreeModel() override;

    // Brings the rows in line with the state; true when anything changed.
    bool setState(const ExplorerState &state);

    // The row of a node key (server id + ":" + path), or an invalid index.
    QModelIndex indexForNode(const QString &serverId, const QString &path) const;
    // Rows in the model (servers and every folder row).
    int nodeCount() const { return m_nodeCount; }

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    struct Node;
    struct Wanted {
        QString key; // server id for a server row, path for a folder
        QString label;
    };

    Node *nodeOf(const QModelIndex &index) const;
    QModelIndex indexOf(const Node *node) const;
    std::vector<std::unique_ptr<Node>> &childrenOf(Node *parent);
    // Makes parent's children the wanted rows, in order, with as few row
    // insertions and removals as possible.
    void syncRows(Node *parent, const QList<Wanted> &wanted, const QString &serverId, int depth);
    // Marks the server rows whose session was lost.
    void syncLost(const ExplorerState::LostConnections &lost);
    // Updates a node from the state and then its children.
    void syncNode(Node *node, const ExplorerState &state);
    void renumber(std::vector<std::unique_ptr<Node>> &children, size_t from = 0);
    int countNodes(const Node *node) const;

    std::vector<std::unique_ptr<Node>> m_roots;
    QList<ServerConnection> m_connections;
    ExplorerState::DirectoryCache m_cache;
    QSet<QString> m_expanded;
    ExplorerState::LostConnections m_lost;
    bool m_initialised = false;
    bool m_expandedUnchanged = false; // during setState: the expanded set is the last one

    int m_nodeCount = 0;
};

} // namespace olv
