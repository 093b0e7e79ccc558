/*
 * Keeps a tree of servers and their expanded folders in step with successive explorer states,
 * making small row changes instead of resetting the model. setState is the entry: it matches the
 * server rows, then the lost-session marks, then walks the expanded nodes, where syncNode picks
 * the folders and syncRows applies the difference. Each step leaves rows, parent links and the
 * node count consistent before views are told that it is finished. The Qt overrides at the end
 * only read these nodes, which model indexes point to directly.
 */
#include "features/explorer/models/directory_tree_model.h"

#include <QHash>

namespace olv {

// One row of the tree. Model indexes carry its address, so nodes live on the heap behind
// unique_ptr: inserting or erasing siblings moves the pointers in the vector but never the node
// itself.
struct DirectoryTreeModel::Node {
    // Null for a server. The parent owns its children, so this link does not own anything.
    Node *parent = nullptr;
    // Position among the siblings, cached so that indexOf needs no search. Every insertion or
    // removal must be followed by renumber.
    int row = 0;
    QString serverId;
    QString path;
    QString key; // node key: server id + ":" + path
    QString label;
    int depth = 0;
    bool isServer = false;
    // The expansion as last shown, not as the new state has it; syncNode compares the two to
    // detect a change.
    bool expanded = false;
    std::optional<QString> lostReason; // a server whose session was lost

