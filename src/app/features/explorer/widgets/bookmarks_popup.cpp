/*
 * Shows the bookmarks as a card on a dimmed overlay that covers the whole window, and opens or
 * removes the one chosen. The explorer state feeds showBookmarks(), which fills the list model and
 * sizes the card. Input takes the opposite way: eventFilter() turns clicks and keys on the list
 * into activate(), which sends events to the bloc. Removing leaves the popup open and the list
 * follows the next state, while opening closes the popup first. The delegate's deleteRect() is
 * used for both drawing and hit testing, so the icon and its click area stay together.
 */
#include "features/explorer/widgets/bookmarks_popup.h"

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

namespace bookmarks_parts {

// The tab id that local bookmarks navigate, and the one used when no tab is active.
const QString kLocal = QStringLiteral("__local__");

// Opens a bookmark, judged on the explorer state as it is now.
void openBookmark(ExplorerBloc *bloc, const Bookmark &bookmark)
{
    const ExplorerState &s = bloc->state();
    if (bookmark.isLocal()) {
        bloc->add(SelectTabEvent(kLocal));
        bloc->add(NavigateToEvent(kLocal, bookmark.path));
        return;
    }
    for (const TabModel &tab : s.tabs) {
        if (tab.serverId == bookmark.serverId) {
            bloc->add(SelectTabEvent(tab.tabId));
            bloc->add(NavigateToEvent(tab.tabId, bookmark.path));
            return;
        }
    }
    for (const ServerConnection &c : s.connections) {
        if (c.id == bookmark.serverId) {
            bloc->add(AddTabEvent(bookmark.serverId, bookmark.path));
            return;
        }
    }
    for (const ServerConnection &c : s.savedConnections) {
        if (c.id == bookmark.serverId) {
            bloc->add(ConnectServerEvent(c, bookmark.path));
            return;
        }
    }
    bloc->add(NavigateToEvent(s.activeTabId.value_or(kLocal), bookmark.path));
}

// Holds its own copy of the bookmarks, replaced as a whole by show(). The host is the display text
// and the folder name sits under UserRole, for the two lines the delegate draws.
class BookmarksModel : public QAbstractListModel {
public:
    explicit BookmarksModel(QObject *parent) : QAbstractListModel(parent) {}
    void show(const QList<Bookmark> &list)
    {
        beginResetModel();
        m_list = list;
        endResetModel();
    }
    // Null for a row outside the list, including the -1 of an invalid index. The pointer holds
    // only until the next show().
    const Bookmark *at(int row) const { return row >= 0 && row < m_list.size() ? &m_list[row] : nullptr; }
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_list.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        const Bookmark *b = at(index.row());
        if (!b) return {};
        switch (role) {
        case Qt::DisplayRole: return b->host;
        case Qt::AccessibleTextRole: return b->host + QStringLiteral(" ") + b->lastFolderName();
        case Qt::ToolTipRole: return b->path;
        case Qt::UserRole: return b->lastFolderName();
        default: return {};
        }
    }

private:
    QList<Bookmark> m_list;
};

// Used for the row's size hint and for the list's height in showBookmarks(); both must agree or
// the list cuts rows off.
constexpr int kBookmarkRowHeight = 52;

class BookmarkDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // A 32 px square, centred vertically. For a 298 px wide row at (0, 0), right() is 297, so it
    // starts at x = 257 and y = (52 - 32) / 2 = 10.
    static QRect deleteRect(const QRect &row) { return QRect(row.right() - 40, row.top() + (row.height() - 32) / 2, 32, 32); }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {280, kBookmarkRowHeight}; }
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QWidget *w = option.widget;
        const QRect r = option.rect;
        p->save();
        if (option.state & QStyle::State_MouseOver) p->fillRect(r, AppColors::hover(w));
        // Drawn at the top of each row but the first, so lines appear only between rows.
        if (index.row() > 0) p->fillRect(QRect(r.left(), r.top(), r.width(), 1), AppColors::divider(w));
        QFont host = option.font;
        host.setPixelSize(13);
        host.setBold(true);
        QFont folder = option.font;
        folder.setPixelSize(12);
        // The right inset keeps text clear of the delete button: in a 298 px row the text ends at
        // x = 245 and the button starts at 257.
        const QRect text = r.adjusted(16, 8, -52, -8);
        p->setFont(host);
        p->setPen(AppColors::textMain(w));
        p->drawText(QRect(text.left(), text.top(), text.width(), text.height() / 2), Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(host).elidedText(index.data().toString(), Qt::ElideRight, text.width()));
        p->setFont(folder);
        p->setPen(AppColors::textMuted(w));
        p->drawText(QRect(text.left(), text.center().y(), text.width(), text.height() / 2),
                    Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(folder).elidedText(index.data(Qt::UserRole).toString(), Qt::ElideRight, text.width()));
        const QRect del = deleteRect(r);
        // Half of the 18 px icon is taken off the centre to get its top left corner.
        p->drawPixmap(del.center() - QPoint(9, 9),
                      ui::materialPixmap(QStringLiteral("delete"), AppColors::errorRed(), 18, p->device()->devicePixelRatioF()));
        p->restore();
    }
};

} // namespace bookmarks_parts

