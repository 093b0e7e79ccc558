/*
 * Stacks the bookmarks row, the saved connections, the SSH config hosts and the directory tree in
 * one column. Sidebar::showState() passes each explorer state to the saved list, whose model works
 * out which rows changed and whose delegate paints them, asking the view for the hover progress.
 * Clicks, keys and the menu send events to the explorer bloc and do not touch the model; the rows
 * change when a new state arrives. One timer in the view drives both the hover fade and the ring
 * of a connecting row.
 */
#include "features/explorer/widgets/sidebar.h"

#include "features/explorer/widgets/explorer_page.h"
#include "features/explorer/widgets/page_controls.h"
#include "core/async/detached_task.h"
#include "core/services/storage_service.h"
#include "features/common/widgets/about_dialog.h"
#include "features/common/widgets/backup_restore_dialog.h"
#include "features/connection/connection_dialog.h"
#include "features/explorer/bloc/explorer_bloc.h"
#include "features/explorer/widgets/file_list_widget.h"
#include "features/explorer/widgets/local_file_list_widget.h"
#include "features/explorer/widgets/ssh_config_hosts_widget.h"
#include "features/explorer/widgets/pane_parts.h"
#include "features/transfer/transfer_bloc.h"
#include "features/explorer/widgets/tab_bar_widget.h"
#include "features/explorer/widgets/tree_widget.h"
#include "features/transfer/widgets/transfer_manager_widget.h"
#include "ui/app_colors.h"
#include "ui/color_scheme.h"
#include "ui/icons.h"
#include "ui/look.h"
#include "ui/snack_bar.h"
#include "ui/spinner.h"
#include <QAbstractListModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

namespace olv {

using ui::AppColors;
using page::iconButton;
using page::named;
using page::sectionLabel;

namespace sidebar_parts {

// The "BOOKMARKS" row: a click anywhere on it opens the bookmarks popup.
class BookmarkSection : public QAbstractButton {
    // The class has no Q_OBJECT, so this gives tr() its own translation context.
    Q_DECLARE_TR_FUNCTIONS(BookmarkSection)
public:
    explicit BookmarkSection(QWidget *parent) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("bookmarksSection"));
        setAccessibleName(tr("Bookmarks"));
        setToolTip(tr("Bookmarks"));
        setText(tr("BOOKMARKS"));
        setFixedHeight(32);
        setCursor(Qt::PointingHandCursor);
        // Has the row repainted when the pointer enters or leaves, which the underMouse() test in
        // paintEvent() relies on.
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::TabFocus);
        QFont f = font();
        f.setPixelSize(10);
        f.setBold(true);
        f.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
        setFont(f);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        if (underMouse()) p.fillRect(rect(), AppColors::hover(this));
        const QColor muted = AppColors::textMuted(this);
        p.setPen(muted);
        p.setFont(font());
        // The 36 pixels on the right keep the text off the icon: 14 margin, 16 icon and 6 gap.
        const QRect textRect = rect().adjusted(14, 0, -36, 0);
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text());
        const int icon = 16;
        p.drawPixmap(width() - 14 - icon, (height() - icon) / 2,
                     ui::materialPixmap(QStringLiteral("bookmarks"), muted, icon, devicePixelRatioF()));
    }
};

// Saved connections: one row per connection, painted by a delegate.
class SavedConnectionsModel : public QAbstractListModel {
public:
    enum Roles { IdRole = Qt::UserRole + 1, ConnectingRole };

    explicit SavedConnectionsModel(QObject *parent) : QAbstractListModel(parent) {}

