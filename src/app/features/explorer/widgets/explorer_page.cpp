/*
 * Lays out the toolbar, sidebar, tab bar, file panes and transfer panel, and keeps them in step
 * with the explorer and transfer states. One function in the constructor handles each explorer
 * state: it passes it to the toolbar and sidebar, picks the pane, raises errors, asks host-key
 * questions and shows the processing overlay. The sidebar and panel sizes live outside that state:
 * the splitters change them through the page, and they are read from and written to storage.
 * Waiting work runs in detached coroutines that hold the page in a QPointer and check it after
 * each wait before using it.
 */
#include "features/explorer/widgets/explorer_page.h"
#include "core/errors.h"

#include "core/async/detached_task.h"
#include "core/services/storage_service.h"
#include "features/common/widgets/about_dialog.h"
#include "features/common/widgets/backup_restore_dialog.h"
#include "features/connection/connection_dialog.h"
#include "features/explorer/bloc/explorer_bloc.h"
#include "features/explorer/widgets/bookmarks_popup.h"
#include "features/explorer/widgets/file_list_widget.h"
#include "features/explorer/widgets/local_file_list_widget.h"
#include "features/explorer/widgets/ssh_config_hosts_widget.h"
#include "features/explorer/widgets/pane_parts.h"
#include "features/explorer/widgets/sidebar.h"
#include "features/transfer/transfer_bloc.h"
#include "features/explorer/widgets/tab_bar_widget.h"
#include "features/explorer/widgets/top_toolbar.h"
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

namespace {

// The tab id that selects the local pane; any other id selects the remote one, and no active tab
// counts as this id.
const QString kLocal = QStringLiteral("__local__");

// Holds the place of a screen part that another file provides.
QWidget *placeholder(const QString &name, QWidget *parent)
{
    auto *w = new QLabel(name, parent);
    w->setObjectName(name);
    w->setAlignment(Qt::AlignCenter);
    ui::onLookChange(w, [w] { ui::setTextColor(w, AppColors::textMuted(w)); });
    return w;
}

// The 4-wide bar between the sidebar and the main area: dragging it
// resizes the sidebar.
class SidebarSplitter : public QWidget {
    Q_DECLARE_TR_FUNCTIONS(SidebarSplitter)
public:
    // Holds a plain pointer to the page, which is also its parent and so outlives it.
    explicit SidebarSplitter(ExplorerPage *page) : QWidget(page), m_page(page)
    {
        setObjectName(QStringLiteral("sidebarSplitter"));
        setAccessibleName(tr("Resize sidebar"));
        setFixedWidth(4);
        setCursor(Qt::SizeHorCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), AppColors::divider(this));
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton) {
            m_dragging = true;
            // Global coordinates are used because the bar moves along with the sidebar's edge; a
            // position relative to the bar would shift with each resize.
            m_lastX = e->globalPosition().x();
        }
        e->accept();
    }
    void mouseMoveEvent(QMouseEvent *e) override
    {
        if (!m_dragging) return;
        const qreal x = e->globalPosition().x();
        const int delta = qRound(x - m_lastX);
        if (delta == 0) return;
        // Advances by the whole pixels used and not to x, so fractions add up. From 100, a move to
        // 100.4 rounds to 0 and changes nothing; a move to 100.6 then gives 1, and the next
        // distance is measured from 101.
        m_lastX += delta;
        m_page->resizeSidebarBy(delta);
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // The width is written to storage once when the drag ends, not on each move.
        if (m_dragging) m_page->storeSidebarWidth();
        m_dragging = false;
        e->accept();
    }

private:
    ExplorerPage *m_page;
    bool m_dragging = false;
    qreal m_lastX = 0;
};

