/*
 * Shows the connected servers and their folders as a tree and turns clicks, keys and menu choices
 * into explorer events. State flows one way: applyState() hands it to the model and picks the
 * empty page or the tree, while the input handlers send events instead of touching the model, so a
 * change shows once a new state comes back. The view sorts input into toggle(), tap() and
 * contextMenuAt(), and the delegate paints the rows. Both take the arrow's place from
 * chevronRect(), which keeps the painted arrow and its click area together.
 */
#include "features/explorer/widgets/tree_widget.h"

#include "features/explorer/bloc/explorer_bloc.h"
#include "features/explorer/models/directory_tree_model.h"
#include "features/transfer/transfer_bloc.h"
#include "ui/app_colors.h"
#include "ui/icons.h"
#include "ui/look.h"

#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStackedWidget>
#include <QStyleOptionMenuItem>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace olv {

using ui::AppColors;

namespace {

// Row geometry in pixels, shared by painting and hit testing. The view's own indentation is set to
// 0, so these values alone decide where a row's parts lie.
constexpr int kRowHeight = 28;
constexpr int kIndentStep = 14;
constexpr int kIndentBase = 8;
constexpr int kChevron = 18;
constexpr int kIcon = 18;
constexpr int kLongPressMs = 500;

// Depth 0 starts at 8, depth 1 at 22 and depth 2 at 36.
int rowIndent(int depth) { return depth * kIndentStep + kIndentBase; }

// The arrow's square within a row, centred vertically: a row 28 high leaves (28 - 18) / 2 = 5
// above it. The delegate paints into it and the view tests clicks against it, so both must pass
// the same depth.
QRect chevronRect(const QRect &row, int depth)
{
    return QRect(row.left() + rowIndent(depth), row.top() + (row.height() - kChevron) / 2, kChevron, kChevron);
}

// Per-row animations that the delegate reads while painting: the chevron's
// quarter turn and the hover fade. Keeps the viewport repainting while any
// of them runs.
class RowAnimations {
public:
    // The viewport is both the widget that gets repainted and the context of the timer's
    // connection, so it has to outlive the use of this object.
    explicit RowAnimations(QWidget *viewport) : m_viewport(viewport)
    {
        m_tick.setInterval(16);
        // A paint that finds an unfinished animation sets m_running again. Each tick clears the
        // flag and asks for a repaint, so a tick that finds it still clear knows that nothing
        // moves any more and stops the timer, after one last repaint.
        QObject::connect(&m_tick, &QTimer::timeout, viewport, [this]() {
            if (!m_running) m_tick.stop();
            m_running = false;
            m_viewport->update();
        });
    }

    // 0..1 towards the target state. A chevron seen for the first time
    // starts where it belongs; a hover fades in.
    qreal chevron(const QString &key, bool expanded) { return step(m_chevrons, key, expanded, 150, false, true); }
    // An entry is made when the pointer first reaches a row and dropped once the fade-out is over,
    // so the table holds only rows that are hovered or still fading.
    qreal hover(const QString &key, bool hovered) { return step(m_hovers, key, hovered, 120, true, false); }

private:
    // One animation running from a start value to 0 or 1. A clock that was never started means the
    // row rests at its target.
    struct Entry {
        qreal from = 0;
        bool target = false;
        QElapsedTimer clock;
        int duration = 0;
    };