    // Sends the smallest notice that fits. A changed set or order of ids resets the model, which
    // also drops the view's current row; changed fields under the same ids only send dataChanged,
    // so the keyboard cursor stays. With equal lists, only a change of the connecting server is
    // left to report.
    void show(const QList<ServerConnection> &list, const std::optional<QString> &connecting)
    {
        // An edited display name counts as a change.
        const bool same = list.size() == m_list.size()
                          && std::equal(list.cbegin(), list.cend(), m_list.cbegin(),
                                        [](const ServerConnection &a, const ServerConnection &b) {
                                            return a.sameFieldsAs(b);
                                        });
        if (!same) {
            // The sizes are compared first, because sameIds() reads m_list at every row of the new
            // list.
            if (list.size() == m_list.size() && sameIds(list)) {
                m_list = list;
                m_connecting = connecting;
                if (!m_list.isEmpty()) Q_EMIT dataChanged(index(0), index(int(m_list.size()) - 1));
                return;
            }
            beginResetModel();
            m_list = list;
            m_connecting = connecting;
            endResetModel();
            return;
        }
        if (connecting != m_connecting) {
            // Both the row that stops connecting and the one that starts are repainted: going from
            // "a" to "b" touches two rows, going from none to "b" one.
            const auto old = m_connecting;
            m_connecting = connecting;
            for (int i = 0; i < m_list.size(); ++i) {
                const QString &id = m_list[i].id;
                if ((old && *old == id) || (connecting && *connecting == id)) Q_EMIT dataChanged(index(i), index(i));
            }
        }
    }

    // Null for a row out of range, such as the -1 of a click on empty space. The pointer goes into
    // m_list and holds only until show() replaces the list, so copy what is needed later.
    const ServerConnection *at(int row) const
    {
        return row >= 0 && row < m_list.size() ? &m_list[row] : nullptr;
    }
    // A connecting server that is not in this list does not count; the view's timer would
    // otherwise keep running with no ring to turn.
    bool anyConnecting() const
    {
        if (!m_connecting) return false;
        for (const auto &c : m_list)
            if (c.id == *m_connecting) return true;
        return false;
    }

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_list.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        const ServerConnection *c = at(index.row());
        if (!c) return {};
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole: return c->label();
        case Qt::ToolTipRole: return c->label() == c->displayName ? c->displayName
                                                                  : QStringLiteral("%1 (%2)").arg(c->label(), c->displayName);
        case IdRole: return c->id;
        case ConnectingRole: return m_connecting && *m_connecting == c->id;
        default: return {};
        }
    }

private:
    // Needs lists of equal length. Order matters: two swapped rows count as different and lead to
    // a reset.
    bool sameIds(const QList<ServerConnection> &list) const
    {
        for (int i = 0; i < list.size(); ++i)
            if (list[i].id != m_list[i].id) return false;
        return true;
    }
    QList<ServerConnection> m_list;
    std::optional<QString> m_connecting;
};

// The delegate keeps a pointer to the view and the view creates the delegate, so the delegate's
// constructor and paint() are defined below the view.
class SavedConnectionsView;

// The saved connection's menu: an item with a "labelColor" draws its label
// in that colour ("Remove from list" in error red).
class SavedConnectionMenu : public QMenu {
public:
    using QMenu::QMenu;

protected:
    void initStyleOption(QStyleOptionMenuItem *option, const QAction *action) const override
    {
        QMenu::initStyleOption(option, action);
        const QVariant c = action->property("labelColor");
        if (!c.isValid()) return;
        const QColor color = c.value<QColor>();
        // Styles differ in the palette role they draw a label with, and a highlighted item may use
        // another, so all four get the colour.
        for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText, QPalette::HighlightedText})
            option->palette.setColor(role, color);
    }
};

class SavedConnectionDelegate : public QStyledItemDelegate {
public:
    SavedConnectionDelegate(SavedConnectionsView *view);
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The view's sizeHint() and minimumSizeHint() count on the same 30 pixels per row; change them
    // together.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {100, 30}; }

private:
    SavedConnectionsView *m_view;
};

