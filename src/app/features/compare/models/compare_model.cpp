/*
 * Presents compare rows as a flat table that can be filtered by kind and unchecked by path. The
 * full list stays untouched in m_rows, and the table's row numbers go through m_visible, which
 * rebuild() derives from the list and the shown kinds. Changing either one therefore happens
 * inside a model reset. Unchecked paths are kept apart from the rows, so filtering does not lose
 * them, whereas setting new rows clears them.
 */
#include "features/compare/models/compare_model.h"

#include "features/transfer/transfer_bloc.h"
#include "ui/app_colors.h"
#include "ui/icons.h"

#include <QDateTime>
#include <QLocale>

namespace olv {

using ui::AppColors;

namespace {

QString timeText(const std::optional<qint64> &t)
{
    // A side without a known time gives an empty cell. The fixed locale keeps digits and format
    // the same whatever the system language; the time itself is in the local time zone.
    if (!t) return {};
    static const QLocale locale(QLocale::English, QLocale::UnitedStates);
    return locale.toString(QDateTime::fromSecsSinceEpoch(*t), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QColor kindColor(CompareKind kind)
{
    switch (kind) {
    case CompareKind::onlyLeft:
    case CompareKind::leftNewer: return AppColors::infoBlue();
    case CompareKind::onlyRight:
    case CompareKind::rightNewer: return AppColors::accentText();
    case CompareKind::differentSize:
    case CompareKind::differentContent: return AppColors::warningOrange();
    case CompareKind::same: return AppColors::successGreen();
    }
    return AppColors::textDim();
}

} // namespace

CompareModel::CompareModel(QObject *parent) : QAbstractTableModel(parent)
{
    // All kinds but "same" are shown at first, so the table opens with the differences alone.
    m_shown = {CompareKind::onlyLeft, CompareKind::onlyRight, CompareKind::leftNewer, CompareKind::rightNewer,
               CompareKind::differentSize, CompareKind::differentContent};
}

QString CompareModel::kindText(CompareKind kind)
{
    switch (kind) {
    case CompareKind::onlyLeft: return tr("Only left");
    case CompareKind::onlyRight: return tr("Only right");
    case CompareKind::leftNewer: return tr("Left newer");
    case CompareKind::rightNewer: return tr("Right newer");
    case CompareKind::differentSize: return tr("Different size");
    case CompareKind::differentContent: return tr("Different content");
    case CompareKind::same: return tr("Same");
    }
    return {};
}

QString CompareModel::kindIcon(CompareKind kind)
{
    switch (kind) {
    case CompareKind::onlyLeft: return QStringLiteral("first_page");
    case CompareKind::onlyRight: return QStringLiteral("last_page");
    case CompareKind::leftNewer: return QStringLiteral("arrow_forward");
    case CompareKind::rightNewer: return QStringLiteral("arrow_back");
    case CompareKind::differentSize: return QStringLiteral("compare_arrows");
    case CompareKind::differentContent: return QStringLiteral("difference");
    case CompareKind::same: return QStringLiteral("check");
    }
    return {};
}

void CompareModel::setRows(QList<CompareRow> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    m_counts.clear();
    for (const CompareRow &r : m_rows) ++m_counts[int(r.kind)];
    // Unchecked paths belong to the old list. The signal waits until after the reset, so that
    // listeners read the new rows and counts together.
    m_leftOut.clear();
    rebuild();
    endResetModel();
    Q_EMIT leftOutChanged();
}

void CompareModel::setShownKinds(QSet<CompareKind> kinds)
{
    // A needless reset would cost the views their selection, so an equal set changes nothing.
    if (kinds == m_shown) return;
    beginResetModel();
    m_shown = std::move(kinds);
    rebuild();
    endResetModel();
}

void CompareModel::rebuild()
{
    // For the kinds same, onlyLeft, same, leftNewer and the default filter, m_visible becomes 1,
    // 3: table row 0 is then m_rows[1].
    m_visible.clear();
    m_visible.reserve(m_rows.size());
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_shown.contains(m_rows[i].kind)) m_visible.append(i);
}

bool CompareModel::isLeftOut(const QString &path) const
{
    if (m_leftOut.isEmpty()) return false;
    // Tests the path and then each parent folder: "a/b/c.txt" is looked up as "a/b/c.txt", "a/b"
    // and "a". The cost depends on the depth of the path, not on the number of unchecked entries.
    for (qsizetype at = path.size(); at > 0; at = path.lastIndexOf(QLatin1Char('/'), at - 1))
        if (m_leftOut.contains(path.left(at))) return true;
    return false;
}

void CompareModel::setLeftOut(const QString &relativePath, bool leftOut)
{
    // Only the given path is stored; rows below a folder get their state from isLeftOut(). A row
    // under an unchecked folder thus stays unchecked until the folder itself is checked.
    if (leftOut == m_leftOut.contains(relativePath)) return;
    if (leftOut) m_leftOut.insert(relativePath);
    else m_leftOut.remove(relativePath);
    // A folder's rows below it change with it.
    if (!m_visible.isEmpty()) Q_EMIT dataChanged(index(0, pathColumn), index(int(m_visible.size()) - 1, pathColumn), {Qt::CheckStateRole});
    Q_EMIT leftOutChanged();
}

const CompareRow *CompareModel::rowAt(int row) const
{
    // The pointer leads into m_rows and is good only until the next setRows(). An invalid index
    // has row -1 and gives null.
    if (row < 0 || row >= m_visible.size()) return nullptr;
    return &m_rows[m_visible[row]];
}

int CompareModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_visible.size()); }

int CompareModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : columnCount_; }

QVariant CompareModel::data(const QModelIndex &index, int role) const
{
    const CompareRow *r = rowAt(index.row());
    if (!r) return {};
    // These two roles are answered before the column is looked at, so every column of a row gives
    // the same value.
    if (role == kindRole) return int(r->kind);
    if (role == relativePathRole) return r->relativePath;
    switch (index.column()) {
    case pathColumn:
        if (role == Qt::DisplayRole) return r->relativePath + (r->isDirectory ? QStringLiteral("/") : QString());
        if (role == Qt::CheckStateRole) return isLeftOut(r->relativePath) ? Qt::Unchecked : Qt::Checked;
        if (role == Qt::DecorationRole)
            return ui::materialIcon(r->isDirectory ? QStringLiteral("folder") : QStringLiteral("description"),
                                    r->isDirectory ? AppColors::folderIcon() : AppColors::textDim(), 16);
        if (role == Qt::ToolTipRole) return r->relativePath;
        break;
    case kindColumn:
        if (role == Qt::DisplayRole) return kindText(r->kind);
        if (role == Qt::DecorationRole) return ui::materialIcon(kindIcon(r->kind), kindColor(r->kind), 16);
        if (role == Qt::ForegroundRole) return kindColor(r->kind);
        break;
    case leftSizeColumn:
    case rightSizeColumn: {
        const bool left = index.column() == leftSizeColumn;
        if (role == Qt::TextAlignmentRole) return int(Qt::AlignRight | Qt::AlignVCenter);
        // A folder, or a side where the entry does not exist, leaves the size cell empty instead
        // of showing 0.
        if (role != Qt::DisplayRole || r->isDirectory || !(left ? r->leftExists : r->rightExists)) break;
        return TransferBloc::_formatBytes(left ? r->leftSize : r->rightSize);
    }
    case leftTimeColumn:
    case rightTimeColumn: {
        const bool left = index.column() == leftTimeColumn;
        if (role != Qt::DisplayRole || !(left ? r->leftExists : r->rightExists)) break;
        return timeText(left ? r->leftMtime : r->rightMtime);
    }
    default: break;
    }
    return {};
}

bool CompareModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    const CompareRow *r = rowAt(index.row());
    if (!r || index.column() != pathColumn || role != Qt::CheckStateRole) return false;
    // Any state other than Unchecked counts as checked.
    setLeftOut(r->relativePath, Qt::CheckState(value.toInt()) == Qt::Unchecked);
    return true;
}

Qt::ItemFlags CompareModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.column() == pathColumn) f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant CompareModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case pathColumn: return tr("Name");
    case kindColumn: return tr("Difference");
    case leftSizeColumn: return tr("Left size");
    case leftTimeColumn: return tr("Left modified");
    case rightSizeColumn: return tr("Right size");
    case rightTimeColumn: return tr("Right modified");
    default: return {};
    }
}

} // namespace olv
