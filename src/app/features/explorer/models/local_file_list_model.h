#pragma once

#include "features/explorer/models/pane_order.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace olv {

// One entry of a local folder, with its status (links followed).
struct LocalEntry {
    QString name;
    QString path;
    bool isDirectory = false;
    qint64 size = 0;
    QDateTime modified;
    // The local calendar day of modified, worked out with the listing (on
    // the worker), so drawing a row needs no time-zone lookup.
    QDate modifiedDay;
};

// The outcome of listing one local folder: the sorted entries, or the
// system's description of why the folder could not be read.
struct LocalListing {
    QString folder;
    QList<LocalEntry> entries;
    std::optional<QString> error;
};

// Lists the folder's direct entries (hidden ones too) without following links,
// takes each entry's status with links followed (an entry whose status cannot
// be read is left out), and sorts folders first, then by lower-cased name.
// Blocking: run it on a worker thread.
LocalListing listLocalFolder(const QString &folder);

// The last "/"-separated component's parent: "/a/b" -> "/a", "/a" and "/" -> "/".
QString localParentPath(const QString &path);

// The rows of the local pane and its selection: paths in the order they were
// chosen, which is the order they are sent in. The rows are the listing
// sorted, filtered and without hidden names as the pane asks.
class LocalFileListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { SelectedRole = Qt::UserRole + 1 };

    explicit LocalFileListModel(QObject *parent = nullptr);

    void setEntries(QList<LocalEntry> entries);
    const QList<LocalEntry> &entries() const { return m_entries; }
    const LocalEntry &entryAt(int row) const { return m_entries.at(m_rows[size_t(row)]); }
    // Row of the entry with that path, or -1.
    int rowOfPath(const QString &path) const;

    // The row's size ("" for a folder) and date as shown, formatted once
    // when the row is first drawn.
    const QString &sizeText(int row) const;
    const QString &dateText(int row) const;
    // The row's icon name, chosen once when the row is first drawn.
    const QString &iconName(int row) const;

    // Sorting, the filter text and hidden names (see RemoteFileListModel).
    const PaneOrder &order() const { return m_order; }
    void setOrder(const PaneOrder &order);
    const QString &filter() const { return m_filter; }
    void setFilter(const QString &filter);
    bool showsHidden() const { return m_showHidden; }
    void setShowHidden(bool show);
    // The first (row order) of the selected paths that are shown, or -1.
    int firstSelectedRow() const;
    // Selects the shown rows from..to (either order), keeping the others.
    void selectRange(int from, int to);

    const QStringList &selectedPaths() const { return m_selectedOrder; }
    bool isSelected(const QString &path) const { return m_selected.contains(path); }
    // Adds the path when absent, removes it when present.
    void toggle(const QString &path);
    void select(const QString &path);
    // Adds every row not yet selected, in row order.
    void selectAll();
    void removeFromSelection(const QStringList &paths);
    void clearSelection();

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

Q_SIGNALS:
    void selectionChanged();

private:
    void repaintPath(const QString &path);
    void repaintAll();
    std::vector<int> arranged() const;
    void rearrange();

    struct Texts {
        QString size, date, icon;
    };
    QList<LocalEntry> m_entries;
    std::vector<PaneRowKey> m_keys;
    std::vector<int> m_rows; // shown row -> listing index
    PaneOrder m_order;
    QString m_filter;
    bool m_showHidden = true;
    mutable std::vector<Texts> m_texts; // by listing index
    QStringList m_selectedOrder;
    QSet<QString> m_selected;
};

} // namespace olv