    // Moves one entry on and returns its value for this paint. It is called while painting, so an
    // animation only advances and keeps the timer going as long as its row is being painted. With
    // animateFirst an unknown key starts from 0, otherwise it takes its target at once; with keep
    // a finished entry stays in the table.
    qreal step(QHash<QString, Entry> &entries, const QString &key, bool target, int duration, bool animateFirst,
               bool keep)
    {
        auto it = entries.find(key);
        if (it == entries.end()) {
            if (!animateFirst) {
                if (keep) {
                    // Remembers the resting state with the clock unset. Without this entry the
                    // next change would again look like a first sight and the chevron would jump
                    // instead of turning.
                    Entry e;
                    e.from = target ? 1 : 0;
                    e.target = target;
                    e.duration = duration;
                    entries.insert(key, e);
                }
                return target ? 1 : 0;
            }
            // Rows that were not hovered need no entry; this is the usual case for a row away from
            // the pointer.
            if (!target) return 0;
            Entry e;
            e.from = 0;
            e.target = true;
            e.duration = duration;
            e.clock.start();
            it = entries.insert(key, e);
        }
        Entry &e = *it;
        // The value right now, eased so that it starts fast and slows down: halfway through the
        // time, t = 0.5 gives 1 - 0.5 × 0.5 = 0.75. The entry is captured by reference, so the
        // result follows later changes to its target and clock.
        const auto current = [&e]() {
            const qreal to = e.target ? 1 : 0;
            if (!e.clock.isValid()) return to;
            const qreal t = std::clamp(qreal(e.clock.elapsed()) / e.duration, 0.0, 1.0);
            const qreal eased = 1 - (1 - t) * (1 - t);
            return e.from + (to - e.from) * eased;
        };
        // A change of direction starts from the value reached so far, so nothing jumps: a chevron
        // closed again after 75 of 150 ms turns back from 0.75. The value must be read before the
        // target and the clock are changed, as it is computed from both.
        if (e.target != target) {
            e.from = current();
            e.target = target;
            e.clock.start();
        }
        const qreal v = current();
        const bool done = !e.clock.isValid() || e.clock.elapsed() >= e.duration;
        if (!done) {
            m_running = true;
            if (!m_tick.isActive()) m_tick.start();
        } else if (!keep && !e.target) {
            // A row that has faded out goes back to having no entry. This ends the life of both
            // the reference and the iterator, which is why the value was taken before.
            entries.erase(it);
        }
        return v;
    }

    QWidget *m_viewport;
    QTimer m_tick;
    // Set by a paint that met an unfinished animation, cleared by each tick.
    bool m_running = false;
    // Two tables, because the same node key can have a chevron and a hover animation at once.
    QHash<QString, Entry> m_chevrons;
    QHash<QString, Entry> m_hovers;
};

// "No connections" under a server icon, centred.
class EmptySidebar : public QWidget {
public:
    explicit EmptySidebar(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("emptySidebar"));
        auto *layout = new QVBoxLayout(this);
        layout->addStretch(1);
        m_icon = new QLabel(this);
        m_icon->setAlignment(Qt::AlignCenter);
        m_text = new QLabel(DirectoryTreeWidget::tr("No connections"), this);
        m_text->setObjectName(QStringLiteral("emptySidebarText"));
        m_text->setAlignment(Qt::AlignCenter);
        layout->addWidget(m_icon);
        layout->addSpacing(6);
        layout->addWidget(m_text);
        layout->addStretch(1);
        ui::onLookChange(this, [this] { restyle(); });
    }
    // The icon's colour is part of its pixmap, so a new look needs a new pixmap. It is rendered
    // for the device pixel ratio to stay sharp on scaled screens.
    void restyle()
    {
        m_icon->setPixmap(
            ui::materialPixmap(QStringLiteral("dns"), AppColors::textMuted(this), 32, devicePixelRatioF()));
        // A widget style sheet: a palette set on the label would be put back
        // to the previous look's when the look's style sheet repolishes it.
        ui::setTextColor(m_text, AppColors::textDim(this));
    }

private:
    QLabel *m_icon;
    QLabel *m_text;
};

// The server menu: each item draws its text in its own colour (success
// green, warning orange; muted when disabled).
class ColouredMenu : public QMenu {
public:
    using QMenu::QMenu;

protected:
    // The colour travels in the action's data; an action without a valid colour there keeps the
    // look QMenu gave it. The colour goes into several text roles and all three groups so that it
    // also holds while an item is highlighted or disabled, whichever of these roles the style
    // draws with.
    void initStyleOption(QStyleOptionMenuItem *option, const QAction *action) const override
    {
        QMenu::initStyleOption(option, action);
        const QColor c = action->data().value<QColor>();
        if (!c.isValid()) return;
        const QColor shown = action->isEnabled() ? c : AppColors::textMuted();
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText})
            for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
                option->palette.setColor(group, role, shown);
    }
};

} // namespace

// ------------------------------------------------------------- TreeRowDelegate

// Paints a row: indentation of depth × 14 + 8, the chevron (a quarter turn
// down when expanded), the icon and the label with an ellipsis, and the
// hover tint.
class DirectoryTreeWidget::TreeRowDelegate : public QStyledItemDelegate {
public:
    // The animations repaint the viewport, since that is the widget the rows are painted on.
    TreeRowDelegate(QTreeView *view) : QStyledItemDelegate(view), m_view(view), m_animations(view->viewport()) {}

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        // The fixed height backs the view's uniform row heights, which must not be claimed for
        // rows of different heights.
        return QSize(option.rect.width(), kRowHeight);
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect row = option.rect;
        // Animations are stored under the node's key and not its row number, so they stay with the
        // node when rows are inserted or removed above it.
        const QString key = index.data(DirectoryTreeModel::NodeKeyRole).toString();
        const int depth = index.data(DirectoryTreeModel::DepthRole).toInt();
        const bool isServer = index.data(DirectoryTreeModel::IsServerRole).toBool();
        const bool expanded = index.data(DirectoryTreeModel::ExpandedRole).toBool();

