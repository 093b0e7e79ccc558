/*
 * Reads a local folder into sorted entries and presents them as the rows of a list with its own
 * selection. A listing goes in through setEntries, which works out sort keys once; m_rows then
 * maps each shown row to its listing index, so sorting, filtering and hiding names rebuild only
 * that map. Display texts are cached by listing index and therefore survive a rearrangement. The
 * selection is held by path, apart from the rows, so it outlasts both a new order and a new
 * listing.
 */
#include "features/explorer/models/local_file_list_model.h"

#include "core/localfs/local_fs.h"
#include "features/explorer/models/file_kinds.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <dirent.h>
#include <sys/stat.h>

namespace olv {

LocalListing listLocalFolder(const QString &folder)
{
    LocalListing out;
    out.folder = folder;
    const QByteArray native = localfs::encodeName(folder);
    DIR *dir = ::opendir(native.constData());
    if (!dir) {
        out.error = localfs::errnoText(QStringLiteral("open folder"), folder, errno);
        return out;
    }
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    // Carries the lower-cased name beside the entry, so the sort doesn't convert names again at
    // each comparison.
    struct Sortable {
        LocalEntry entry;
        QString key;
    };
    std::vector<Sortable> rows;
    for (;;) {
        // readdir tells its end from an error only through errno, which the
        // work on the previous entry may have left set (an allocation, the
        // time zone's first lookup): it is cleared right before each call.
        errno = 0;
        const dirent *d = ::readdir(dir);
        if (!d) break;
        const char *n = d->d_name;
        // Skips only "." and ".."; other names with a leading dot stay, and are hidden later by
        // the model if asked.
        if ((n[0] == '.' && n[1] == '\0') || (n[0] == '.' && n[1] == '.' && n[2] == '\0')) continue;
        struct stat st{};
        // Status with links followed, relative to the open folder.
        if (::fstatat(::dirfd(dir), n, &st, 0) != 0) continue;
        LocalEntry e;
        e.name = localfs::decodeName(n);
        e.path = prefix + e.name;
        e.isDirectory = S_ISDIR(st.st_mode);
        e.size = qint64(st.st_size);
        // Seconds and nanoseconds are joined to whole milliseconds: 12 s and 345678900 ns give
        // 12345.
        e.modified = QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000
                                                    + st.st_mtim.tv_nsec / 1'000'000);
        struct tm local{};
        const time_t seconds = st.st_mtim.tv_sec;
        // tm counts years from 1900 and months from 0, so 124, 0, 5 is 5 January 2024. If the
        // conversion fails the day stays invalid, and sizeText formats the full time instead.
        if (::localtime_r(&seconds, &local)) e.modifiedDay = QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
        QString key = e.name.toLower();
        rows.push_back({std::move(e), std::move(key)});
    }
    // Saved before closedir, which may overwrite errno. It is 0 after a normal end of the folder.
    const int readError = errno;
    ::closedir(dir);
    // A failure midway drops the rows read so far, so a partial listing is never returned as a
    // complete one.
    if (readError != 0) {
        out.error = localfs::errnoText(QStringLiteral("read folder"), folder, readError);
        return out;
    }
    // Compares lower-cased text plainly, so "file10" comes before "file2" here; the numeric order
    // of the pane is applied later by arrangeRows.
    std::sort(rows.begin(), rows.end(), [](const Sortable &a, const Sortable &b) {
        if (a.entry.isDirectory != b.entry.isDirectory) return a.entry.isDirectory;
        return a.key < b.key;
    });
    out.entries.reserve(qsizetype(rows.size()));
    for (auto &r : rows) out.entries.append(std::move(r.entry));
    return out;
}

// Empty parts are dropped, so "/a//b/" splits into "a" and "b" and gives "/a". With fewer than two
// parts the result is the root.
QString localParentPath(const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() < 2) return QStringLiteral("/");
    return QLatin1Char('/') + parts.mid(0, parts.size() - 1).join(QLatin1Char('/'));
}

LocalFileListModel::LocalFileListModel(QObject *parent) : QAbstractListModel(parent) {}