    // The listing the children were built from (shared with the state).
    bool hasListing = false;
    QList<SftpFileModel> listing;
    std::vector<std::unique_ptr<Node>> children;
};

DirectoryTreeModel::DirectoryTreeModel(QObject *parent) : QAbstractItemModel(parent) {}

// Defaulted here, where Node is complete, because destroying the unique_ptrs that hold the nodes
// needs the full type.
DirectoryTreeModel::~DirectoryTreeModel() = default;

// Brings the tree to the given state and returns whether any row was added, removed or altered.
bool DirectoryTreeModel::setState(const ExplorerState &state)
{
    // Implicitly shared containers: when all three are the ones drawn last,
    // nothing the tree shows can have changed.
    if (m_initialised && state.connections.isSharedWith(m_connections)
        && state.directoryCache.isSharedWith(m_cache) && state.expandedNodes == m_expanded
        && state.lostConnections == m_lost)
        return false;

    const int before = m_nodeCount;
    bool changed = false;
    // The sync methods report no result of their own; the model listens to its own signals
    // instead. A step that announced its work through another signal, such as modelReset, would
    // not be noticed unless it were watched here too.
    const auto watch = [&changed]() { changed = true; };
    const auto c1 = connect(this, &QAbstractItemModel::rowsInserted, this, watch);
    const auto c2 = connect(this, &QAbstractItemModel::rowsRemoved, this, watch);
    const auto c3 = connect(this, &QAbstractItemModel::dataChanged, this, watch);

    // Has to be worked out before m_expanded is overwritten below; afterwards the two sets would
    // always match.
    m_expandedUnchanged = m_initialised && state.expandedNodes == m_expanded;
    const bool expandedShared = m_expandedUnchanged;
    const bool cacheShared = m_initialised && state.directoryCache.isSharedWith(m_cache);
    if (!m_initialised || !state.connections.isSharedWith(m_connections)) {
        QList<Wanted> servers;
        QSet<QString> seen;
        for (const ServerConnection &c : state.connections) {
            // syncRows needs unique keys, so the first connection with an id gives the row and
            // later ones are skipped.
            if (seen.contains(c.id)) continue;
            seen.insert(c.id);
            servers.append(Wanted{c.id, c.label()});
        }
        syncRows(nullptr, servers, QString(), 0);
    }
    // Keeping these copies holds a reference to the shared data, so a later edit elsewhere
    // detaches into a new block. That is what lets isSharedWith stand for unchanged content on the
    // next call.
    m_connections = state.connections;
    m_cache = state.directoryCache;
    m_expanded = state.expandedNodes;
    m_initialised = true;
    syncLost(state.lostConnections);

    // Only expanded nodes can have rows below them: the walk visits those
    // (and those that were expanded before), never the whole cache.
    if (!(cacheShared && expandedShared)) {
        for (auto &server : m_roots) syncNode(server.get(), state);
    }

    disconnect(c1);
    disconnect(c2);
    disconnect(c3);
    return changed || before != m_nodeCount;
}

// Runs after the server rows are in place, since a new row starts without a reason and gets it
// here. A changed text counts as a change too, because the tooltip shows it.
void DirectoryTreeModel::syncLost(const ExplorerState::LostConnections &lost)
{
    m_lost = lost;
    for (auto &server : m_roots) {
        const auto it = lost.constFind(server->serverId);
        const std::optional<QString> reason = it == lost.cend() ? std::nullopt : std::optional<QString>(*it);
        if (reason == server->lostReason) continue;
        server->lostReason = reason;
        const QModelIndex idx = indexOf(server.get());
        Q_EMIT dataChanged(idx, idx, {ConnectionLostRole, Qt::AccessibleDescriptionRole, Qt::ToolTipRole});
    }
}

// Brings one node and the expanded part of its subtree up to date: first its own flag, then its
// rows, then its children.
void DirectoryTreeModel::syncNode(Node *node, const ExplorerState &state)
{
    const bool expanded = state.expandedNodes.contains(node->key);
    if (expanded != node->expanded) {
        node->expanded = expanded;
        const QModelIndex idx = indexOf(node);
        Q_EMIT dataChanged(idx, idx, {ExpandedRole});
    }
    if (!expanded) {
        // A collapsed node shows no rows; the state keeps the expansion of
        // the nodes below it, which come back when it is expanded again.
        if (!node->children.empty()) syncRows(node, {}, node->serverId, node->depth + 1);
        // Forgetting the listing makes the next expansion see a difference from the cached one and
        // build the rows again.
        node->hasListing = false;
        node->listing = {};
        return;
    }
    const auto it = state.directoryCache.constFind(node->key);
    const bool has = it != state.directoryCache.cend();
    const QList<SftpFileModel> listing = has ? *it : QList<SftpFileModel>();
    // The sharing test comes first, so lists are compared entry by entry only when they are
    // separate copies. An expanded node whose listing has left the cache gets an empty list here
    // and loses its rows.
    const bool same = has == node->hasListing && (listing.isSharedWith(node->listing) || listing == node->listing);
    if (!same) {
        // Only folders appear, in listing order (the listing sorts them).
        QList<Wanted> folders;
        QSet<QString> seen;
        for (const SftpFileModel &f : listing) {
            // The path is the row's key and must be unique within the level; the first entry with
            // a path wins.
            if (!f.isDirectory || seen.contains(f.path)) continue;
            seen.insert(f.path);
            folders.append(Wanted{f.path, f.name});
        }
        syncRows(node, folders, node->serverId, node->depth + 1);
        node->hasListing = has;
        node->listing = listing;
    }
    const bool expandedShared = m_expandedUnchanged;
    // The recursion alters the rows below each child, never this vector, so iterating over it here
    // stays valid.
    for (auto &child : node->children) {
        const bool childExpanded = expandedShared ? child->expanded : state.expandedNodes.contains(child->key);
        // A child that was expanded is visited even if it no longer is, so that its collapse is
        // reported and its rows go.
        if (childExpanded || child->expanded) syncNode(child.get(), state);
    }
}

// A null parent stands for the invisible root, whose children are the servers.
std::vector<std::unique_ptr<DirectoryTreeModel::Node>> &DirectoryTreeModel::childrenOf(Node *parent)
{
    return parent ? parent->children : m_roots;
}

void DirectoryTreeModel::renumber(std::vector<std::unique_ptr<Node>> &children, size_t from)
{
    for (size_t i = from; i < children.size(); ++i) children[i]->row = int(i);
}

// Counts the node itself and everything below it: a server with two folders, one of which has a
// child, gives 4.
int DirectoryTreeModel::countNodes(const Node *node) const
{
    int n = 1;
    for (const auto &c : node->children) n += countNodes(c.get());
    return n;
}

// Turns one level into the wanted rows in three passes: remove what is gone, check the order of
// what stays, insert what is new. Nodes that stay keep their subtree and their address. Keys in
// wanted must be unique; they are server ids when parent is null and paths otherwise.
void DirectoryTreeModel::syncRows(Node *parent, const QList<Wanted> &wanted, const QString &serverId, int depth)
{
    auto &kids = childrenOf(parent);
    const QModelIndex parentIndex = indexOf(parent);

    const auto updateLabel = [this](Node *node, const QString &label) {
        if (node->label == label) return;
        node->label = label;
        const QModelIndex idx = indexOf(node);
        Q_EMIT dataChanged(idx, idx, {Qt::DisplayRole, Qt::ToolTipRole});
    };

    // The same rows in the same order: at most labels change.
    if (kids.size() == size_t(wanted.size())) {
        bool sameKeys = true;
        for (qsizetype i = 0; i < wanted.size() && sameKeys; ++i) {
            const Node *n = kids[size_t(i)].get();
            sameKeys = (parent ? n->path : n->serverId) == wanted[i].key;
        }
        if (sameKeys) {
            for (qsizetype i = 0; i < wanted.size(); ++i) updateLabel(kids[size_t(i)].get(), wanted[i].label);
            return;
        }
    }

    QHash<QString, int> position;
    position.reserve(wanted.size());
    for (qsizetype i = 0; i < wanted.size(); ++i) position.insert(wanted[i].key, int(i));
    const auto keyOf = [parent](const Node *n) { return parent ? n->path : n->serverId; };

    // Rows that are no longer wanted go, in contiguous runs from the end.
    for (int i = int(kids.size()) - 1; i >= 0; --i) {
        if (position.contains(keyOf(kids[size_t(i)].get()))) continue;
        // With rows a, b, c, d and a, d wanted, the scan stops at c, so last is 2 and i moves back
        // to 1; rows 1 to 2 go in one step and d becomes row 1. Working from the end leaves the
        // lower indexes valid.
        const int last = i;
        while (i > 0 && !position.contains(keyOf(kids[size_t(i - 1)].get()))) --i;
        beginRemoveRows(parentIndex, i, last);
        // Counted before the erase, while the subtrees still exist.
        for (int r = i; r <= last; ++r) m_nodeCount -= countNodes(kids[size_t(r)].get());
        kids.erase(kids.begin() + i, kids.begin() + last + 1);
        renumber(kids, size_t(i));
        endRemoveRows();
    }

    // The rows that stay must keep their order; if not, rebuild this level.
    int lastPosition = -1;
    for (const auto &k : kids) {
        const int p = position.value(keyOf(k.get()));
        // Each remaining row has a position in wanted, and these must rise. Rows a, b with b, a
        // wanted give 1 then 0, so the level is emptied and the pass below inserts all of it as
        // new nodes.
        if (p < lastPosition) {
            beginRemoveRows(parentIndex, 0, int(kids.size()) - 1);
            for (const auto &n : kids) m_nodeCount -= countNodes(n.get());
            kids.clear();
            endRemoveRows();
            // Required: the loop runs over the vector that was just cleared.
            break;
        }
        lastPosition = p;
    }

    // New rows come in runs between the ones that stay.
    size_t k = 0;
    // The remaining rows now appear in wanted in the same order, so k and w can advance together.
    // With rows a, d and a, b, c, d wanted, a matches, then w runs from 1 to 3, b and c are
    // inserted as rows 1 to 2, and k moves to 3, where d matches.
    qsizetype w = 0;
    while (w < wanted.size()) {
        if (k < kids.size() && keyOf(kids[k].get()) == wanted[w].key) {
            updateLabel(kids[k].get(), wanted[w].label);
            ++k;
            ++w;
            continue;
        }
        const qsizetype start = w;
        while (w < wanted.size() && !(k < kids.size() && keyOf(kids[k].get()) == wanted[w].key)) ++w;
        const int count = int(w - start);
        beginInsertRows(parentIndex, int(k), int(k) + count - 1);
        std::vector<std::unique_ptr<Node>> fresh;
        fresh.reserve(size_t(count));
        for (qsizetype i = start; i < w; ++i) {
            auto node = std::make_unique<Node>();
            node->parent = parent;
            node->depth = depth;
            node->label = wanted[i].label;
            if (parent) {
                node->serverId = serverId;
                node->path = wanted[i].key;
            } else {
                node->serverId = wanted[i].key;
                // A server row doubles as its root folder, so its key has the form "id:/" and
                // finds the root listing in the cache.
                node->path = QStringLiteral("/");
                node->isServer = true;
            }
            node->key = ExplorerState::nodeKey(node->serverId, node->path);
            fresh.push_back(std::move(node));
        }
        kids.insert(kids.begin() + std::ptrdiff_t(k), std::make_move_iterator(fresh.begin()),
                    std::make_move_iterator(fresh.end()));
        // Sets the rows of the new nodes, which start at 0, and shifts those after them. It must
        // come before endInsertRows, when views begin asking for indexes.
        renumber(kids, k);
        m_nodeCount += count;
        endInsertRows();
        k += size_t(count);
    }
}

// Finds a row among those present in the tree; a folder below a collapsed one has none and gives
// an invalid index.
QModelIndex DirectoryTreeModel::indexForNode(const QString &serverId, const QString &path) const
{
    for (const auto &server : m_roots) {
        if (server->serverId != serverId) continue;
        if (path == QLatin1String("/")) return indexOf(server.get());
        // Walk down through the expanded folders whose path leads there.
        const Node *node = server.get();
        while (node) {
            const Node *next = nullptr;
            for (const auto &c : node->children) {
                if (c->path == path) return indexOf(c.get());
                // The added slash makes the match end at a folder boundary: "/var" leads to
                // "/var/log" but not to "/variable".
                if (path.startsWith(c->path.endsWith(QLatin1Char('/')) ? c->path : c->path + QLatin1Char('/'))) {
                    next = c.get();
                    break;
                }
            }
            node = next;
        }
    }
    return {};
}

// The index must come from this model, as its internal pointer is taken to be a Node. An invalid
// index gives null, which the other methods read as the root.
DirectoryTreeModel::Node *DirectoryTreeModel::nodeOf(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<Node *>(index.internalPointer()) : nullptr;
}

QModelIndex DirectoryTreeModel::indexOf(const Node *node) const
{
    if (!node) return {};
    return createIndex(node->row, 0, const_cast<Node *>(node));
}

QModelIndex DirectoryTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0) return {};
    const auto &kids = parent.isValid() ? nodeOf(parent)->children : m_roots;
    if (size_t(row) >= kids.size()) return {};
    return createIndex(row, 0, kids[size_t(row)].get());
}

