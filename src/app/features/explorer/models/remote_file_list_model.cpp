/*
 * Keeps a listing in its given order and shows it through m_rows, a vector of indices into it, so
 * sorting, filtering and hiding replace the vector and leave the entries alone. The name keys and
 * the date cache are stored by listing index and therefore stay valid when rows move. setEntries()
 * decides between a full reset and repainting changed rows; the order, filter and hidden setters
 * all end in rearrange(). The selection is held as paths, not rows, so it outlives each of these
 * steps and may name entries that are not shown.
 */
#include "features/explorer/models/remote_file_list_model.h"

#include "features/explorer/models/file_kinds.h"

namespace olv {

namespace {

bool sameEntry(const SftpFileModel &a, const SftpFileModel &b)
{
    // Permissions are compared explicitly because they are a sort column: a change in them alone
    // must still count as a changed entry.
    return a == b && a.permissions == b.permissions;
}

// Needs only operator<, so one template serves sizes, times and permissions; 0 leaves the tie to
// the names.
template <typename T>
int compareValues(const T &a, const T &b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

RemoteFileListModel::RemoteFileListModel(QObject *parent) : QAbstractListModel(parent) {}

// Must run after m_entries is replaced and before arranged(), which reads both by the same listing
// index.
void RemoteFileListModel::rebuildKeys()
{
    m_keys = paneRowKeys(
        m_entries.size(), [this](qsizetype i) { return m_entries.at(i).name; },
        [this](qsizetype i) { return m_entries.at(i).isDirectory; });
}

std::vector<int> RemoteFileListModel::arranged() const
{
    const auto compare = [this](int a, int b) {
        const SftpFileModel &x = m_entries.at(a);
        const SftpFileModel &y = m_entries.at(b);
        switch (m_order.column) {
        case PaneOrder::Column::size: return compareValues(x.size, y.size);
        case PaneOrder::Column::modified:
            // A missing time becomes an invalid QDateTime, which Qt orders before every valid one;
            // two missing times tie.
            return compareValues(x.modified.value_or(QDateTime()), y.modified.value_or(QDateTime()));
        case PaneOrder::Column::permissions: return compareValues(x.permissions, y.permissions);
        case PaneOrder::Column::name: return 0;
        }
        return 0;
    };
    return arrangeRows(m_keys, m_order, m_filter, m_showHidden, compare);
}

bool RemoteFileListModel::setEntries(const QList<SftpFileModel> &entries)
{
    // The state hands the cached list itself: unchanged, it is the same list.
    if (m_entries.isSharedWith(entries)) return false;
    if (entries.size() == m_entries.size() && !entries.isEmpty()) {
        bool samePaths = true;
        for (qsizetype i = 0; i < entries.size() && samePaths; ++i)
            samePaths = entries.at(i).path == m_entries.at(i).path;
        if (samePaths) {
            // The same rows (a refresh): the names' keys still hold; repaint
            // only the entries that changed, reordering when a changed value
            // is the one sorted by.
            const QList<SftpFileModel> old = std::exchange(m_entries, entries);
            // The cached texts belong to the old entries; dateText() sizes the cache again on
            // demand.
            m_dates.clear();
            std::vector<char> changed(size_t(old.size()), 0);
            bool any = false;
            for (qsizetype i = 0; i < old.size(); ++i)
                if (!sameEntry(old.at(i), entries.at(i))) changed[size_t(i)] = any = true;
            if (!any) return false;
            // Comes before the repaint loop, since that loop turns listing indices into rows
            // through m_rows.
            if (m_order.column != PaneOrder::Column::name) rearrange();
            int first = -1;
            // Joins neighbouring changed rows into one signal. The extra pass at r == size closes
            // a run that reaches the last row: with 5 rows and 2 to 4 changed, r = 5 emits
            // dataChanged(2, 4).
            for (int r = 0; r <= int(m_rows.size()); ++r) {
                const bool c = r < int(m_rows.size()) && changed[size_t(m_rows[size_t(r)])];
                if (c && first < 0) first = r;
                if (!c && first >= 0) {
                    Q_EMIT dataChanged(index(first), index(r - 1));
                    first = -1;
                }
            }
            return false;
        }
    }
    if (entries.isEmpty() && m_entries.isEmpty()) {
        m_entries = entries;
        return false;
    }
    beginResetModel();
    m_entries = entries;
    m_dates.clear();
    rebuildKeys();
    m_rows = arranged();
    endResetModel();
    return true;
}

void RemoteFileListModel::rearrange()
{
    std::vector<int> rows = arranged();
    if (rows == m_rows) return;
    Q_EMIT layoutAboutToBeChanged();
    m_rows = std::move(rows);
    Q_EMIT layoutChanged();
}

void RemoteFileListModel::setOrder(const PaneOrder &order)
{
    if (order == m_order) return;
    m_order = order;
    rearrange();
}

void RemoteFileListModel::setFilter(const QString &filter)
{
    if (filter == m_filter) return;
    m_filter = filter;
    rearrange();
}

void RemoteFileListModel::setShowHidden(bool show)
{
    if (show == m_showHidden) return;
    m_showHidden = show;
    rearrange();
}

const QString &RemoteFileListModel::dateText(int row) const
{
    // Sized on first use after setEntries() cleared it. A null string marks a date not formatted
    // yet, so each text is kept until the listing changes, even when rows are reordered.
    if (m_dates.size() != size_t(m_entries.size())) m_dates.assign(size_t(m_entries.size()), QString());
    const int at = m_rows[size_t(row)];
    QString &text = m_dates[size_t(at)];
    if (text.isNull()) {
        const auto &modified = m_entries.at(at).modified;
        text = modified ? filekinds::formatRemoteDate(*modified) : QStringLiteral("--");
    }
    return text;
}

int RemoteFileListModel::rowOfPath(const QString &path) const
{
    for (size_t r = 0; r < m_rows.size(); ++r)
        if (m_entries.at(m_rows[r]).path == path) return int(r);
    return -1;
}

void RemoteFileListModel::repaintRows()
{
    if (!m_rows.empty()) Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), {SelectedRole});
}

void RemoteFileListModel::setSelection(const QStringList &paths, const std::optional<QString> &current)
{
    // Selections of a few rows repaint those rows; larger ones all of them.
    const QStringList before = m_selectedOrder;
    m_selectedOrder = paths;
    m_selected = QSet<QString>(paths.cbegin(), paths.cend());
    m_current = current;
    // rowOfPath() scans the rows for each path, so the cost grows with both. 20 paths before and
    // 13 now make 33 and repaint everything.
    if (before.size() + paths.size() > 32) {
        repaintRows();
    } else {
        for (const QStringList *list : {&before, &paths})
            for (const QString &p : *list)
                if (const int r = rowOfPath(p); r >= 0) Q_EMIT dataChanged(index(r), index(r), {SelectedRole});
    }
    Q_EMIT selectionChanged();
}

void RemoteFileListModel::setSelectedPath(const QString &path) { setSelection({path}, path); }

void RemoteFileListModel::clearSelectedPath()
{
    // Both are checked because toggling off the last path leaves it current with an empty
    // selection.
    if (!m_current && m_selectedOrder.isEmpty()) return;
    setSelection({}, std::nullopt);
}

void RemoteFileListModel::toggle(const QString &path)
{
    QStringList paths = m_selectedOrder;
    if (!paths.removeOne(path)) paths.append(path);
    setSelection(paths, path);
}

// Out-of-range rows are clamped. The paths keep the direction of the range: from 5 to 3 selects
// rows 5, 4, 3 in that order.
void RemoteFileListModel::selectRange(int from, int to)
{
    if (m_rows.empty()) return;
    from = qBound(0, from, int(m_rows.size()) - 1);
    to = qBound(0, to, int(m_rows.size()) - 1);
    QStringList paths;
    const int step = from <= to ? 1 : -1;
    for (int r = from;; r += step) {
        paths.append(entryAt(r).path);
        if (r == to) break;
    }
    setSelection(paths, entryAt(to).path);
}

// Replaces the selection with the shown rows, so selected paths that are filtered out drop from
// it; the current path stays.
void RemoteFileListModel::selectAllRows()
{
    QStringList paths;
    paths.reserve(qsizetype(m_rows.size()));
    for (int r = 0; r < int(m_rows.size()); ++r) paths.append(entryAt(r).path);
    setSelection(paths, m_current);
}

QList<SftpFileModel> RemoteFileListModel::selectedEntries() const
{
    QList<SftpFileModel> out;
    if (m_selected.isEmpty()) return out;
    for (int idx : m_rows)
        if (m_selected.contains(m_entries.at(idx).path)) out.append(m_entries.at(idx));
    return out;
}

int RemoteFileListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant RemoteFileListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size())) return {};
    const SftpFileModel &e = entryAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return e.name;
    case SelectedRole:
        return m_selected.contains(e.path);
    default:
        return {};
    }
}

Qt::ItemFlags RemoteFileListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    // ItemIsSelectable is left out: the selection lives in this model and reaches the view through
    // SelectedRole, not through the view's selection model.
    return Qt::ItemIsEnabled | Qt::ItemIsDragEnabled;
}

} // namespace olv