// The keys must be rebuilt before arranged() runs, because it indexes m_entries and m_keys with
// the same numbers. The selection is left alone: paths missing from the new listing stay selected
// until the caller removes them.
void LocalFileListModel::setEntries(QList<LocalEntry> entries)
{
    beginResetModel();
    m_entries = std::move(entries);
    m_texts.clear();
    m_keys = paneRowKeys(
        m_entries.size(), [this](qsizetype i) { return m_entries.at(i).name; },
        [this](qsizetype i) { return m_entries.at(i).isDirectory; });
    m_rows = arranged();
    endResetModel();
}

// The comparator receives listing indexes, not rows, and returns -1, 0 or 1. A 0, which is also
// the answer for the name and permissions columns, lets arrangeRows decide by name.
std::vector<int> LocalFileListModel::arranged() const
{
    const auto compare = [this](int a, int b) {
        const LocalEntry &x = m_entries.at(a);
        const LocalEntry &y = m_entries.at(b);
        switch (m_order.column) {
        case PaneOrder::Column::size: return x.size < y.size ? -1 : (y.size < x.size ? 1 : 0);
        case PaneOrder::Column::modified: return x.modified < y.modified ? -1 : (y.modified < x.modified ? 1 : 0);
        case PaneOrder::Column::permissions:
        case PaneOrder::Column::name: return 0;
        }
        return 0;
    };
    return arrangeRows(m_keys, m_order, m_filter, m_showHidden, compare);
}

void LocalFileListModel::rearrange()
{
    std::vector<int> rows = arranged();
    // A longer filter that still matches the same rows, for example, ends here without any signal
    // to the views.
    if (rows == m_rows) return;
    Q_EMIT layoutAboutToBeChanged();
    m_rows = std::move(rows);
    Q_EMIT layoutChanged();
}

void LocalFileListModel::setOrder(const PaneOrder &order)
{
    if (order == m_order) return;
    m_order = order;
    rearrange();
}

void LocalFileListModel::setFilter(const QString &filter)
{
    if (filter == m_filter) return;
    m_filter = filter;
    rearrange();
}

void LocalFileListModel::setShowHidden(bool show)
{
    if (show == m_showHidden) return;
    m_showHidden = show;
    rearrange();
}

// Fills all three texts of the row on first use, although it returns only the size. The reference
// points into the cache and stays good only until setEntries clears it.
const QString &LocalFileListModel::sizeText(int row) const
{
    // After setEntries the cache is empty, so the sizes differ and it is refilled with blank
    // slots, one per listing entry rather than per shown row.
    if (m_texts.size() != size_t(m_entries.size())) m_texts.assign(size_t(m_entries.size()), {});
    const int at = m_rows[size_t(row)];
    Texts &t = m_texts[size_t(at)];
    // The date doubles as the mark of a filled slot; the size would not do as plainly, being empty
    // for folders.
    if (t.date.isNull()) {
        const LocalEntry &e = m_entries.at(at);
        t.size = e.isDirectory ? QString(QLatin1String("")) : filekinds::formatLocalSize(e.size);
        t.date = e.modifiedDay.isValid() ? filekinds::formatLocalDay(e.modifiedDay)
                                         : filekinds::formatLocalDate(e.modified);
        t.icon = e.isDirectory ? QStringLiteral("folder_rounded") : filekinds::localFileIcon(e.name);
    }
    return t.size;
}

const QString &LocalFileListModel::dateText(int row) const
{
    // Called for its side effect: it sizes the cache and fills the slot that the next line reads.
    sizeText(row);
    return m_texts[size_t(m_rows[size_t(row)])].date;
}

const QString &LocalFileListModel::iconName(int row) const
{
    sizeText(row);
    return m_texts[size_t(m_rows[size_t(row)])].icon;
}

int LocalFileListModel::firstSelectedRow() const
{
    for (int r = 0; r < int(m_rows.size()); ++r)
        if (m_selected.contains(entryAt(r).path)) return r;
    return -1;
}

