#pragma once

#include "core/sync/folder_compare.h"
#include "core/sync/sync_plan.h"

#include <QAbstractTableModel>
#include <QList>
#include <QSet>

namespace olv {

// The rows of a comparison as one table: path, kind (an icon and a word),
// size and time of each side. Rows of the kinds filtered out are not shown;
// each row has a check box, and a row unchecked (with everything below it,
// for a folder) is left out of the synchronisation. Built for 100 000 rows:
// the visible rows are an index into the compare's list.
class CompareModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { pathColumn, kindColumn, leftSizeColumn, leftTimeColumn, rightSizeColumn, rightTimeColumn, columnCount_ };
    enum Role { kindRole = Qt::UserRole + 1, relativePathRole };

    explicit CompareModel(QObject *parent = nullptr);

    void setRows(QList<CompareRow> rows);
    const QList<CompareRow> &rows() const { return m_rows; }
    // The kinds shown (all but "same" at first).
    void setShownKinds(QSet<CompareKind> kinds);
    QSet<CompareKind> shownKinds() const { return m_shown; }
    // Rows of a kind, filtered or not.
    int countOf(CompareKind kind) const { return m_counts.value(int(kind)); }
    // Paths the user unchecked.
    const QSet<QString> &leftOut() const { return m_leftOut; }
    void setLeftOut(const QString &relativePath, bool leftOut);
    const CompareRow *rowAt(int row) const;

    // The word for a kind ("Only left", …) and its icon's ligature.
    static QString kindText(CompareKind kind);
    static QString kindIcon(CompareKind kind);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

Q_SIGNALS:
    // The checked rows changed (the totals change with them).
    void leftOutChanged();

private:
    void rebuild();
    bool isLeftOut(const QString &path) const;

    QList<CompareRow> m_rows;
    QList<int> m_visible; // indexes into m_rows
    QSet<CompareKind> m_shown;
    QSet<QString> m_leftOut;
    QHash<int, int> m_counts;
};

} // namespace olv
