#pragma once

#include "core/models/file_model.h"
#include "features/explorer/models/pane_order.h"

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace olv {

// The rows of the remote pane: the shown folder's listing as the controller
// holds it, sorted, filtered and with hidden names left out as the pane
// asks, plus the selected paths. Fed with the shared list from the state:
// the same list again costs nothing, changed entries of the same rows give
// dataChanged, another folder resets the model. Rows are the shown rows;
// the listing's own order is not shown.
class RemoteFileListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { SelectedRole = Qt::UserRole + 1 };

    explicit RemoteFileListModel(QObject *parent = nullptr);

    // Returns true when the rows were replaced (a reset).
    bool setEntries(const QList<SftpFileModel> &entries);
    const QList<SftpFileModel> &entries() const { return m_entries; }
    const SftpFileModel &entryAt(int row) const { return m_entries.at(m_rows[size_t(row)]); }
    // The row's modification time as shown ("--" when unknown), formatted
    // once when the row is first drawn.
    const QString &dateText(int row) const;
    // Row of the entry with that path, or -1.
    int rowOfPath(const QString &path) const;

    // Sorting, the filter text and hidden names: each change reorders the
    // rows at once (the selection stays).
    const PaneOrder &order() const { return m_order; }
    void setOrder(const PaneOrder &order);
    const QString &filter() const { return m_filter; }
    void setFilter(const QString &filter);
    bool showsHidden() const { return m_showHidden; }
    void setShowHidden(bool show);

    // The selection: paths in the order they were chosen. The current path
    // is the one last clicked or reached with the keyboard (the cursor); a
    // single selection is just that path.
    const std::optional<QString> &selectedPath() const { return m_current; }
    const QStringList &selectedPaths() const { return m_selectedOrder; }
    bool isSelected(const QString &path) const { return m_selected.contains(path); }
    // The selection becomes that one path.
    void setSelectedPath(const QString &path);
    void clearSelectedPath();
    // Adds the path when absent, removes it when present; it becomes current.
    void toggle(const QString &path);
    // The selection becomes the shown rows from..to (either order); to's
    // path becomes current.
    void selectRange(int from, int to);
    void selectAllRows();
    // The selected entries among the shown rows, in row order.
    QList<SftpFileModel> selectedEntries() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

Q_SIGNALS:
    void selectionChanged();

private:
    void rebuildKeys();
    std::vector<int> arranged() const;
    // Applies a new arrangement of the same listing as a layout change.
    void rearrange();
    void repaintRows();
    void setSelection(const QStringList &paths, const std::optional<QString> &current);

    QList<SftpFileModel> m_entries;
    std::vector<PaneRowKey> m_keys;
    std::vector<int> m_rows; // shown row -> listing index
    PaneOrder m_order;
    QString m_filter;
    bool m_showHidden = true;
    std::optional<QString> m_current;
    QStringList m_selectedOrder;
    QSet<QString> m_selected;
    mutable std::vector<QString> m_dates; // by listing index
};

} // namespace olv