// The top edge of the transfer panel: dragged up or down, it makes the
// expanded panel taller or shorter; with the keyboard, Up and Down do.
class TransferPanelSplitter : public QWidget {
    Q_DECLARE_TR_FUNCTIONS(TransferPanelSplitter)
public:
    // Takes focus by Tab only, since dragging needs no focus, and the keyboard is the other way to
    // resize the panel.
    explicit TransferPanelSplitter(ExplorerPage *page) : QWidget(page), m_page(page)
    {
        setObjectName(QStringLiteral("transferPanelSplitter"));
        setAccessibleName(tr("Resize transfers"));
        setFixedHeight(5);
        setCursor(Qt::SizeVerCursor);
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), AppColors::background(this));
        p.fillRect(QRect(0, height() - 1, width(), 1), AppColors::divider(this));
        // The focus tint is half transparent and painted last, so it covers the whole bar while
        // the divider still shows through.
        if (hasFocus()) p.fillRect(rect(), AppColors::withAlpha(AppColors::accentViolet(), 120));
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton) {
            m_dragging = true;
            m_lastY = e->globalPosition().y();
        }
        e->accept();
    }
    void mouseMoveEvent(QMouseEvent *e) override
    {
        if (!m_dragging) return;
        const qreal y = e->globalPosition().y();
        // Screen coordinates grow downwards and the panel sits below this bar, so the difference
        // is turned round: from 500 up to 490 gives +10, a taller panel. The last position then
        // drops by the same 10, keeping any fraction for the next move.
        const int delta = qRound(m_lastY - y);
        if (delta == 0) return;
        m_lastY -= delta;
        m_page->resizeTransferPanelBy(delta);
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // A change of 0 with the store flag saves the height reached by the drag.
        if (m_dragging) m_page->resizeTransferPanelBy(0, true);
        m_dragging = false;
        e->accept();
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        if (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down) {
            // There is no release to wait for as in a drag, so each key press moves 20 pixels and
            // stores the result.
            m_page->resizeTransferPanelBy(e->key() == Qt::Key_Up ? 20 : -20, true);
            return;
        }
        QWidget::keyPressEvent(e);
    }
    void focusInEvent(QFocusEvent *e) override
    {
        // The base handler runs first; the repaint then draws or removes the tint that paintEvent
        // takes from hasFocus.
        QWidget::focusInEvent(e);
        update();
    }
    void focusOutEvent(QFocusEvent *e) override
    {
        QWidget::focusOutEvent(e);
        update();
    }

private:
    ExplorerPage *m_page;
    bool m_dragging = false;
    qreal m_lastY = 0;
};

// ---------------------------------------------------------------------------
// Processing overlay

// A scrim over the whole page that takes every pointer and key event, with a
// card holding a spinner and the message.
class ProcessingOverlay : public QWidget {
    Q_DECLARE_TR_FUNCTIONS(ProcessingOverlay)
public:
    // Starts hidden and belongs to no layout; the page sets its geometry. The card is a plain
    // widget whose background is painted through the event filter, which is why this object
    // watches it.
    explicit ProcessingOverlay(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("processingOverlay"));
        setAccessibleName(tr("Working"));
        setFocusPolicy(Qt::StrongFocus);
        // Stops mouse events on the overlay from travelling up to the page, in addition to the
        // handlers below that accept them.
        setAttribute(Qt::WA_NoMousePropagation);
        m_card = new QWidget(this);
        m_card->setObjectName(QStringLiteral("processingCard"));
        m_card->installEventFilter(this);
        auto *shadow = new QGraphicsDropShadowEffect(m_card);
        shadow->setBlurRadius(28);
        shadow->setOffset(0, 6);
        shadow->setColor(QColor(0, 0, 0, 90));
        m_card->setGraphicsEffect(shadow);
        auto *column = new QVBoxLayout(m_card);
        column->setContentsMargins(32, 28, 32, 28);
        column->setSpacing(16);
        column->addWidget(new ui::Spinner(AppColors::accentViolet(), 36, m_card), 0, Qt::AlignHCenter);
        m_message = new QLabel(m_card);
        m_message->setObjectName(QStringLiteral("processingMessage"));
        m_message->setAlignment(Qt::AlignCenter);
        m_message->setWordWrap(true);
        QFont f = m_message->font();
        f.setPixelSize(14);
        f.setWeight(QFont::Medium);
        m_message->setFont(f);
        column->addWidget(m_message);
        ui::onLookChange(m_message, [this] { ui::setTextColor(m_message, AppColors::textMain(m_message)); });
        hide();
    }

    // Without a message the label is hidden, so the card shrinks to the spinner. The card is
    // placed again because its size follows the text.
    void setMessage(const std::optional<QString> &message)
    {
        m_message->setVisible(message.has_value());
        m_message->setText(message.value_or(QString()));
        setAccessibleDescription(message.value_or(QString()));
        placeCard();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 128));
    }
    // Draws the rounded background just before the card handles its own paint event. The event is
    // passed on and not swallowed, and the spinner and label are painted on top as child widgets.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_card && event->type() == QEvent::Paint) {
            QPainter p(m_card);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(AppColors::dialogBackground(this));
            p.drawRoundedRect(QRectF(m_card->rect()), 12, 12);
        }
        return QWidget::eventFilter(watched, event);
    }
    void resizeEvent(QResizeEvent *) override { placeCard(); }
    void showEvent(QShowEvent *) override
    {
        placeCard();
        // Keys stop here too while the page works; focus goes back after.
        m_focusBefore = QApplication::focusWidget();
        // Taking the focus is what makes the key handlers below effective, because key events go
        // to the focused widget and not to the topmost one.
        setFocus(Qt::OtherFocusReason);
    }
    void hideEvent(QHideEvent *) override
    {
        // The QPointer is empty if that widget was deleted during the work, and a widget that is
        // now hidden is left without focus.
        if (m_focusBefore && m_focusBefore->isVisible()) m_focusBefore->setFocus(Qt::OtherFocusReason);
        m_focusBefore = nullptr;
    }
    // Everything aimed at the page while it works stops here.
    void mousePressEvent(QMouseEvent *e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent *e) override { e->accept(); }
    void mouseDoubleClickEvent(QMouseEvent *e) override { e->accept(); }
    void mouseMoveEvent(QMouseEvent *e) override { e->accept(); }
    void wheelEvent(QWheelEvent *e) override { e->accept(); }
    void keyPressEvent(QKeyEvent *e) override { e->accept(); }
    void keyReleaseEvent(QKeyEvent *e) override { e->accept(); }
    void contextMenuEvent(QContextMenuEvent *e) override { e->accept(); }
    // Keeps Tab and Shift+Tab from moving the focus to a widget behind the scrim.
    bool focusNextPrevChild(bool) override { return false; }

