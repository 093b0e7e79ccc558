#pragma once

#include "app_scope.h"
#include "features/explorer/bloc/explorer_state.h"

#include <QCoreApplication>
#include <QWidget>

class QLabel;

namespace olv {

class ExplorerPage;
class SshConfigHostsWidget;

namespace sidebar_parts {
class SavedConnectionsView;
}

// The column on the left of the page: the bookmarks row, the saved
// connections, the hosts of the OpenSSH config and the server tree.
class Sidebar : public QWidget {
    Q_DECLARE_TR_FUNCTIONS(Sidebar)
public:
    Sidebar(const AppScope &scope, ExplorerPage *page);
    void showState(const ExplorerState &s);

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLabel *m_savedLabel;
    sidebar_parts::SavedConnectionsView *m_saved;
    SshConfigHostsWidget *m_configHosts;
    QWidget *m_serversRow;
};

} // namespace olv