// The list of saved connections: hover with a 100 ms fade, a click
// connects, a right click or a long press opens the item's menu.
class SavedConnectionsView : public QListView {
    Q_DECLARE_TR_FUNCTIONS(SavedConnectionsView)
public:
    SavedConnectionsView(const AppScope &scope, QWidget *parent)
        : QListView(parent), m_bloc(scope.explorer), m_scope(scope)
    {
        setObjectName(QStringLiteral("savedConnectionsList"));
        setAccessibleName(tr("Saved connections"));
        m_model = new SavedConnectionsModel(this);
        setModel(m_model);
        setItemDelegate(new SavedConnectionDelegate(this));
        // Move events must arrive with no button held, as mouseMoveEvent() finds the hovered row
        // from them.
        setMouseTracking(true);
        setAttribute(Qt::WA_Hover);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSelectionMode(QAbstractItemView::NoSelection);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setUniformItemSizes(true);
        setFocusPolicy(Qt::TabFocus);
        setContextMenuPolicy(Qt::CustomContextMenu);
        // For a scroll area the position is in viewport coordinates, as indexAt() expects. A right
        // click below the rows gives row -1, for which openMenu() does nothing.
        connect(this, &QWidget::customContextMenuRequested, this,
                [this](const QPoint &pos) { openMenu(indexAt(pos).row(), viewport()->mapToGlobal(pos)); });
        m_longPress.setSingleShot(true);
        m_longPress.setInterval(500);
        connect(&m_longPress, &QTimer::timeout, this, [this] {
            const QRect r = visualRect(m_model->index(m_pressRow));
            // Tells mouseReleaseEvent() that this press has already opened the menu and must not
            // connect as well.
            m_longPressed = true;
            openMenu(m_pressRow, viewport()->mapToGlobal(r.center()));
        });
        m_animation.setInterval(16);
        connect(&m_animation, &QTimer::timeout, this, [this] { stepAnimation(); });
    }

    SavedConnectionsModel *connectionsModel() const { return m_model; }

    void showState(const ExplorerState &s)
    {
        m_model->show(s.savedConnections, s.connectingServerId);
        // Only starts the timer, for the ring; stepAnimation() stops it once no row is connecting
        // and the fades are done.
        if (m_model->anyConnecting() && !m_animation.isActive()) m_animation.start();
        updateGeometry();
    }

    // Hover progress of a row, 0..1.
    qreal hoverOf(int row) const { return m_hover.value(row, 0.0); }

    // The limit is a height in pixels, not a number of rows.
    void setMaximumRows(int maxHeight)
    {
        m_maxHeight = maxHeight;
        updateGeometry();
    }
    QSize sizeHint() const override
    {
        const int rows = m_model->rowCount();
        // With a limit of 300, 5 rows ask for 150 pixels, while 12 rows would need 360, get 300
        // and scroll.
        return {100, qMin(rows * 30, m_maxHeight)};
    }
    // The layout may squeeze the list down to two rows, or to one when there is only one.
    QSize minimumSizeHint() const override { return {60, qMin(m_model->rowCount(), 2) * 30}; }