using namespace bookmarks_parts;

// The window must not be null: the popup is its child and watches it for resizes. Closing deletes
// the popup, so each instance is opened once.
BookmarksPopup::BookmarksPopup(ExplorerBloc *bloc, QWidget *window) : QWidget(window), m_bloc(bloc)
{
    setObjectName(QStringLiteral("bookmarksPopup"));
    setWindowTitle(tr("Bookmarks"));
    setAccessibleName(tr("Bookmarks"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    window->installEventFilter(this);
    m_card = new QWidget(this);
    m_card->setObjectName(QStringLiteral("bookmarksCard"));
    m_card->setFixedWidth(300);
    m_card->installEventFilter(this);
    auto *shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setColor(QColor(0, 0, 0, 60));
    shadow->setOffset(0, 8);
    shadow->setBlurRadius(28);
    m_card->setGraphicsEffect(shadow);
    QWidget *card = m_card;
    auto *column = new QVBoxLayout(card);
    // The 1 px side margins leave room for the card's border, which eventFilter() paints along the
    // edge.
    column->setContentsMargins(1, 18, 1, 14);
    column->setSpacing(8);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 0, 16, 4);
    header->setSpacing(8);
    auto *icon = new QLabel(card);
    icon->setPixmap(ui::materialPixmap(QStringLiteral("bookmark"), AppColors::accentViolet(), 20, devicePixelRatioF()));
    header->addWidget(icon);
    m_title = new QLabel(tr("Bookmarks"), card);
    m_title->setObjectName(QStringLiteral("bookmarksPopupTitle"));
    QFont tf = m_title->font();
    tf.setPixelSize(16);
    tf.setBold(true);
    m_title->setFont(tf);
    header->addWidget(m_title, 1);
    column->addLayout(header);

    m_empty = new QLabel(tr("No bookmarks yet"), card);
    m_empty->setObjectName(QStringLiteral("bookmarksEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setMinimumHeight(64);
    column->addWidget(m_empty);

    m_model = new BookmarksModel(this);
    m_list = new QListView(card);
    m_list->setObjectName(QStringLiteral("bookmarksList"));
    m_list->setAccessibleName(tr("Bookmarks"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new BookmarkDelegate(m_list));
    m_list->setMouseTracking(true);
    m_list->setAttribute(Qt::WA_Hover);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Mouse events arrive at the viewport and key presses at the list itself, so both need the
    // filter.
    m_list->viewport()->installEventFilter(this);
    m_list->installEventFilter(this);
    column->addWidget(m_list);

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(16, 0, 16, 0);
    footer->addStretch(1);
    auto *close = named(new QPushButton(tr("Close"), card), QStringLiteral("bookmarksCloseButton"), tr("Close"));
    close->setCursor(Qt::PointingHandCursor);
    QObject::connect(close, &QPushButton::clicked, this, &QWidget::close);
    footer->addWidget(close);
    column->addLayout(footer);

    ui::onLookChange(this, [this] {
        ui::setTextColor(m_title, AppColors::textMain(this));
        ui::setTextColor(m_empty, AppColors::textMuted(this));
    });
    if (m_bloc) {
        // Fills the list from the present state at once; the subscription below brings later
        // changes.
        showBookmarks(m_bloc->state().bookmarks);
        m_bloc->subscribe([this](const ExplorerState &s) { showBookmarks(s.bookmarks); }, this);
    }
}

void BookmarksPopup::showBookmarks(const QList<Bookmark> &list)
{
    // The ids in their order decide whether the list is the same, so state changes that do not
    // concern bookmarks skip the model reset, which would lose the current row. m_shownOnce lets
    // the first call through: an empty first list would otherwise match the empty m_shown, and the
    // label and list would never get their visibility set.
    if (m_shownOnce && list.size() == m_shown.size()) {
        bool same = true;
        for (int i = 0; i < list.size() && same; ++i) same = list[i].id == m_shown[i].id;
        if (same) return;
    }
    m_shownOnce = true;
    m_shown = list;
    m_model->show(list);
    m_empty->setVisible(list.isEmpty());
    m_list->setVisible(!list.isEmpty());
    // Grows with the rows up to six, then scrolls: 3 bookmarks give 3 * 52 + 2 = 158 px, 10 give 6
    // * 52 + 2 = 314.
    m_list->setFixedHeight(qMin(int(list.size()) * kBookmarkRowHeight, 6 * kBookmarkRowHeight) + 2);
    place();
}

// As a child widget the popup has to be sized to the window and raised over its siblings. Taking
// the focus lets Escape reach keyPressEvent().
void BookmarksPopup::open()
{
    setGeometry(parentWidget()->rect());
    place();
    show();
    raise();
    setFocus(Qt::PopupFocusReason);
}

void BookmarksPopup::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 138));
}

// Press, move and wheel events are accepted here because Qt passes ignored ones on to the parent,
// which is the window behind the overlay.
void BookmarksPopup::mousePressEvent(QMouseEvent *e) { e->accept(); }

void BookmarksPopup::mouseMoveEvent(QMouseEvent *e) { e->accept(); }

void BookmarksPopup::wheelEvent(QWheelEvent *e) { e->accept(); }

void BookmarksPopup::mouseReleaseEvent(QMouseEvent *e)
{
    e->accept();
    // The place of the release counts, in the popup's coordinates, which are also those of the
    // card's geometry.
    if (e->button() == Qt::LeftButton && !m_card->geometry().contains(e->position().toPoint())) close();
}

void BookmarksPopup::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Escape) close();
    e->accept();
}

