#pragma once

#include "app_scope.h"
#include "core/models/tab_model.h"
#include "features/explorer/bloc/explorer_event.h"
#include "features/explorer/bloc/explorer_state.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QWidget>

class QHBoxLayout;
class QScrollArea;
class QToolButton;

namespace olv {

// The strip of tabs above the file pane: one chip per open tab, the active
// one marked, a close button where a tab may be closed, and a button that
// opens one more tab on the first connected server. Files dragged over a
// chip open its tab after a short hover (so they can be dropped into its
// pane), and files dropped on a chip go into that tab's folder.
class ExplorerTabBar : public QWidget {
    Q_OBJECT
public:
    explicit ExplorerTabBar(const AppScope &scope, QWidget *parent = nullptr);
    ~ExplorerTabBar() override;

    // The label of a tab's chip; the local tab's chip draws the "computer"
    // icon before it.
    static QString tabLabel(const TabModel &tab);

    // Draws a state (the subscription calls it with every new state).
    void applyState(const ExplorerState &state);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class TabChip;

    void addTab();
    void dropOnTab(const QString &tabId, const DragPayload &payload);
    void updateChipWidths();

    AppScope m_scope;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_row = nullptr;
    QHBoxLayout *m_rowLayout = nullptr;
    QToolButton *m_addButton = nullptr;
    QHash<QString, TabChip *> m_chips;
    QList<TabModel> m_tabs;
    std::optional<QString> m_activeTabId;
    bool m_hasConnections = false;
    QSet<QString> m_lostServers; // servers whose session was lost
    bool m_drawn = false;
};

} // namespace olv
