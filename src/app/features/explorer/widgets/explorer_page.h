#pragma once

#include "app_scope.h"
#include "core/util/sftp_link.h"

#include <QList>
#include <QWidget>

namespace olv {

class StorageService;
struct HostKeyQuestion;

// The application's one screen: toolbar, sidebar (bookmarks, saved
// connections, the server tree), the tab bar over the active tab's pane, the
// transfer panel along the bottom and the processing overlay over all of it.
//
// The page keeps only two values of its own, both stored in the settings:
// the sidebar width (140..400, 220 until the user drags the splitter; under
// "sidebar_width") and whether the sidebar is collapsed ("sidebar_collapsed").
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
    // Stores the sidebar width (the splitter does, when the user lets go of it).
    void storeSidebarWidth();
    // Flips the sidebar at once, then stores the new value.
    void toggleSidebar();
    // Opens the folder a link names: on the saved connection with the same
    // host, port and user (savedConnectionFor) it connects at once and opens
    // the link's folder; otherwise the connection dialog opens with the
    // link's server filled in, and a connection made from it opens the
    // link's folder.
    void openLink(const SftpLink &link);
    // Opens the connection dialog; what it connects opens at initialPath.
    void openConnectionDialog(const QString &host = {}, int port = 22, const QString &username = {},
                              const std::optional<QString> &initialPath = std::nullopt);
    // The bookmarks popup (it follows the explorer state while open).
    void showBookmarksPopup();

Q_SIGNALS:
    // The toolbar's Connect, "Backup Config" and "Restore Config" buttons.
    void connectRequested();
    void backupRequested();
    void restoreRequested();
    // Emitted after "sidebar_collapsed" or "sidebar_width" has been written
    // (tests wait on it).
    void sidebarStateStored();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    class Private;
    void applySidebarState();
    // Shows the oldest host-key question not yet answered as a modal
    // dialog, unless one is on screen; the answer goes to the controller.
    void askAboutHostKey(const QList<HostKeyQuestion> &questions);
    void loadSidebarState();

    AppScope m_scope;
    Private *d;
    int m_sidebarWidth = kDefaultSidebarWidth;
    bool m_collapsed = false;
    bool m_loaded = false;
    bool m_toggledBeforeLoad = false;
    bool m_widthChanged = false;
};

} // namespace olv
