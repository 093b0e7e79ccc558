#pragma once

#include "app_scope.h"

#include <QWidget>

namespace olv {

class StorageService;

// The application's one screen: toolbar, sidebar (bookmarks, saved
// connections, the server tree), the tab bar over the active tab's pane, the
// transfer panel along the bottom and the processing overlay over all of it.
//
// The page keeps three values of its own: the sidebar width (140..400, 220
// at every start), whether the sidebar is collapsed (stored under
// "sidebar_collapsed") and the height of the expanded transfer panel, which
// the user drags at its top edge (stored under "transfer_panel_height").
class ExplorerPage : public QWidget {
    Q_OBJECT
public:
    explicit ExplorerPage(const AppScope &scope, QWidget *parent = nullptr);
    ~ExplorerPage() override;

    static constexpr int kDefaultSidebarWidth = 220;
    static constexpr int kMinSidebarWidth = 140;
    static constexpr int kMaxSidebarWidth = 400;

    int sidebarWidth() const { return m_sidebarWidth; }
    bool isSidebarCollapsed() const { return m_collapsed; }
    // Whether the stored "sidebar_collapsed" has been read.
    bool isSidebarStateLoaded() const { return m_loaded; }
    // Adds a distance to the sidebar width, clamped to 140..400.
    void resizeSidebarBy(int delta);
    // Flips the sidebar at once, then stores the new value.
    void toggleSidebar();
    // The bookmarks popup (it follows the explorer state while open).
    void showBookmarksPopup();
    // Makes the expanded transfer panel taller by delta (shorter when
    // negative), within what the page leaves it; store: write it to the
    // settings file (at the end of a drag).
    void resizeTransferPanelBy(int delta, bool store = false);
    int transferPanelHeight() const;

Q_SIGNALS:
    // The toolbar's Connect, "Backup Config" and "Restore Config" buttons.
    void connectRequested();
    void backupRequested();
    void restoreRequested();
    // Emitted after "sidebar_collapsed" has been written (tests wait on it).
    void sidebarStateStored();
    // Emitted after "transfer_panel_height" has been written.
    void transferPanelHeightStored();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    class Private;
    void applySidebarState();
    void loadSidebarState();

    AppScope m_scope;
    Private *d;
    int m_sidebarWidth = kDefaultSidebarWidth;
    bool m_collapsed = false;
    bool m_loaded = false;
    bool m_toggledBeforeLoad = false;
};

} // namespace olv
