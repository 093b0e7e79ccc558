#pragma once

#include "app_scope.h"

#include <QWidget>

namespace olv {

// The application's one screen: toolbar, sidebar (bookmarks, saved
// connections, the server tree), the tab bar over the active tab's pane, the
// transfer panel along the bottom and the processing overlay.
class ExplorerPage : public QWidget {
    Q_OBJECT
public:
    explicit ExplorerPage(const AppScope &scope, QWidget *parent = nullptr);

private:
    AppScope m_scope;
};

} // namespace olv