private:
    // Centres the card at its preferred size but at least 120 wide. A card of 200 by 100 in an
    // overlay of 800 by 600 lands at (300, 250).
    void placeCard()
    {
        m_card->adjustSize();
        const QSize s(qMax(m_card->sizeHint().width(), 120), m_card->sizeHint().height());
        m_card->setGeometry(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s));
    }

    QWidget *m_card;
    QLabel *m_message;
    QPointer<QWidget> m_focusBefore;
};

} // namespace

// ---------------------------------------------------------------------------
// The page

class ExplorerPage::Private {
public:
    // The widgets are owned by their Qt parents; the pointers here only give the page's methods
    // access to them.
    TopToolbar *toolbar = nullptr;
    Sidebar *sidebar = nullptr;
    SidebarSplitter *splitter = nullptr;
    TransferManagerWidget *transferPanel = nullptr;
    TransferPanelSplitter *transferSplitter = nullptr;
    bool transferHeightChosen = false; // dragged before the stored height was read
    QStackedWidget *panes = nullptr;
    QWidget *localPane = nullptr;
    QWidget *remotePane = nullptr;
    ProcessingOverlay *overlay = nullptr;
    // The values from here to activeTabId are copies of the last state handled, kept so that a new
    // state acts only on what differs from it.
    std::optional<QString> lastError;
    bool processingShown = false;
    std::optional<QString> processingMessage;
    std::optional<QString> activeTabId;
    // Becomes empty by itself when the popup is destroyed, which is how showBookmarksPopup knows
    // that it may make a new one.
    QPointer<QWidget> bookmarksPopup;
    // The host-key question on screen (server id), and the questions
    // answered whose answer the controller has not taken yet.
    std::optional<QString> questionShown;
    // Holds the same composite keys as questionShown: the server id, a newline and the key's
    // fingerprint. A different key from the same server is therefore a new question.
    QSet<QString> answeredQuestions;
};