        // Called for each painted row, hovered or not, because a row the pointer has left still
        // needs its fade-out.
        const qreal hover = m_animations.hover(key, option.state & QStyle::State_MouseOver);
        if (hover > 0) {
            QPainterPath bg;
            bg.addRoundedRect(QRectF(row).adjusted(4, 1, -4, -1), 6, 6);
            p->fillPath(bg, AppColors::withAlpha(AppColors::textMain(), int(20 * hover)));
        }
        // The view selects nothing, so this ring is the only mark of the row the keyboard acts on.
        // It is inset by half pixels so that the one pixel line falls on whole pixels.
        if (m_view->hasFocus() && m_view->currentIndex() == index) {
            QPainterPath ring;
            ring.addRoundedRect(QRectF(row).adjusted(4.5, 1.5, -4.5, -1.5), 6, 6);
            p->setPen(QPen(AppColors::withAlpha(AppColors::accentViolet(), 160), 1));
            p->drawPath(ring);
        }

        const QRect chevron = chevronRect(row, depth);
        const qreal turn = m_animations.chevron(key, expanded);
        p->save();
        // The origin moves to the arrow's centre so that it turns on the spot, and the pixmap is
        // then drawn from -9, -9. The centre comes from QRectF because QRect rounds: for a left
        // edge of 8 and a width of 18 it would give 16 instead of 17.
        p->translate(QRectF(chevron).center());
        p->rotate(90 * turn);
        const QPixmap arrow = ui::materialPixmap(QStringLiteral("chevron_right"), AppColors::textMuted(), kChevron,
                                                 p->device()->devicePixelRatioF());
        p->drawPixmap(QPointF(-kChevron / 2.0, -kChevron / 2.0), arrow);
        // Undoes the move and the turn, or the icon and text below would be drawn with them.
        p->restore();

        // A server whose session was lost shows a broken link in error red.
        const bool lost = isServer && !index.data(DirectoryTreeModel::ConnectionLostRole).isNull();
        // The lost state comes first and hides the computer icon; only folders change their icon
        // when expanded.
        const QString iconName = lost       ? QStringLiteral("link_off")
                                 : isServer ? QStringLiteral("computer")
                                            : (expanded ? QStringLiteral("folder_open") : QStringLiteral("folder"));
        const QColor iconColor = lost ? AppColors::errorRed()
                                      : (isServer ? AppColors::accentViolet() : AppColors::folderIcon());
        // QRect::right() is the last pixel inside, so at depth 0 in a row starting at 0 the
        // chevron covers 8 to 25, the icon starts at 28 and the text at 28 + 18 + 8 = 54.
        const int iconX = chevron.right() + 3;
        p->drawPixmap(iconX, row.top() + (row.height() - kIcon) / 2,
                      ui::materialPixmap(iconName, iconColor, kIcon, p->device()->devicePixelRatioF()));

        QFont font = option.font;
        if (isServer) font.setWeight(QFont::DemiBold);
        p->setFont(font);
        p->setPen(lost ? AppColors::textMuted() : (isServer ? AppColors::textMain() : AppColors::textDim()));
        // The width leaves 8 pixels free at the right edge, and the label is shortened to this
        // same width. The metrics come from the font set above, as a bolder server name needs more
        // room.
        const QRect text(iconX + kIcon + 8, row.top(), row.right() - 8 - (iconX + kIcon + 8), row.height());
        const QString label = index.data(Qt::DisplayRole).toString();
        p->drawText(text, Qt::AlignVCenter | Qt::AlignLeft, QFontMetrics(font).elidedText(label, Qt::ElideRight, text.width()));
        p->restore();
    }

private:
    QTreeView *m_view;
    // Mutable because paint() is const, yet painting is what moves the animations on.
    mutable RowAnimations m_animations;
};

// --------------------------------------------------------------------- TreeView