// A server has a null parent, so indexOf returns the invalid index that Qt expects for top-level
// rows.
QModelIndex DirectoryTreeModel::parent(const QModelIndex &child) const
{
    const Node *node = nodeOf(child);
    return node ? indexOf(node->parent) : QModelIndex();
}

int DirectoryTreeModel::rowCount(const QModelIndex &parent) const
{
    // By Qt's convention only column 0 has children. The invalid root index has column -1 and
    // passes this test.
    if (parent.column() > 0) return 0;
    return int(parent.isValid() ? nodeOf(parent)->children.size() : m_roots.size());
}

int DirectoryTreeModel::columnCount(const QModelIndex &) const { return 1; }

// Depends on the rows present, so a collapsed folder reports no children even if the cache lists
// subfolders for it.
bool DirectoryTreeModel::hasChildren(const QModelIndex &parent) const { return rowCount(parent) > 0; }

QVariant DirectoryTreeModel::data(const QModelIndex &index, int role) const
{
    const Node *node = nodeOf(index);
    if (!node) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return node->label;
    case Qt::ToolTipRole:
        // Both values go into a single arg call, which substitutes in one pass, so a label that
        // itself contains "%2" is shown unchanged.
        if (node->isServer && node->lostReason)
            return tr("%1: disconnected (%2)").arg(node->label, *node->lostReason);
        return node->isServer ? node->label : node->path;
    case Qt::AccessibleDescriptionRole:
        if (!node->isServer) return {};
        return node->lostReason ? tr("disconnected") : tr("connected");
    case ConnectionLostRole:
        // syncLost sets a reason on server rows alone, so a folder gives an invalid QVariant even
        // when its server is lost.
        return node->lostReason ? QVariant(*node->lostReason) : QVariant();
    case ServerIdRole:
        return node->serverId;
    case PathRole:
        return node->path;
    case DepthRole:
        return node->depth;
    case IsServerRole:
        return node->isServer;
    case ExpandedRole:
        return node->expanded;
    case NodeKeyRole:
        return node->key;
    default:
        return {};
    }
}

Qt::ItemFlags DirectoryTreeModel::flags(const QModelIndex &index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

} // namespace olv
