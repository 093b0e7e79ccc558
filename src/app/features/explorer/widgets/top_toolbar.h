#pragma once

#include "app_scope.h"
#include "features/explorer/bloc/explorer_state.h"

#include <QCoreApplication>
#include <QList>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace olv::ui {
class Spinner;
}

namespace olv {

class ExplorerPage;
struct TransferState;

// The bar along the top of the page: the sidebar switch, the logo and title,
// a chip per connected server, the error and transfer badges, the theme,
// backup, restore and About buttons, and Connect.
class TopToolbar : public QWidget {
    Q_DECLARE_TR_FUNCTIONS(TopToolbar)
public:
    TopToolbar(const AppScope &scope, ExplorerPage *page);

    // Follows the window's width: the title from 450, the transfer count
    // above 500, the error badge above 600.
    void setWindowWidth(int width);
    void setSidebarCollapsed(bool collapsed);
    void showExplorerState(const ExplorerState &s);
    void showTransferState(const TransferState &s);

protected:
    void paintEvent(QPaintEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refreshLook();
    void refreshThemeIcon();
    void rebuildChips();
    void showLostChips();
    void updateVisibility();
    AppScope m_scope;
    QToolButton *m_sidebarButton;
    QLabel *m_logo;
    QLabel *m_title;
    QScrollArea *m_chipsArea;
    QHBoxLayout *m_chipsRow;
    QWidget *m_errorBadge;
    QLabel *m_errorIcon;
    QLabel *m_errorText;
    QWidget *m_transferBadge;
    ui::Spinner *m_transferSpinner;
    QLabel *m_transferText;
    QToolButton *m_themeButton;
    QToolButton *m_backupButton;
    QToolButton *m_restoreButton;
    QToolButton *m_aboutButton;
    QPushButton *m_connectButton;
    int m_windowWidth = 1280;
    bool m_collapsed = false;
    QList<ServerConnection> m_connections;
    ExplorerState::LostConnections m_lost;
    std::optional<QString> m_error;
    AppThemeMode m_themeMode = AppThemeMode::dark;
    bool m_themeShown = false;
    int m_running = 0;
};

} // namespace olv