void LocalFileListModel::selectRange(int from, int to)
{
    // qBound needs a lower limit no greater than the upper one, which an empty list (0 and -1)
    // would break.
    if (m_rows.empty()) return;
    from = qBound(0, from, int(m_rows.size()) - 1);
    to = qBound(0, to, int(m_rows.size()) - 1);
    bool changed = false;
    // Runs upwards whichever end came first. With 5 rows, from 7 to -3 is clamped to 4 and 0 and
    // selects rows 0 to 4 in that order.
    for (int r = qMin(from, to); r <= qMax(from, to); ++r) {
        const QString &path = entryAt(r).path;
        if (m_selected.contains(path)) continue;
        m_selected.insert(path);
        m_selectedOrder.append(path);
        changed = true;
    }
    if (!changed) return;
    repaintAll();
    Q_EMIT selectionChanged();
}

// The set answers lookups and the list keeps the order chosen, so both must change together. The
// path need not be among the shown rows; the signal is sent either way.
void LocalFileListModel::toggle(const QString &path)
{
    if (m_selected.remove(path)) m_selectedOrder.removeOne(path);
    else {
        m_selected.insert(path);
        m_selectedOrder.append(path);
    }
    repaintPath(path);
    Q_EMIT selectionChanged();
}

void LocalFileListModel::select(const QString &path)
{
    if (m_selected.contains(path)) return;
    m_selected.insert(path);
    m_selectedOrder.append(path);
    repaintPath(path);
    Q_EMIT selectionChanged();
}

// Goes through m_rows, so entries filtered out or hidden are not added. Those already selected
// keep their place in the order.
void LocalFileListModel::selectAll()
{
    bool changed = false;
    for (int idx : m_rows) {
        const LocalEntry &e = m_entries.at(idx);
        if (m_selected.contains(e.path)) continue;
        m_selected.insert(e.path);
        m_selectedOrder.append(e.path);
        changed = true;
    }
    if (!changed) return;
    repaintAll();
    Q_EMIT selectionChanged();
}

// Scans the shown rows only, so an entry that exists but is filtered out gives -1.
int LocalFileListModel::rowOfPath(const QString &path) const
{
    for (size_t r = 0; r < m_rows.size(); ++r)
        if (m_entries.at(m_rows[r]).path == path) return int(r);
    return -1;
}

// Paths that aren't selected are skipped, and one signal covers the whole batch.
void LocalFileListModel::removeFromSelection(const QStringList &paths)
{
    bool changed = false;
    for (const QString &p : paths) {
        if (!m_selected.remove(p)) continue;
        m_selectedOrder.removeOne(p);
        repaintPath(p);
        changed = true;
    }
    if (changed) Q_EMIT selectionChanged();
}

void LocalFileListModel::clearSelection()
{
    if (m_selectedOrder.isEmpty()) return;
    // Both containers are emptied before any repaint, so that data() already reports the rows as
    // unselected when a view asks; the old paths are kept to find those rows.
    const QStringList old = std::exchange(m_selectedOrder, {});
    m_selected.clear();
    // A few rows are found one by one; a large selection (all rows) repaints them all.
    if (old.size() > 32) repaintAll();
    else
        for (const QString &p : old) repaintPath(p);
    Q_EMIT selectionChanged();
}

void LocalFileListModel::repaintAll()
{
    // With no rows the last index would be invalid, hence the test. Only SelectedRole is
    // announced, as no text has changed.
    if (!m_rows.empty()) Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), {SelectedRole});
}

void LocalFileListModel::repaintPath(const QString &path)
{
    // Selections are small; a scan of the rows finds the one to repaint.
    if (const int r = rowOfPath(path); r >= 0) Q_EMIT dataChanged(index(r), index(r), {SelectedRole});
}

int LocalFileListModel::rowCount(const QModelIndex &parent) const
{
    // A list has no children, so a valid parent gets 0.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant LocalFileListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size())) return {};
    const LocalEntry &e = entryAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return localfs::displayName(e.name);
    case SelectedRole:
        return m_selected.contains(e.path);
    default:
        return {};
    }
}

Qt::ItemFlags LocalFileListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    // Rows are not marked selectable for Qt's own selection, since the chosen paths are kept in
    // this model.
    return Qt::ItemIsEnabled | Qt::ItemIsDragEnabled;
}

} // namespace olv