// Watches the window for its size, the card for painting, and the list and its viewport for input.
// Returning true ends the event here; resize and paint events go on to their widgets.
bool BookmarksPopup::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        place();
    }
    // Runs before the card's own paint handling, so this background lies underneath. The
    // half-pixel inset puts the 1 px border on whole pixels, and the painter ends with this block,
    // before the card goes on painting.
    if (watched == m_card && event->type() == QEvent::Paint) {
        QPainter p(m_card);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(AppColors::divider(this), 1));
        p.setBrush(AppColors::dialogBackground(this));
        p.drawRoundedRect(QRectF(m_card->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    }
    // The window and card filters are installed before the list is built, so events may arrive
    // while there is no list.
    if (!m_list) return QWidget::eventFilter(watched, event);
    if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() != Qt::LeftButton) return false;
        const QModelIndex index = m_list->indexAt(me->position().toPoint());
        if (!index.isValid()) return false;
        // visualRect() and the event position are both in viewport coordinates, so they compare
        // directly even when the list is scrolled.
        activate(index.row(), BookmarkDelegate::deleteRect(m_list->visualRect(index)).contains(me->position().toPoint()));
        return true;
    }
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        auto *ke = static_cast<QKeyEvent *>(event);
        const int row = m_list->currentIndex().row();
        // The row is -1 while the list has no current index. Key_Enter is the one on the keypad.
        if (row >= 0 && (ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter)) {
            activate(row, false);
            return true;
        }
        if (row >= 0 && ke->key() == Qt::Key_Delete) {
            activate(row, true);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Does nothing for a row that is not in the model or without a bloc. A removed row disappears once
// showBookmarks() receives a state without it.
void BookmarksPopup::activate(int row, bool remove)
{
    const Bookmark *b = m_model->at(row);
    if (!b || !m_bloc) return;
    if (remove) {
        m_bloc->add(RemoveBookmarkEvent(b->id));
        return;
    }
    // close() schedules this popup and its model for deletion, so the bookmark is copied and the
    // bloc held by a guarded pointer first; what follows uses only these locals.
    const Bookmark chosen = *b;
    QPointer<ExplorerBloc> bloc = m_bloc;
    close();
    if (bloc) openBookmark(bloc, chosen);
}

// The card is resized first, as the centring uses its size. A 300 px card in a 1000 px window goes
// to x = 350. The top never goes above 24, so in a low window the title stays visible and the card
// may run past the lower edge.
void BookmarksPopup::place()
{
    m_card->adjustSize();
    m_card->move((width() - m_card->width()) / 2, qMax(24, (height() - m_card->height()) / 2));
}

} // namespace olv
