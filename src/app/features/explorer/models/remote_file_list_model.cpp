#include "features/explorer/models/remote_file_list_model.h"

#include "features/explorer/models/file_kinds.h"

namespace olv {

namespace {

bool sameEntry(const SftpFileModel &a, const SftpFileModel &b)
{
    return a == b && a.permissions == b.permissions;
}

} // namespace

RemoteFileListModel::RemoteFileListModel(QObject *parent) : QAbstractListModel(parent) {}

bool RemoteFileListModel::setEntries(const QList<SftpFileModel> &entries)
{
    // The state hands the cached list itself: unchanged, it is the same list.
    if (m_entries.isSharedWith(entries)) return false;
    if (entries.size() == m_entries.size() && !entries.isEmpty()) {
        bool samePaths = true;
        for (qsizetype i = 0; i < entries.size() && samePaths; ++i)
            samePaths = entries.at(i).path == m_entries.at(i).path;
        if (samePaths) {
            // The same rows (a refresh): repaint only the entries that changed.
            const QList<SftpFileModel> old = std::exchange(m_entries, entries);
            m_dates.clear();
            qsizetype first = -1;
            for (qsizetype i = 0; i <= old.size(); ++i) {
                const bool changed = i < old.size() && !sameEntry(old.at(i), entries.at(i));
                if (changed && first < 0) first = i;
                if (!changed && first >= 0) {
                    Q_EMIT dataChanged(index(int(first)), index(int(i - 1)));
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
    endResetModel();
    return true;
}

const QString &RemoteFileListModel::dateText(int row) const
{
    if (m_dates.size() != size_t(m_entries.size())) m_dates.assign(size_t(m_entries.size()), QString());
    QString &text = m_dates[size_t(row)];
    if (text.isNull()) {
        const auto &modified = m_entries.at(row).modified;
        text = modified ? filekinds::formatRemoteDate(*modified) : QStringLiteral("--");
    }
    return text;
}

int RemoteFileListModel::rowOfPath(const QString &path) const
{
    for (qsizetype i = 0; i < m_entries.size(); ++i)
        if (m_entries.at(i).path == path) return int(i);
    return -1;
}

void RemoteFileListModel::setSelectedPath(const QString &path)
{
    const int before = m_selectedPath ? rowOfPath(*m_selectedPath) : -1;
    m_selectedPath = path;
    const int after = rowOfPath(path);
    if (before >= 0) Q_EMIT dataChanged(index(before), index(before), {SelectedRole});
    if (after >= 0 && after != before) Q_EMIT dataChanged(index(after), index(after), {SelectedRole});
}

void RemoteFileListModel::clearSelectedPath()
{
    if (!m_selectedPath) return;
    const int row = rowOfPath(*m_selectedPath);
    m_selectedPath.reset();
    if (row >= 0) Q_EMIT dataChanged(index(row), index(row), {SelectedRole});
}

int RemoteFileListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant RemoteFileListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size()) return {};
    const SftpFileModel &e = m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return e.name;
    case SelectedRole:
        return m_selectedPath && *m_selectedPath == e.path;
    default:
        return {};
    }
}

Qt::ItemFlags RemoteFileListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsDragEnabled;
}

} // namespace olv