// The tree's view: a click on the chevron toggles, elsewhere it taps; right
// click and long press on a server open its menu; the keyboard does the
// same with Enter, Right, Left and the menu key.
class DirectoryTreeWidget::TreeView : public QTreeView {
public:
    explicit TreeView(DirectoryTreeWidget *owner) : QTreeView(owner), m_owner(owner)
    {
        setObjectName(QStringLiteral("directoryTreeView"));
        setAccessibleName(DirectoryTreeWidget::tr("Server folders"));
        setHeaderHidden(true);
        // The view's own arrows, indentation and expanding by the user are turned off: the
        // delegate draws the first two, and whether a node is open is decided by the explorer
        // state. Expanding from code, as the constructor of the widget does, still works.
        setRootIsDecorated(false);
        setIndentation(0);
        setItemsExpandable(false);
        setExpandsOnDoubleClick(false);
        setUniformRowHeights(true);
        // Both make the row under the pointer known without a pressed button; the delegate's hover
        // tint depends on it.
        setMouseTracking(true);
        viewport()->setAttribute(Qt::WA_Hover);
        setFrameShape(QFrame::NoFrame);
        setSelectionMode(QAbstractItemView::NoSelection);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        setAutoScroll(false);
        m_longPress.setSingleShot(true);
        m_longPress.setInterval(kLongPressMs);
        // Fires when the button was held long enough without moving away. The flag makes the
        // release that follows do nothing, so a long press does not also count as a click.
        connect(&m_longPress, &QTimer::timeout, this, [this]() {
            const QModelIndex idx = m_pressed;
            if (!idx.isValid()) return;
            m_longPressed = true;
            m_owner->contextMenuAt(idx, visualRect(idx).center());
        });
    }

protected:
    // Only notes where the press began; the action waits for the release. The long press timer
    // runs just for the left button on a server, since folders have no menu.
    void mousePressEvent(QMouseEvent *e) override
    {
        QTreeView::mousePressEvent(e);
        m_longPressed = false;
        m_pressed = indexAt(e->position().toPoint());
        m_pressPos = e->position().toPoint();
        if (e->button() == Qt::LeftButton && m_pressed.isValid()
            && m_pressed.data(DirectoryTreeModel::IsServerRole).toBool())
            m_longPress.start();
    }
    void mouseMoveEvent(QMouseEvent *e) override
    {
        // A small tremble is allowed: moving 4 across and 4 down gives 8 and keeps the long press,
        // 5 and 4 gives 9 and ends it.
        if (m_longPress.isActive() && (e->position().toPoint() - m_pressPos).manhattanLength() > 8)
            m_longPress.stop();
        QTreeView::mouseMoveEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // Stopped first, so that the menu cannot open after the button is up.
        m_longPress.stop();
        QTreeView::mouseReleaseEvent(e);
        const QModelIndex idx = indexAt(e->position().toPoint());
        // The pressed row is forgotten before the checks, so no early return can leave it behind
        // for a later release.
        const QPersistentModelIndex pressed = m_pressed;
        m_pressed = QPersistentModelIndex();
        // Press and release must hit the same row; dragging from one row to another does nothing.
        if (m_longPressed || e->button() != Qt::LeftButton || !idx.isValid() || idx != pressed) return;
        const int depth = idx.data(DirectoryTreeModel::DepthRole).toInt();
        // The click area is wider than the arrow, 24 by 26 instead of 18 by 18, to make it easier
        // to hit. In a row 28 high it still leaves one pixel at the top and bottom.
        if (chevronRect(visualRect(idx), depth).adjusted(-3, -4, 3, 4).contains(e->position().toPoint()))
            m_owner->toggle(idx);
        else
            m_owner->tap(idx);
    }
    void mouseDoubleClickEvent(QMouseEvent *e) override
    {
        // A second click counts as a click, nothing more.
        mousePressEvent(e);
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        // Acts on the current row and mirrors the mouse. Right and Left are taken over only when
        // they would change the row, Right on a collapsed one and Left on an expanded one;
        // otherwise, and for other keys, QTreeView handles them.
        const QModelIndex idx = currentIndex();
        if (idx.isValid()) {
            const bool expanded = idx.data(DirectoryTreeModel::ExpandedRole).toBool();
            switch (e->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Space:
                m_owner->tap(idx);
                return;
            case Qt::Key_Right:
                if (!expanded) {
                    m_owner->toggle(idx);
                    return;
                }
                break;
            case Qt::Key_Left:
                if (expanded) {
                    m_owner->toggle(idx);
                    return;
                }
                break;
            default:
                break;
            }
        }
        QTreeView::keyPressEvent(e);
    }
    void contextMenuEvent(QContextMenuEvent *e) override
    {
        // The menu key has no useful pointer position, so it takes the current row and opens the
        // menu at that row's centre.
        QModelIndex idx = e->reason() == QContextMenuEvent::Mouse ? indexAt(e->pos()) : currentIndex();
        if (!idx.isValid()) return;
        const QPoint at = e->reason() == QContextMenuEvent::Mouse ? e->pos() : visualRect(idx).center();
        m_owner->contextMenuAt(idx, at);
    }
    void focusInEvent(QFocusEvent *e) override
    {
        QTreeView::focusInEvent(e);
        // The focus ring is painted by the delegate only while the view has focus, so gaining or
        // losing it needs a repaint.
        viewport()->update();
    }
    void focusOutEvent(QFocusEvent *e) override
    {
        QTreeView::focusOutEvent(e);
        viewport()->update();
    }

private:
    DirectoryTreeWidget *m_owner;
    QTimer m_longPress;
    // Persistent, because a new state may insert or remove rows between press and release. It then
    // follows its row, or becomes invalid if the row is gone.
    QPersistentModelIndex m_pressed;
    QPoint m_pressPos;
    bool m_longPressed = false;
};