    // The menu of the item, opened at a global position.
    void openMenu(int row, const QPoint &globalPos)
    {
        const ServerConnection *c = m_model->at(row);
        if (!c) return;
        auto *menu = new SavedConnectionMenu(this);
        menu->setObjectName(QStringLiteral("savedConnectionMenu"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        QAction *edit = menu->addAction(ui::materialIcon(QStringLiteral("edit"), AppColors::textDim(this), 18),
                                        tr("Edit…"));
        edit->setObjectName(QStringLiteral("editSavedConnectionAction"));
        QAction *remove = menu->addAction(ui::materialIcon(QStringLiteral("delete"), AppColors::errorRed(), 18),
                                          tr("Remove from list"));
        remove->setObjectName(QStringLiteral("removeSavedConnectionAction"));
        remove->setProperty("labelColor", AppColors::errorRed());
        // The menu's actions run after this method has returned, when a new state may have
        // replaced the model's list, so they work on copies and not on c.
        const QString id = c->id;
        QPointer<ExplorerBloc> bloc = m_bloc;
        const ServerConnection record = *c;
        connect(edit, &QAction::triggered, this, [this, record] { editConnection(record); });
        connect(remove, &QAction::triggered, this, [bloc, id] {
            if (bloc) bloc->add(RemoveSavedConnectionEvent(id));
        });
        // popup() returns at once; the menu deletes itself when it closes.
        menu->popup(globalPos);
    }

    // "Edit connection" for a saved record; Save replaces it under its id.
    void editConnection(const ServerConnection &record)
    {
        if (!m_bloc) return;
        // The lambda captures nothing and takes everything as parameters: those are copied into
        // the coroutine's frame, while captures would be gone with the lambda at the end of this
        // statement, long before the dialog closes.
        [](QPointer<SavedConnectionsView> view, AppScope scope, ServerConnection record,
           QList<ServerConnection> saved) -> DetachedTask {
            const std::optional<ServerConnection> edited =
                co_await ConnectionDialog::edit(view ? view->window() : nullptr, scope, record, saved);
            // The view may have been destroyed while the dialog was open; an empty result means
            // there is nothing to save.
            if (!view || !edited || !scope.explorer) co_return;
            scope.explorer->add(UpdateSavedConnectionEvent(*edited));
        }(QPointer<SavedConnectionsView>(this), m_scope, record, m_bloc->state().savedConnections);
    }

protected:
    void mousePressEvent(QMouseEvent *e) override
    {
        // Cleared at each press, so that an earlier long press cannot swallow this click.
        m_longPressed = false;
        if (e->button() == Qt::LeftButton) {
            m_pressRow = indexAt(e->position().toPoint()).row();
            m_pressPos = e->position().toPoint();
            if (m_pressRow >= 0) m_longPress.start();
        }
        // The base class is not called, so a press does not move the keyboard cursor.
        e->accept();
    }
    void mouseMoveEvent(QMouseEvent *e) override
    {
        // Moving more than 8 pixels, across and down added together, ends the long press: 5 right
        // and 4 down is enough. The click itself still counts if the button is released on the
        // same row.
        if (m_longPress.isActive() && (e->position().toPoint() - m_pressPos).manhattanLength() > 8) m_longPress.stop();
        setHovered(indexAt(e->position().toPoint()).row());
        QListView::mouseMoveEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        const bool wasLongPress = m_longPressed;
        m_longPress.stop();
        m_longPressed = false;
        if (e->button() != Qt::LeftButton || wasLongPress) return;
        const int row = indexAt(e->position().toPoint()).row();
        // Pressing on one row and releasing on another, or on empty space, does nothing.
        if (row < 0 || row != m_pressRow) return;
        const ServerConnection *c = m_model->at(row);
        if (!c || !m_bloc) return;
        // A server being connected ignores clicks until the attempt ends.
        if (m_bloc->state().connectingServerId == c->id) return;
        m_bloc->add(ConnectServerEvent(*c));
    }
    // Keeps the base class from handling the second press. The release after it still reaches
    // mouseReleaseEvent(), where the test for the connecting server applies.
    void mouseDoubleClickEvent(QMouseEvent *e) override { e->accept(); }
    void leaveEvent(QEvent *e) override
    {
        // No row is hovered now, so those still lit fade out.
        setHovered(-1);
        QListView::leaveEvent(e);
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        const int row = currentIndex().row();
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) && row >= 0) {
            // Starts a connection under the same condition as a click. The key is used up even
            // when nothing starts.
            if (const ServerConnection *c = m_model->at(row); c && m_bloc && m_bloc->state().connectingServerId != c->id)
                m_bloc->add(ConnectServerEvent(*c));
            return;
        }
        if (e->key() == Qt::Key_Menu && row >= 0) {
            openMenu(row, viewport()->mapToGlobal(visualRect(currentIndex()).center()));
            return;
        }
        QListView::keyPressEvent(e);
    }

private:
    void setHovered(int row)
    {
        if (row == m_hovered) return;
        m_hovered = row;
        // A new row starts at 0, while one that is still fading out turns round from its present
        // value. The row left behind keeps its entry until it has faded.
        if (row >= 0 && !m_hover.contains(row)) m_hover.insert(row, 0.0);
        // Without this, the first step would count the time since the last animation and jump
        // straight to the end.
        m_clock.restart();
        if (!m_animation.isActive()) m_animation.start();
    }
    void stepAnimation()
    {
        // Steps follow the time passed, not the number of ticks: 16 ms adds 0.16, so a fade takes
        // about seven ticks, and a late tick makes a bigger step.
        const qreal step = qMax<qint64>(1, m_clock.restart()) / 100.0; // the whole change takes 100 ms
        for (auto it = m_hover.begin(); it != m_hover.end();) {
            const qreal target = it.key() == m_hovered ? 1.0 : 0.0;
            qreal v = it.value();
            v = target > v ? qMin(target, v + step) : qMax(target, v - step);
            // Rows that have faded out leave the map; hoverOf() gives 0 for them. erase() returns
            // the next entry, so the iterator moves on only in the other branch.
            if (v <= 0.0 && target == 0.0) it = m_hover.erase(it);
            else {
                it.value() = v;
                ++it;
            }
        }
        // Repaints all visible rows, which also turns the ring of a connecting row.
        viewport()->update();
        bool settled = true;
        for (auto it = m_hover.cbegin(); it != m_hover.cend(); ++it)
            if (it.value() != (it.key() == m_hovered ? 1.0 : 0.0)) settled = false;
        // Exact comparison works above because qMin and qMax end each fade precisely on its
        // target. The timer stays on while a ring must turn.
        if (settled && !m_model->anyConnecting()) m_animation.stop();
    }