// Builds the widgets from top to bottom, then connects them to the states, and last starts reading
// the stored settings. The order matters: applySidebarState and the state function use the
// toolbar, the sidebar, the splitter and the overlay without null checks.
ExplorerPage::ExplorerPage(const AppScope &scope, QWidget *parent)
    : QWidget(parent), m_scope(scope), d(new Private)
{
    setObjectName(QStringLiteral("explorerPage"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    // The window sets the smallest size; narrow windows squeeze the parts.
    root->setSizeConstraint(QLayout::SetNoConstraint);

    d->toolbar = new TopToolbar(m_scope, this);
    root->addWidget(d->toolbar);
    // "Backup Config" and "Restore Config" open the backup dialog in its mode.
    for (const bool isRestore : {false, true}) {
        // The two signals differ only in the flag, so one loop connects both.
        connect(this, isRestore ? &ExplorerPage::restoreRequested : &ExplorerPage::backupRequested, this,
                [this, isRestore] {
                    // The coroutine is a lambda without captures that gets its data as arguments.
                    // Arguments are copied into the coroutine's own frame, while captures would
                    // live in the temporary lambda object and be gone after the first wait. The
                    // other detached coroutines on this page follow the same rule.
                    [](QPointer<ExplorerPage> page, AppScope scope, bool restore) -> DetachedTask {
                        if (!page) co_return;
                        try {
                            co_await BackupRestoreDialog::show(page, scope, restore);
                        } catch (...) {
                            // The dialog reports its own failures on screen.
                        }
                    }(QPointer<ExplorerPage>(this), m_scope, isRestore);
                });
    }

    auto *middle = new QHBoxLayout;
    middle->setContentsMargins(0, 0, 0, 0);
    middle->setSpacing(0);
    d->sidebar = new Sidebar(m_scope, this);
    middle->addWidget(d->sidebar);
    d->splitter = new SidebarSplitter(this);
    middle->addWidget(d->splitter);

    // The main area: the tab bar over the active tab's pane.
    auto *mainArea = new QWidget(this);
    mainArea->setObjectName(QStringLiteral("mainArea"));
    auto *mainColumn = new QVBoxLayout(mainArea);
    mainColumn->setContentsMargins(0, 0, 0, 0);
    mainColumn->setSpacing(0);
    QWidget *tabBar = new ExplorerTabBar(m_scope, mainArea);
    mainColumn->addWidget(tabBar);
    d->panes = new QStackedWidget(mainArea);
    d->panes->setObjectName(QStringLiteral("paneStack"));
    QWidget *localFileList = new LocalFileListWidget(m_scope, d->panes);
    QWidget *remoteFileList = new FileListWidget(m_scope, d->panes);
    d->localPane = localFileList;
    d->remotePane = remoteFileList;
    // The local pane goes in first and so is the stack's current page before any state has been
    // handled.
    d->panes->addWidget(d->localPane);
    d->panes->addWidget(d->remotePane);
    mainColumn->addWidget(d->panes, 1);
    middle->addWidget(mainArea, 1);
    root->addLayout(middle, 1);

    d->transferSplitter = new TransferPanelSplitter(this);
    root->addWidget(d->transferSplitter);
    d->transferPanel = new TransferManagerWidget(m_scope, this);
    root->addWidget(d->transferPanel);
    // Only an expanded panel has a height to drag.
    connect(d->transferPanel, &TransferManagerWidget::expandedChanged, d->transferSplitter, &QWidget::setVisible);

    // Created after the other children, which puts it above them, and given no place in the layout
    // so that it can cover the whole page.
    d->overlay = new ProcessingOverlay(this);

    // Applies the default width and collapse now, since the stored ones arrive only after a wait.
    applySidebarState();

    if (m_scope.explorer) {
        auto show = [this](const ExplorerState &s) {
            d->toolbar->showExplorerState(s);
            d->sidebar->showState(s);
            // At the start both ids can be empty; the switch is then skipped and the local pane
            // stays, being the stack's first page.
            if (s.activeTabId != d->activeTabId || !d->panes->currentWidget()) {
                d->activeTabId = s.activeTabId;
                d->panes->setCurrentWidget(s.activeTabId.value_or(kLocal) == kLocal ? d->localPane : d->remotePane);
            }
            // A new, different error raises a snack bar; the same one again or
            // a cleared one does not.
            if (s.errorMessage && s.errorMessage != d->lastError)
                ui::showSnackBar(this, shownErrorText(*s.errorMessage), QColor::fromRgba(0xFFC62828));
            // Stored even when there is no error, so a cleared error can be raised again: the
            // series A, A, none, A shows two snack bars, for the first A and the last.
            d->lastError = s.errorMessage;
            // Called for each state, changed or not, because an answered question is forgotten,
            // and the next one asked, only from here.
            askAboutHostKey(s.hostKeyQuestions);
            if (s.isProcessing != d->processingShown || s.processingMessage != d->processingMessage) {
                d->processingShown = s.isProcessing;
                d->processingMessage = s.processingMessage;
                d->overlay->setMessage(s.processingMessage);
                // The overlay takes its size and text before it becomes visible, so it does not
                // appear first with old ones. Raising it puts it over children added since it was
                // made.
                d->overlay->setGeometry(rect());
                d->overlay->setVisible(s.isProcessing);
                if (s.isProcessing) d->overlay->raise();
            }
        };
        // The same function draws the present state here and is then handed to subscribe for the
        // later ones.
        show(m_scope.explorer->state());
        m_scope.explorer->subscribe(show, this);
    }
    if (m_scope.transfers) {
        d->toolbar->showTransferState(m_scope.transfers->state());
        m_scope.transfers->subscribe([this](const TransferState &s) { d->toolbar->showTransferState(s); }, this);
    }
    // Connect: the dialog's tested record connects, if the page is still there.
    QObject::connect(this, &ExplorerPage::connectRequested, this, [this] { openConnectionDialog(); });
    // Comes last because the stored values are written straight into the sidebar, the splitter and
    // the transfer panel.
    loadSidebarState();
}

// Opens the dialog and adds a connect event with its result. The fields are prefilled when a host
// or a user name is given; a port alone is not enough. The initial path does not go to the dialog
// but travels with the event.
void ExplorerPage::openConnectionDialog(const QString &host, int port, const QString &username,
                                        const std::optional<QString> &initialPath)
{
    std::optional<ConnectionDialog::Prefill> prefill;
    if (!host.isEmpty() || !username.isEmpty()) prefill = ConnectionDialog::Prefill{host, port, username};
    [](QPointer<ExplorerPage> page, AppScope scope, std::optional<ConnectionDialog::Prefill> prefill,
       std::optional<QString> initialPath) -> DetachedTask {
        const std::optional<ServerConnection> connection = co_await ConnectionDialog::show(page, scope, prefill);
        // Stops if the page has gone, the dialog gave no connection, or there is no controller to
        // take the event.
        if (!page || !connection || !scope.explorer) co_return;
        scope.explorer->add(ConnectServerEvent(*connection, initialPath));
    }(QPointer<ExplorerPage>(this), m_scope, prefill, initialPath);
}

// Connects at once when a saved connection matches the link, otherwise opens the connection dialog
// filled in from the link. Both ways carry the link's path along as the folder to start in.
void ExplorerPage::openLink(const SftpLink &link)
{
    [](QPointer<ExplorerPage> page, AppScope scope, SftpLink link) -> DetachedTask {
        // The saved connections as stored (with their secrets): the
        // controller may not have read them yet.
        QList<ServerConnection> saved;
        // Without a storage service the list stays empty and the search below runs on no
        // connections.
        if (scope.storage) saved = co_await scope.storage->loadConnections();
        if (!page) co_return;
        if (const std::optional<ServerConnection> known = savedConnectionFor(saved, link)) {
            if (scope.explorer) scope.explorer->add(ConnectServerEvent(*known, link.path));
            co_return;
        }
        page->openConnectionDialog(link.host, link.port, link.username, link.path);
    }(QPointer<ExplorerPage>(this), m_scope, link);
}

// Frees only the struct. The widgets it points to are destroyed afterwards by the QWidget base, so
// their destruction must not call back into page methods that use d.
ExplorerPage::~ExplorerPage() { delete d; }

// Adds the change and keeps the width within the two limits. When the limit already holds nothing
// is marked as changed. A real change sets m_widthChanged, so that a stored width read later does
// not undo the drag.
void ExplorerPage::resizeSidebarBy(int delta)
{
    const int width = std::clamp(m_sidebarWidth + delta, kMinSidebarWidth, kMaxSidebarWidth);
    if (width == m_sidebarWidth) return;
    m_sidebarWidth = width;
    m_widthChanged = true;
    applySidebarState();
}

int ExplorerPage::transferPanelHeight() const { return d->transferPanel->expandedHeight(); }

// Changes the panel's height by delta and, when store is set, saves the result. A delta of 0 is
// useful to save the present height, though it still passes through the limits.
void ExplorerPage::resizeTransferPanelBy(int delta, bool store)
{
    // The panel leaves the toolbar, the tab bar and a few rows of the pane.
    const int most = std::max(TransferManagerWidget::kMinExpandedHeight, height() - 300);
    const int next = std::clamp(d->transferPanel->expandedHeight() + delta, TransferManagerWidget::kMinExpandedHeight, most);
    // Set for each call, so the stored height, if it is still being read, no longer replaces the
    // one on screen.
    d->transferHeightChosen = true;
    d->transferPanel->setExpandedHeight(next);
    if (!store || !m_scope.storage) return;
    [](QPointer<ExplorerPage> page, StorageService *storage, int value) -> DetachedTask {
        // The signal follows the finished write, so a listener can count on the setting having
        // been handed to storage. The page is checked again because it may close during the wait.
        co_await storage->updateSetting(QStringLiteral("transfer_panel_height"), Json(value));
        if (page) Q_EMIT page->transferPanelHeightStored();
    }(QPointer<ExplorerPage>(this), m_scope.storage, next);
}

// The one place where the width and collapse fields reach the widgets; call it after changing
// either. The width is set even while the sidebar is hidden, so expanding brings it back at the
// right size.
void ExplorerPage::applySidebarState()
{
    d->sidebar->setFixedWidth(m_sidebarWidth);
    d->sidebar->setVisible(!m_collapsed);
    d->splitter->setVisible(!m_collapsed);
    d->toolbar->setSidebarCollapsed(m_collapsed);
}

// Reads the settings once and applies each value unless the user has already changed the same
// thing during the wait. Width, panel height and collapse are guarded one by one, so dragging the
// sidebar does not stop the stored collapse from applying.
void ExplorerPage::loadSidebarState()
{
    if (!m_scope.storage) return;
    QPointer<ExplorerPage> self(this);
    [](QPointer<ExplorerPage> page, StorageService *storage) -> DetachedTask {
        const Json settings = co_await storage->loadSettings();
        if (!page) co_return;
        // From now on toggleSidebar no longer needs to note an early toggle, because nothing is
        // left that could overwrite it.
        page->m_loaded = true;
        if (settings.is_object()) {
            // The stored width, unless the user dragged another one meanwhile.
            const auto width = settings.find("sidebar_width");
            // A missing or non-integer value leaves the default width. The number is read as long
            // long and limited before the cast to int, so a very large stored value ends at the
            // maximum and does not wrap round.
            if (width != settings.end() && width->is_number_integer() && !page->m_widthChanged)
                page->m_sidebarWidth =
                    int(std::clamp<long long>(width->get<long long>(), kMinSidebarWidth, kMaxSidebarWidth));
            // The transfer panel's height, unless the user dragged it meanwhile.
            const auto height = settings.find("transfer_panel_height");
            // The upper limit here is a fixed 2000; the limit that depends on the page's height
            // applies when the panel is next resized.
            if (height != settings.end() && height->is_number_integer() && !page->d->transferHeightChosen)
                page->d->transferPanel->setExpandedHeight(
                    int(std::clamp<long long>(height->get<long long>(), TransferManagerWidget::kMinExpandedHeight, 2000)));
        }
        // The stored collapse, unless the user toggled the sidebar meanwhile.
        if (!page->m_toggledBeforeLoad) {
            // A missing setting, one that is not a boolean, or settings that are not an object all
            // mean an expanded sidebar.
            bool collapsed = false;
            if (settings.is_object()) {
                const auto it = settings.find("sidebar_collapsed");
                if (it != settings.end() && it->is_boolean()) collapsed = it->get<bool>();
            }
            page->m_collapsed = collapsed;
        }
        page->applySidebarState();
    }(self, m_scope.storage);
}

// Passes the width by value, so this write saves the number as it was at the end of the drag even
// if another drag starts meanwhile.
void ExplorerPage::storeSidebarWidth()
{
    if (!m_scope.storage) return;
    [](QPointer<ExplorerPage> page, StorageService *storage, int width) -> DetachedTask {
        co_await storage->updateSetting(QStringLiteral("sidebar_width"), Json(width));
        if (page) Q_EMIT page->sidebarStateStored();
    }(QPointer<ExplorerPage>(this), m_scope.storage, m_sidebarWidth);
}

void ExplorerPage::toggleSidebar()
{
    // The change shows at once; the stored value follows.
    m_collapsed = !m_collapsed;
    // Only a toggle made before the settings arrive needs this mark; it tells loadSidebarState to
    // keep the user's choice.
    if (!m_loaded) m_toggledBeforeLoad = true;
    applySidebarState();
    const bool value = m_collapsed;
    if (!m_scope.storage) return;
    QPointer<ExplorerPage> self(this);
    [](QPointer<ExplorerPage> page, StorageService *storage, bool collapsed) -> DetachedTask {
        // One read-modify-write of the settings map, so a theme change
        // stored at the same moment is kept.
        co_await storage->updateSetting(QStringLiteral("sidebar_collapsed"), Json(collapsed));
        if (page) Q_EMIT page->sidebarStateStored();
    }(self, m_scope.storage, value);
}

// Shows at most one question at a time and remembers the answers until the state drops them. With
// questions A and B listed, A is shown; once it is answered, the next state to arrive skips A and
// shows B, even if A is still listed.
void ExplorerPage::askAboutHostKey(const QList<HostKeyQuestion> &questions)
{
    const auto keyOf = [](const HostKeyQuestion &q) { return q.serverId + QLatin1Char('\n') + q.key.fingerprint; };
    QSet<QString> asked;
    for (const HostKeyQuestion &q : questions) asked.insert(keyOf(q));
    // Forgets answers whose question is no longer listed. If the same server raises the same key
    // again later, the user is asked again and not silently skipped.
    d->answeredQuestions.intersect(asked);
    if (d->questionShown) return;
    for (const HostKeyQuestion &q : questions) {
        const QString key = keyOf(q);
        if (d->answeredQuestions.contains(key)) continue;
        // Set before the coroutine starts, so a state that arrives while the dialog is open
        // returns early and opens no second one.
        d->questionShown = key;
        // One question at a time, the oldest first; the next one shows when
        // this one is answered.
        [](QPointer<ExplorerPage> page, ExplorerBloc *bloc, HostKeyQuestion question, QString key) -> DetachedTask {
            const QString text =
                tr("The authenticity of %1:%2 can't be established.\nIts %3 key fingerprint is:\n%4\n\n"
                   "Trust this key and connect?")
                    .arg(question.key.host)
                    .arg(question.key.port)
                    .arg(question.key.keyType, question.key.fingerprint);
            const bool trusted = co_await panes::confirm(page, QStringLiteral("hostKeyQuestionDialog"), tr("Unknown host key"),
                                                  text, tr("Trust and connect"), AppColors::accentViolet());
            // If the page closed while the question was open, neither event is sent and the
            // question stays unanswered.
            if (!page) co_return;
            // Both marks change before the event is added. Should a new state arrive during that
            // call, it finds this question answered and is free to show the next.
            page->d->questionShown.reset();
            page->d->answeredQuestions.insert(key);
            if (trusted)
                bloc->add(TrustHostKeyEvent(question.serverId, question.key.fingerprint));
            else
                bloc->add(DismissHostKeyEvent(question.serverId));
        }(QPointer<ExplorerPage>(this), m_scope.explorer, q, key);
        // Leaves after the first unanswered question; the rest wait for a later state.
        return;
    }
}

// Brings an open popup to the front and does not stack a second one. A new popup gets the
// top-level window as parent and not the page, so that it can cover the whole window.
void ExplorerPage::showBookmarksPopup()
{
    if (d->bookmarksPopup) {
        d->bookmarksPopup->raise();
        return;
    }
    auto *popup = new BookmarksPopup(m_scope.explorer, window());
    d->bookmarksPopup = popup;
    popup->open();
}

void ExplorerPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The toolbar is told the page's width directly, separately from the layout that sizes it.
    d->toolbar->setWindowWidth(width());
    // No layout manages the overlay, so it follows the page here; this also holds while it is
    // hidden.
    d->overlay->setGeometry(rect());
}

// Fills the whole page, which gives the areas that child widgets leave unpainted the background of
// the current look.
void ExplorerPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), AppColors::background(this));
}

} // namespace olv