// ------------------------------------------------------------ DirectoryTreeWidget

DirectoryTreeWidget::DirectoryTreeWidget(const AppScope &scope, QWidget *parent) : QWidget(parent), m_scope(scope)
{
    setObjectName(QStringLiteral("directoryTree"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);
    // The order of adding matters: the empty page is index 0 and the tree index 1, as applyState()
    // expects.
    m_stack->addWidget(new EmptySidebar(m_stack));

    m_model = new DirectoryTreeModel(this);
    m_view = new TreeView(this);
    m_delegate = new TreeRowDelegate(m_view);
    m_view->setItemDelegate(m_delegate);
    m_view->setModel(m_model);
    m_view->setStyleSheet(QStringLiteral("QTreeView { background: transparent; border: none; }"));
    m_view->viewport()->setAutoFillBackground(false);
    m_stack->addWidget(m_view);

    // A node that gets rows below it shows them: the view's own expansion
    // follows the model, whose rows follow the state.
    connect(m_model, &QAbstractItemModel::rowsInserted, m_view, [this](const QModelIndex &parent) {
        // This must be connected before the first applyState() below, or the rows of the first
        // state would come in without being opened. Rows at the top level have no valid parent and
        // need no expanding.
        if (parent.isValid() && !m_view->isExpanded(parent)) m_view->expand(parent);
    });

    if (m_scope.explorer) {
        // The current state is drawn directly, so the tree does not have to wait for the next
        // change.
        applyState(m_scope.explorer->state());
        m_scope.explorer->subscribe([this](const ExplorerState &s) { applyState(s); }, this);
    } else {
        m_stack->setCurrentIndex(0);
    }
}

// The child widgets, the model and the delegate have Qt parents, which delete them. The nested
// classes are complete only in this file.
DirectoryTreeWidget::~DirectoryTreeWidget() = default;

// Returned as QTreeView, since the nested view class is private to this widget.
QTreeView *DirectoryTreeWidget::view() const { return m_view; }

void DirectoryTreeWidget::applyState(const ExplorerState &state)
{
    m_stack->setCurrentIndex(state.connections.isEmpty() ? 0 : 1);
    m_model->setState(state);
}

// Works out the events without sending them, from nothing but its arguments. With a local tab
// active and tabs t2 and t3 on the server, the result is to select t2 and then navigate t2.
QList<std::shared_ptr<const ExplorerEvent>> DirectoryTreeWidget::nodeTapEvents(const ExplorerState &state,
                                                                               const QString &serverId,
                                                                               const QString &path)
{
    QList<std::shared_ptr<const ExplorerEvent>> events;
    const TabModel active = state.activeTab();
    if (!active.isLocal() && active.serverId == serverId) {
        events << std::make_shared<const NavigateToEvent>(active.tabId, path);
        return events;
    }
    for (const TabModel &tab : state.tabs) {
        if (tab.isLocal() || tab.serverId != serverId) continue;
        // Selecting comes before navigating, so the tab is in front when it changes its folder.
        events << std::make_shared<const SelectTabEvent>(tab.tabId);
        events << std::make_shared<const NavigateToEvent>(tab.tabId, path);
        return events;
    }
    events << std::make_shared<const AddTabEvent>(serverId, path);
    return events;
}

void DirectoryTreeWidget::handleNodeTap(const QString &serverId, const QString &path)
{
    if (!m_scope.explorer) return;
    // The whole list is made from one state before the first event is sent, so a change caused by
    // that event cannot alter the ones after it.
    for (auto &event : nodeTapEvents(m_scope.explorer->state(), serverId, path)) m_scope.explorer->add(event);
}

void DirectoryTreeWidget::toggle(const QModelIndex &index)
{
    if (!m_scope.explorer || !index.isValid()) return;
    // Server and path are copied out of the index first, because sending the event may change the
    // model and leave the index stale.
    const QString serverId = index.data(DirectoryTreeModel::ServerIdRole).toString();
    const QString path = index.data(DirectoryTreeModel::PathRole).toString();
    // Asks the explorer state and not the row, as the state is what the event will change.
    if (m_scope.explorer->state().isExpanded(serverId, path))
        m_scope.explorer->add(CollapseTreeNodeEvent(serverId, path));
    else
        m_scope.explorer->add(ExpandTreeNodeEvent(serverId, path));
}

void DirectoryTreeWidget::tap(const QModelIndex &index)
{
    if (!index.isValid()) return;
    handleNodeTap(index.data(DirectoryTreeModel::ServerIdRole).toString(),
                  index.data(DirectoryTreeModel::PathRole).toString());
}

void DirectoryTreeWidget::contextMenuAt(const QModelIndex &index, const QPoint &viewportPos)
{
    // Folders end here, so every way of opening the menu can call this without checking the row.
    if (!index.isValid() || !index.data(DirectoryTreeModel::IsServerRole).toBool()) return;
    showServerMenu(index.data(DirectoryTreeModel::ServerIdRole).toString(), viewportPos);
}

// Counts the server on either side of a transfer. Without a transfer controller the answer is
// false, which leaves Reconnect enabled.
bool DirectoryTreeWidget::hasUnfinishedTransfers(const QString &serverId) const
{
    if (!m_scope.transfers) return false;
    for (const TransferTask &task : m_scope.transfers->state().tasks) {
        if (task.isFinished()) continue;
        if (task.sourceServerId == serverId || task.targetServerId == serverId) return true;
    }
    return false;
}

QMenu *DirectoryTreeWidget::showServerMenu(const QString &serverId, const QPoint &viewportPos)
{
    // Opens the menu and returns while it is still showing. It deletes itself on closing, so a
    // caller must not keep the pointer beyond that.
    auto *menu = new ColouredMenu(this);
    menu->setObjectName(QStringLiteral("serverContextMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAccessibleName(tr("Server"));

    // Decided once when the menu opens; a transfer that ends or starts meanwhile does not change
    // the item.
    const bool canReconnect = !hasUnfinishedTransfers(serverId);
    QAction *reconnect = menu->addAction(tr("Reconnect"));
    reconnect->setObjectName(QStringLiteral("reconnectAction"));
    reconnect->setData(AppColors::successGreen());
    // The palette set by the menu colours only the text, so the muted icon for the disabled case
    // is chosen here.
    reconnect->setIcon(ui::materialIcon(QStringLiteral("refresh"),
                                        canReconnect ? AppColors::successGreen() : AppColors::textMuted(), 18));
    reconnect->setEnabled(canReconnect);
    QAction *disconnect = menu->addAction(tr("Disconnect"));
    disconnect->setObjectName(QStringLiteral("disconnectAction"));
    disconnect->setData(AppColors::warningOrange());
    disconnect->setIcon(ui::materialIcon(QStringLiteral("link_off"), AppColors::warningOrange(), 18));

    QPointer<DirectoryTreeWidget> self(this);
    // The server's id is captured by value, since its row may be gone by the time an item is
    // chosen.
    connect(reconnect, &QAction::triggered, this, [self, serverId]() {
        if (self && self->m_scope.explorer) self->m_scope.explorer->add(ReconnectServerEvent(serverId));
    });
    connect(disconnect, &QAction::triggered, this, [self, serverId]() {
        if (self && self->m_scope.explorer) self->m_scope.explorer->add(DisconnectServerEvent(serverId));
    });
    menu->popup(m_view->viewport()->mapToGlobal(viewportPos));
    return menu;
}

} // namespace olv