    ExplorerBloc *m_bloc;
    AppScope m_scope;
    SavedConnectionsModel *m_model;
    QTimer m_longPress;
    QTimer m_animation;
    QElapsedTimer m_clock;
    // Hover progress by row number; a row without an entry is at 0.
    QHash<int, qreal> m_hover;
    int m_hovered = -1;
    int m_pressRow = -1;
    QPoint m_pressPos;
    bool m_longPressed = false;
    // Used until the sidebar's first resize sets a limit.
    int m_maxHeight = 300;
};

SavedConnectionDelegate::SavedConnectionDelegate(SavedConnectionsView *view) : QStyledItemDelegate(view), m_view(view) {}

void SavedConnectionDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QWidget *w = m_view;
    const qreal hover = m_view->hoverOf(index.row());
    const QRect r = option.rect;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (hover > 0) {
        QColor h = AppColors::hover(w);
        // Scales the hover colour's own alpha, so at half progress the row has half its usual
        // tint.
        h.setAlphaF(h.alphaF() * hover);
        p->fillRect(r, h);
    }
    if (option.state & QStyle::State_HasFocus && m_view->hasFocus()) {
        p->setPen(QPen(AppColors::withAlpha(AppColors::accentViolet(), 140), 1));
        p->setBrush(Qt::NoBrush);
        // The half pixel inset puts the one pixel line exactly on whole pixels; with antialiasing
        // it would otherwise blur over two.
        p->drawRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5));
    }
    const int iconSize = 16;
    const QRect iconRect(r.left() + 14, r.top() + (r.height() - iconSize) / 2, iconSize, iconSize);
    if (index.data(SavedConnectionsModel::ConnectingRole).toBool()) {
        // The angle is read at paint time; the view's timer only has to cause the repaints.
        ui::Spinner::paintRing(p, QRectF(iconRect).adjusted(1, 1, -1, -1), AppColors::accentViolet(),
                               ui::Spinner::currentAngle(), 1.8);
    } else {
        // The icon blends from muted to accent violet as the hover grows.
        const QColor from = AppColors::textMuted(w);
        const QColor to = AppColors::accentViolet();
        QColor c = from;
        // Each channel moves in a straight line: from 0.2 to 0.6, a hover of 0.5 gives 0.4.
        if (hover > 0)
            c = QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * hover,
                                 from.greenF() + (to.greenF() - from.greenF()) * hover,
                                 from.blueF() + (to.blueF() - from.blueF()) * hover,
                                 from.alphaF() + (to.alphaF() - from.alphaF()) * hover);
        p->drawPixmap(iconRect.topLeft(), ui::materialPixmap(QStringLiteral("dns"), c, iconSize, p->device()->devicePixelRatioF()));
    }
    QFont f = option.font;
    f.setPixelSize(13);
    f.setWeight(hover > 0.5 ? QFont::Medium : QFont::Normal);
    p->setFont(f);
    p->setPen(AppColors::textDim(w));
    // The text starts 40 pixels from the left: 14 margin, 16 icon and 10 gap.
    const QRect textRect = r.adjusted(14 + iconSize + 10, 0, -10, 0);
    // Measured with f, after its weight is set, because the medium weight of a hovered row can
    // need more room.
    const QString text = QFontMetrics(f).elidedText(index.data().toString(), Qt::ElideRight, textRect.width());
    p->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text);
    p->restore();
}

} // namespace sidebar_parts

