#pragma once

#include "app_scope.h"
#include "core/models/file_model.h"
#include "features/explorer/bloc/explorer_state.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace olv {

class RemoteFileListModel;
class ContextMenuRegion;
class PathField;
class RemoteEditor;
class FilterField;
struct PaneOrder;

namespace panes {
class DropArea;
class ElidedLabel;
class PaneListView;
} // namespace panes

// The main pane while a server tab is active: a path bar with back, forward,
// refresh, new folder and bookmark, the shown folder's path and the paste
// button; a column header; one row per entry of the folder. Everything the
// user does becomes an explorer event; the pane itself talks to the server
// only to download a file for its preview.
class FileListWidget : public QWidget {
    Q_OBJECT
public:
    explicit FileListWidget(const AppScope &scope, QWidget *parent = nullptr);
    ~FileListWidget() override;

    // The narrowest window that shows the Size, Modified and Perms columns.
    static constexpr int kWideFrom = 550;

    RemoteFileListModel *model() const { return m_model; }
    panes::PaneListView *listView() const { return m_view; }
    bool showsColumns() const { return m_wide; }

    // The entry menu's actions and the pane's own operations, as the user
    // reaches them (public for the entry menu and for tests).
    void copyEntry(const SftpFileModel &entry);
    // Copy, delete, move and compress of several entries at once (one
    // entry: as above).
    void copyEntries(const QList<SftpFileModel> &entries);
    QCoro::Task<void> confirmDeleteEntries(QList<SftpFileModel> entries);
    QCoro::Task<void> promptMoveEntries(QList<SftpFileModel> entries);
    void compressEntries(const QList<SftpFileModel> &entries);
    void pasteHere();
    QCoro::Task<void> previewFile(SftpFileModel entry);
    QCoro::Task<void> promptRename(SftpFileModel entry);
    QCoro::Task<void> promptMove(SftpFileModel entry);
    QCoro::Task<void> confirmDelete(SftpFileModel entry);
    QCoro::Task<void> promptNewFolder();
    // "Compare with…" for a folder of this pane.
    void compareWith(const QString &folder);
    void bookmarkEntry(const SftpFileModel &entry);
    // The path bar's buttons, and the keys that do the same.
    void goBack();
    void goForward();
    void refreshFolder();
    // The shown folder's parent, with the folder left behind as the selected row.
    void goToParent();
    // A folder typed into the path field; one that cannot be listed is
    // reported and the pane stays where it is.
    void goToPath(const QString &path);
    PathField *pathField() const { return m_path; }
    // Downloads the file into the private preview folder and opens it in the
    // user's application; with watch, every save of it goes back to the server.
    QCoro::Task<void> openEntry(SftpFileModel entry, bool watch);
    QCoro::Task<void> promptPermissions(SftpFileModel entry);
    // The local copies opened for editing (made on first use).
    RemoteEditor *editor();
    void compressEntry(const SftpFileModel &entry);
    void extractEntry(const SftpFileModel &entry);

    // Sorting by a column (the header's click: the same column again
    // reverses it), the filter row and hidden names. Sorting and hidden
    // names are stored in the settings file ("remote_pane_sort",
    // "show_hidden_files") and read when the pane is made.
    void sortBy(int column);
    void setShowHidden(bool show);
    FilterField *filterField() const { return m_filter; }
    // Whether the stored order and hidden switch have been read.
    bool viewSettingsLoaded() const { return m_settingsLoaded; }

Q_SIGNALS:
    // A preview copy is complete and is being opened.
    void previewReady(const QString &localPath, const QString &fileName);
    // A server file's local copy was opened (watched for saves when edited).
    void entryOpened(const QString &localPath, const QString &remotePath, bool watched);
    // The stored view settings have been read, or a change written.
    void viewSettingsRead();
    void viewSettingsStored();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void render(const ExplorerState &state);
    void restyle();
    void showListingError(const std::optional<QString> &error, const QString &path);
    void updateWidth();
    void onRowClicked(int row);
    // The entries an action on the row concerns: the selection when the
    // row is part of it, else the row alone.
    QList<SftpFileModel> targetsFor(const SftpFileModel &entry) const;
    void showOrder();
    void storeViewSettings();
    void loadViewSettings();
    // Marks the row as the one selected entry, with the keyboard cursor on it.
    void selectRow(int row);
    void openMenu(int row, const QPoint &globalPos);
    bool handleKey(QKeyEvent *event);
    void bookmarkFolder();
    std::optional<ServerConnection> connectedRecord(const QString &serverId) const;
    const ExplorerState &state() const;

    AppScope m_scope;
    RemoteFileListModel *m_model;
    QStackedWidget *m_stack;
    QWidget *m_content;
    QWidget *m_pathBar;
    QToolButton *m_back;
    QToolButton *m_forward;
    QToolButton *m_up;
    QToolButton *m_refresh;
    QToolButton *m_newFolder;
    QToolButton *m_compare = nullptr;
    QToolButton *m_bookmark;
    PathField *m_path;
    QToolButton *m_hidden;
    FilterField *m_filter;
    QString m_anchor; // where Shift+click and Shift+arrows extend from
    bool m_settingsLoaded = false;
    bool m_viewChangedBeforeLoad = false;
    QPushButton *m_paste;
    QWidget *m_header;
    panes::DropArea *m_dropArea;
    panes::PaneListView *m_view;
    QPointer<QWidget> m_window;
    bool m_wide = true;
    bool m_restyling = false;
    // What the pane drew last, to skip work the state did not change.
    TabModel m_tab;
    QString m_shownTabId;
    QString m_shownPath;
    std::optional<QString> m_shownError;
    int m_shownTrigger = 0;
    ClipboardRef m_clipboard;
    RemoteEditor *m_editor = nullptr;
};

} // namespace olv
