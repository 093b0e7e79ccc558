#pragma once

#include "app_scope.h"
#include "features/explorer/bloc/explorer_event.h"
#include "features/explorer/bloc/explorer_state.h"
#include "features/explorer/models/local_file_list_model.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace olv {

namespace panes {
class DropArea;
class ElidedLabel;
class PaneListView;
} // namespace panes

// The main pane while the local tab is active: it lists folders of the
// user's own disk itself, on a worker thread, keeps its own folder and a
// multiple selection, and keeps the controller's local tab in step with it.
// Every change to files is an explorer event for the local tab.
class FilterField;

class LocalFileListWidget : public QWidget {
    Q_OBJECT
public:
    explicit LocalFileListWidget(const AppScope &scope, QWidget *parent = nullptr);
    ~LocalFileListWidget() override;

    // The narrowest window whose rows show size and date.
    static constexpr int kWideFrom = 500;

    using Lister = std::function<LocalListing(const QString &folder)>;
    // How folders are read (on a worker thread); listLocalFolder by default.
    void setLister(Lister lister) { m_lister = std::move(lister); }

    QString currentFolder() const { return m_currentFolder; }
    bool isLoading() const { return m_loading; }
    std::optional<QString> errorText() const { return m_error; }
    LocalFileListModel *model() const { return m_model; }
    panes::PaneListView *listView() const { return m_view; }
    bool showsColumns() const { return m_wide; }

    // Lists a folder; it becomes the current folder when the listing succeeds.
    // A listing overtaken by a later one is dropped.
    QCoro::Task<void> navigate(QString folder);
    // The default start folder: HOME/Downloads, else HOME, else "/".
    static QString defaultFolder();

    // The pane's operations, as the bar, the keys and the entry menu reach them.
    void copySelected();
    void pasteHere();
    // The drag payload of a drag that starts on that row, and its label.
    DragPayload dragPayloadFor(int row) const;
    QString dragLabelFor(int row) const;
    // Move, Delete and Compress act on the whole selection when the entry is part of it.
    QStringList actionList(const LocalEntry &entry) const;
    QCoro::Task<void> confirmDelete(LocalEntry entry);
    // Opens the file in the desktop's application for its type.
    QCoro::Task<void> openEntry(LocalEntry entry);
    QCoro::Task<void> promptPermissions(LocalEntry entry);
    QCoro::Task<void> promptRename(LocalEntry entry);
    QCoro::Task<void> promptMove(LocalEntry entry);
    QCoro::Task<void> promptNewFolder();
    // "Compare with…" for a folder of this pane.
    void compareWith(const QString &folder);
    // The bar's Parent folder: lists the parent, with the keyboard cursor on
    // the folder left behind.
    QCoro::Task<void> goToParent();
    // The bar's Refresh: lists the current folder again.
    void refreshFolder();

    // Sorting by a column (the header's click: the same column again
    // reverses it), the filter row and hidden names. Sorting is stored in
    // the settings file under "local_pane_sort", hidden names under
    // "show_hidden_files"; both are read when the pane is made.
    void sortBy(int column);
    void setShowHidden(bool show);
    FilterField *filterField() const { return m_filter; }
    bool viewSettingsLoaded() const { return m_settingsLoaded; }

Q_SIGNALS:
    // Every listing's end (adopted, failed or dropped), for whoever waits on it.
    void listingFinished(const QString &folder);
    // The stored view settings have been read, or a change written.
    void viewSettingsRead();
    void viewSettingsStored();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void restoreOrInit();
    void follow(const ExplorerState &state);
    void render();
    void renderBar();
    void restyle();
    void updateWidth();
    void onRowClicked(int row);
    void openMenu(int row, const QPoint &globalPos);
    bool handleKey(QKeyEvent *event);
    void showOrder();
    void storeViewSettings();
    void loadViewSettings();
    QString localTabPath(const ExplorerState &state) const;
    const ExplorerState &state() const;

    AppScope m_scope;
    Lister m_lister;
    LocalFileListModel *m_model;
    QString m_currentFolder = QStringLiteral("/");
    bool m_loading = false;
    std::optional<QString> m_error;
    quint64 m_generation = 0;
    // The folders the pane itself moved the local tab to, oldest first: the
    // tab's changes that follow need no second listing.
    QStringList m_ownNavigations;
    QString m_lastTabPath;
    int m_lastTrigger = 0;
    ClipboardRef m_clipboard;

    QWidget *m_bar;
    QToolButton *m_up;
    QToolButton *m_refresh;
    QToolButton *m_newFolder;
    QToolButton *m_compare = nullptr;
    QToolButton *m_bookmark;
    QToolButton *m_hidden;
    FilterField *m_filter;
    QString m_anchor; // where Shift+click and Shift+arrows extend from
    bool m_settingsLoaded = false;
    bool m_viewChangedBeforeLoad = false;
    QLabel *m_computer;
    panes::ElidedLabel *m_path;
    QPushButton *m_copy;
    QPushButton *m_download;
    QWidget *m_header;
    panes::DropArea *m_dropArea;
    QStackedWidget *m_area;
    QWidget *m_errorView;
    QLabel *m_errorIcon;
    QLabel *m_errorLabel;
    QPushButton *m_retry;
    panes::PaneListView *m_view;
    QPointer<QWidget> m_window;
    bool m_wide = true;
    bool m_shownBefore = false;
    bool m_restyling = false;
};

} // namespace olv
