#pragma once

#include "core/models/file_model.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace olv {

// The rows of the remote pane: the shown folder's listing as the controller
// holds it, plus the one selected path. Fed with the shared list from the
// state: the same list again costs nothing, changed entries of the same rows
// give dataChanged, another folder resets the model.
class RemoteFileListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { SelectedRole = Qt::UserRole + 1 };

    explicit RemoteFileListModel(QObject *parent = nullptr);

    // Returns true when the rows were replaced (a reset).
    bool setEntries(const QList<SftpFileModel> &entries);
    const QList<SftpFileModel> &entries() const { return m_entries; }
    const SftpFileModel &entryAt(int row) const { return m_entries.at(row); }
    // The row's modification time as shown ("--" when unknown), formatted
    // once when the row is first drawn.
    const QString &dateText(int row) const;
    // Row of the entry with that path, or -1.
    int rowOfPath(const QString &path) const;

    const std::optional<QString> &selectedPath() const { return m_selectedPath; }
    void setSelectedPath(const QString &path);
    void clearSelectedPath();

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    QList<SftpFileModel> m_entries;
    std::optional<QString> m_selectedPath;
    mutable std::vector<QString> m_dates;
};

} // namespace olv