using namespace sidebar_parts;

Sidebar::Sidebar(const AppScope &scope, ExplorerPage *page) : QWidget(page)
{
    setObjectName(QStringLiteral("sidebar"));
    auto *column = new QVBoxLayout(this);
    // The free pixel on the right leaves room for the divider that paintEvent() draws there.
    column->setContentsMargins(0, 4, 1, 0);
    column->setSpacing(0);

    auto *bookmarks = new BookmarkSection(this);
    QObject::connect(bookmarks, &QAbstractButton::clicked, page, &ExplorerPage::showBookmarksPopup);
    column->addWidget(bookmarks);

    m_savedLabel = sectionLabel(tr("SAVED"), QStringLiteral("savedLabel"), this);
    m_savedLabel->setContentsMargins(14, 10, 14, 6);
    column->addWidget(m_savedLabel);
    m_saved = new SavedConnectionsView(scope, this);
    column->addWidget(m_saved);

    m_configHosts = new SshConfigHostsWidget(scope, this);
    column->addWidget(m_configHosts);

    auto *serversRow = new QWidget(this);
    serversRow->setObjectName(QStringLiteral("serversRow"));
    auto *serversLayout = new QHBoxLayout(serversRow);
    serversLayout->setContentsMargins(14, 12, 14, 8);
    serversLayout->addWidget(sectionLabel(tr("SERVERS"), QStringLiteral("serversLabel"), serversRow));
    // Lets eventFilter() draw the line under this row without a widget class of its own.
    serversRow->installEventFilter(this);
    m_serversRow = serversRow;
    column->addWidget(serversRow);

    QWidget *directoryTree = new DirectoryTreeWidget(scope, this);
    // The only child with a stretch, so the tree takes the height the others leave.
    column->addWidget(directoryTree, 1);

    // Heading and list stay hidden until showState() brings at least one saved connection.
    m_savedLabel->hide();
    m_saved->hide();
}

void Sidebar::showState(const ExplorerState &s)
{
    const bool any = !s.savedConnections.isEmpty();
    m_savedLabel->setVisible(any);
    m_saved->setVisible(any);
    m_saved->showState(s);
}

void Sidebar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), AppColors::sidebar(this));
    p.fillRect(QRectF(width() - 1.2, 0, 1.2, height()), AppColors::divider(this));
}

void Sidebar::resizeEvent(QResizeEvent *e)
{
    // The saved list takes at most about 40% of the height; the tree the rest.
    m_saved->setMaximumRows(qMax(60, height() * 2 / 5));
    // Both limits follow the height but stay at 60 or more: a sidebar 800 high gives the saved
    // list 320 and the hosts 200, one 100 high gives each 60.
    m_configHosts->setMaximumListHeight(qMax(60, height() / 4));
    QWidget::resizeEvent(e);
}

bool Sidebar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_serversRow && event->type() == QEvent::Paint) {
        QPainter p(m_serversRow);
        // Draws the divider along the bottom of the row. The event is passed on afterwards, so the
        // row's normal painting still takes place.
        p.fillRect(QRect(0, m_serversRow->height() - 1, m_serversRow->width(), 1), AppColors::divider(this));
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace olv
