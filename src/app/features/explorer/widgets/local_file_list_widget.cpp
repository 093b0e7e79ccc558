#include "features/explorer/widgets/local_file_list_widget.h"

#include "core/async/detached_task.h"
#include "core/async/worker.h"
#include "core/errors.h"
#include "core/services/storage_service.h"
#include "core/localfs/local_fs.h"
#include "core/ssh/sftp_service.h"
#include "features/compare/widgets/compare_with_menu.h"
#include "features/explorer/bloc/explorer_bloc.h"
#include "features/explorer/models/drag_payload_mime.h"
#include "features/explorer/models/file_kinds.h"
#include "features/explorer/models/open_local_copy.h"
#include "features/explorer/widgets/context_menu_region.h"
#include "features/explorer/widgets/directory_picker_dialog.h"
#include "features/explorer/widgets/filter_field.h"
#include "features/explorer/widgets/pane_parts.h"
#include "features/explorer/widgets/permissions_dialog.h"
#include "ui/app_colors.h"
#include "ui/look.h"
#include "ui/snack_bar.h"

#if __has_include("features/explorer/widgets/file_preview_widget.h")
#include "features/explorer/widgets/file_preview_widget.h"
#define OLV_HAS_FILE_PREVIEW 1
#endif

#include <QCursor>
#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

#include <sys/stat.h>

namespace olv {

using ui::AppColors;

namespace {

// Compact rows, as desktop file managers draw them.
constexpr int kRowHeight = 28;
constexpr int kCheckLeft = 12;
constexpr int kCheckSize = 16;
constexpr int kIconLeft = kCheckLeft + kCheckSize + 10;
constexpr int kIconSize = 20;
constexpr int kNameLeft = kIconLeft + kIconSize + 10;
constexpr int kSizeWidth = 80;
constexpr int kDateWidth = 100;
constexpr int kGap = 12;
constexpr int kRightPadding = 14;
// The alpha of the violet action buttons in the dark look.
constexpr int kActionFillAlphaDark = 200;

using panes::hex;

// _LocalEntryRow: checkbox, icon, name and, on a wide window, size and date.
class RowDelegate : public QStyledItemDelegate {
public:
    RowDelegate(LocalFileListModel *model, QObject *parent) : QStyledItemDelegate(parent), m_model(model) {}
    bool wide = true;

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The window decides the look: a styled list may carry a see-through palette.
        const QWidget *w = option.widget ? option.widget->window() : nullptr;
        const LocalEntry &e = m_model->entryAt(index.row());
        const bool selected = m_model->isSelected(e.path);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        panes::paintRowBackground(p, option, selected, 40, w);
        const QRect r = option.rect;
        const int cy = r.center().y() + 1;

        const QRectF box(r.left() + kCheckLeft + 0.5, cy - kCheckSize / 2 + 0.5, kCheckSize - 1, kCheckSize - 1);
        if (selected) {
            p->setPen(Qt::NoPen);
            p->setBrush(AppColors::successGreen());
            p->drawRoundedRect(box, 3, 3);
            panes::paintIcon(p, QRect(int(box.left()) + 1, int(box.top()) + 1, 14, 14), QStringLiteral("check"),
                             AppColors::readableOn(AppColors::successGreen(w)));
        } else {
            p->setPen(QPen(AppColors::textMuted(w), 1.5));
            p->setBrush(Qt::NoBrush);
            p->drawRoundedRect(box, 3, 3);
        }

        const QString &iconName = m_model->iconName(index.row());
        const QColor iconColor = e.isDirectory ? AppColors::localFolder(w) : AppColors::textMuted(w);
        panes::paintIcon(p, QRect(r.left() + kIconLeft, cy - kIconSize / 2, kIconSize, kIconSize), iconName,
                         iconColor);

        const int right = r.right() - kRightPadding;
        const QRect dateRect(right - kDateWidth + 1, r.top(), kDateWidth, r.height());
        const QRect sizeRect(dateRect.left() - kGap - kSizeWidth, r.top(), kSizeWidth, r.height());
        const int nameRight = wide ? sizeRect.left() - kGap : right;
        const QRect nameRect(r.left() + kNameLeft, r.top(), nameRight - r.left() - kNameLeft, r.height());
        // On the selected row's tint muted text takes the brighter dim tone:
        // the muted one does not read on it.
        const QColor secondary = selected ? AppColors::textDim(w) : AppColors::textMuted(w);
        panes::paintRowName(p, option, nameRect, localfs::displayName(e.name),
                            e.name.startsWith(QLatin1Char('.')) ? secondary : AppColors::textDim(w));
        if (wide) {
            p->setPen(secondary);
            p->drawText(sizeRect, Qt::AlignVCenter | Qt::AlignRight, m_model->sizeText(index.row()));
            p->drawText(dateRect, Qt::AlignVCenter | Qt::AlignRight, m_model->dateText(index.row()));
        }
        if (option.state & QStyle::State_HasFocus) panes::paintRowCursor(p, option);
        p->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {200, kRowHeight}; }

private:
    LocalFileListModel *m_model;
};

// The column header: always Name, Size and Modified. A click on a caption
// sorts by it, a second click reverses; the sorted column shows an arrow.
class ColumnHeader : public QWidget {
    Q_DECLARE_TR_FUNCTIONS(ColumnHeader)
public:
    explicit ColumnHeader(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("columnHeader"));
        setFixedHeight(26);
        setCursor(Qt::PointingHandCursor);
    }
    PaneOrder order;
    std::function<void(PaneOrder::Column)> onClicked;

protected:
    struct Captions {
        QRect name, size, modified;
    };
    Captions captions(const QRect &r) const
    {
        const int h = height();
        const int right = r.right() - kRightPadding;
        // The same columns as the rows', captions right-aligned over their values.
        const QRect modified(right - kDateWidth + 1, 0, kDateWidth, h);
        const QRect size(modified.left() - kGap - kSizeWidth, 0, kSizeWidth, h);
        return {QRect(kNameLeft, 0, size.left() - kNameLeft, h), size, modified};
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QRect r = panes::beginColumnHeader(p, this, AppColors::headerBackground(this));
        const Captions c = captions(r);
        const auto arrow = [&](PaneOrder::Column column, const QRect &rect, const QString &text, bool rightAligned) {
            p.drawText(rect, Qt::AlignVCenter | (rightAligned ? Qt::AlignRight : Qt::AlignLeft), text);
            if (order.column != column) return;
            const int w = p.fontMetrics().horizontalAdvance(text);
            const int x = rightAligned ? rect.right() - w - 18 : rect.left() + w + 4;
            panes::paintIcon(&p, QRect(x, rect.center().y() - 7, 14, 14),
                             order.descending ? QStringLiteral("arrow_downward") : QStringLiteral("arrow_upward"),
                             p.pen().color());
        };
        arrow(PaneOrder::Column::name, c.name, tr("Name"), false);
        arrow(PaneOrder::Column::size, c.size, tr("Size"), true);
        arrow(PaneOrder::Column::modified, c.modified, tr("Modified"), true);
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (e->button() != Qt::LeftButton || !onClicked) return;
        const Captions c = captions(contentsRect());
        const QPoint at = e->position().toPoint();
        if (c.name.contains(at)) onClicked(PaneOrder::Column::name);
        else if (c.size.contains(at)) onClicked(PaneOrder::Column::size);
        else if (c.modified.contains(at)) onClicked(PaneOrder::Column::modified);
    }
};

void openPreview(QWidget *parent, const QString &localPath, const QString &name)
{
#ifdef OLV_HAS_FILE_PREVIEW
    showFilePreview(parent, localPath, name);
#else
    Q_UNUSED(parent);
    Q_UNUSED(localPath);
    Q_UNUSED(name);
#endif
}

} // namespace

LocalFileListWidget::LocalFileListWidget(const AppScope &scope, QWidget *parent)
    : QWidget(parent), m_scope(scope), m_lister(listLocalFolder), m_model(new LocalFileListModel(this))
{
    setObjectName(QStringLiteral("localFileList"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    // The bar.
    m_bar = new QWidget(this);
    m_bar->setObjectName(QStringLiteral("localBar"));
    m_bar->setAttribute(Qt::WA_StyledBackground);
    auto *bar = new QHBoxLayout(m_bar);
    bar->setContentsMargins(8, 6, 10, 6);
    bar->setSpacing(2);
    m_up = panes::barButton(QStringLiteral("parentFolderButton"), tr("Parent folder"), m_bar);
    m_refresh = panes::barButton(QStringLiteral("refreshButton"), tr("Refresh"), m_bar);
    m_newFolder = panes::barButton(QStringLiteral("newFolderButton"), tr("New Folder"), m_bar);
    bar->addWidget(m_up);
    bar->addWidget(m_refresh);
    bar->addWidget(m_newFolder);
    m_compare = panes::barButton(QStringLiteral("compareWithButton"), tr("Compare with…"), m_bar);
    bar->addWidget(m_compare);
    bar->addSpacing(8);
    m_computer = new QLabel(m_bar);
    m_computer->setObjectName(QStringLiteral("computerIcon"));
    bar->addWidget(m_computer);
    bar->addSpacing(4);
    m_path = new panes::ElidedLabel(m_bar);
    m_path->setObjectName(QStringLiteral("pathLabel"));
    bar->addWidget(m_path, 1);
    m_copy = panes::filledButton(QStringLiteral("copySelectedButton"), m_bar);
    m_download = panes::filledButton(QStringLiteral("downloadButton"), m_bar);
    m_copy->hide();
    m_download->hide();
    bar->addWidget(m_copy);
    bar->addSpacing(4);
    bar->addWidget(m_download);
    bar->addSpacing(4);
    m_bookmark = panes::barButton(QStringLiteral("bookmarkFolderButton"), tr("Bookmark this folder"), m_bar);
    bar->addWidget(m_bookmark);
    m_hidden = panes::barButton(QStringLiteral("hiddenFilesButton"), tr("Hide hidden files"), m_bar);
    m_hidden->setCheckable(true);
    m_hidden->setChecked(true);
    bar->addWidget(m_hidden);
    col->addWidget(m_bar);
    connect(m_hidden, &QToolButton::clicked, this, [this](bool checked) { setShowHidden(checked); });

    m_filter = new FilterField(this);
    col->addWidget(m_filter);

    connect(m_up, &QToolButton::clicked, this, [this] { goToParent(); });
    connect(m_refresh, &QToolButton::clicked, this, &LocalFileListWidget::refreshFolder);
    connect(m_newFolder, &QToolButton::clicked, this, [this] { promptNewFolder(); });
    connect(m_compare, &QToolButton::clicked, this, [this] { compareWith(m_currentFolder); });
    connect(m_copy, &QPushButton::clicked, this, &LocalFileListWidget::copySelected);
    connect(m_download, &QPushButton::clicked, this, &LocalFileListWidget::pasteHere);
    connect(m_bookmark, &QToolButton::clicked, this, [this] {
        m_scope.explorer->add(AddBookmarkEvent(localId(), m_currentFolder, QStringLiteral("Local")));
        ui::showSnackBar(this, tr("Folder bookmarked"), AppColors::snackbarBackground(this), 1000);
    });

    m_header = new ColumnHeader(this);
    static_cast<ColumnHeader *>(m_header)->onClicked = [this](PaneOrder::Column c) { sortBy(int(c)); };
    col->addWidget(m_header);

    // The list area, a drop target in all its states.
    m_dropArea = new panes::DropArea(this);
    m_dropArea->setObjectName(QStringLiteral("localDropArea"));
    auto *areaLayout = new QVBoxLayout(m_dropArea);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    m_area = new QStackedWidget(m_dropArea);
    areaLayout->addWidget(m_area);
    auto *spinner = new panes::Spinner(AppColors::accentViolet(), 34, m_area);
    spinner->setObjectName(QStringLiteral("loadingSpinner"));
    m_area->addWidget(spinner);

    // _ErrorView
    m_errorView = new QWidget(m_area);
    m_errorView->setObjectName(QStringLiteral("errorView"));
    auto *ev = new QVBoxLayout(m_errorView);
    ev->addStretch(1);
    m_errorIcon = new QLabel(m_errorView);
    m_errorIcon->setAlignment(Qt::AlignCenter);
    ev->addWidget(m_errorIcon);
    m_errorLabel = new QLabel(m_errorView);
    m_errorLabel->setObjectName(QStringLiteral("errorText"));
    m_errorLabel->setAlignment(Qt::AlignCenter);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setContentsMargins(24, 4, 24, 4);
    ev->addWidget(m_errorLabel);
    m_retry = new QPushButton(tr("Retry"), m_errorView);
    m_retry->setObjectName(QStringLiteral("retryButton"));
    m_retry->setAccessibleName(tr("Retry"));
    m_retry->setCursor(Qt::PointingHandCursor);
    m_retry->setFlat(true);
    ev->addWidget(m_retry, 0, Qt::AlignHCenter);
    ev->addStretch(1);
    m_area->addWidget(m_errorView);
    connect(m_retry, &QPushButton::clicked, this, [this] { navigate(m_currentFolder); });

    m_view = new panes::PaneListView(m_area);
    m_view->setObjectName(QStringLiteral("fileList"));
    m_view->setAccessibleName(tr("Files"));
    m_view->setModel(m_model);
    m_view->setItemDelegate(new RowDelegate(m_model, m_view));
    panes::alignHeaderWithList(m_header, m_view);
    m_view->setEmptyText(tr("Empty folder"));
    m_area->addWidget(m_view);
    col->addWidget(m_dropArea, 1);

    m_dropArea->onDrop = [this](const DragPayload &payload) {
        m_scope.explorer->add(DropFilesEvent(payload, localId(), localId(), m_currentFolder));
    };
    m_view->dragSource = [this](int row) -> std::pair<QMimeData *, QString> {
        return {encodeDragPayload(dragPayloadFor(row)), dragLabelFor(row)};
    };
    m_view->keyHandler = [this](QKeyEvent *e) { return handleKey(e); };
    connect(m_view, &panes::PaneListView::rowClicked, this, &LocalFileListWidget::onRowClicked);
    connect(m_view, &panes::PaneListView::rowMenuRequested, this, &LocalFileListWidget::openMenu);
    connect(m_model, &LocalFileListModel::selectionChanged, this, &LocalFileListWidget::renderBar);
    connect(m_filter, &FilterField::textChanged, this, [this](const QString &text) {
        m_model->setFilter(text);
        if (m_model->rowCount() > 0 && m_view->cursorRow() < 0) m_view->setCursorRow(0);
    });
    connect(m_filter, &FilterField::closed, this, [this] {
        m_model->setFilter(QString());
        m_view->setFocus(Qt::OtherFocusReason);
    });
    connect(m_filter, &FilterField::leaveToList, this, [this] {
        m_view->setFocus(Qt::OtherFocusReason);
        if (m_model->rowCount() > 0 && m_view->cursorRow() < 0) m_view->setCursorRow(0);
    });
    loadViewSettings();

    ui::onLookChange(this, [this] { restyle(); });
    render();
    if (m_scope.explorer) {
        const ExplorerState &s = m_scope.explorer->state();
        m_lastTabPath = localTabPath(s);
        m_lastTrigger = s.refreshTrigger;
        m_clipboard = s.clipboard;
        renderBar();
        m_scope.explorer->subscribe([this](const ExplorerState &st) { follow(st); }, this);
        // After the first frame: the start folder.
        QTimer::singleShot(0, this, &LocalFileListWidget::restoreOrInit);
    }
}

LocalFileListWidget::~LocalFileListWidget() = default;

const ExplorerState &LocalFileListWidget::state() const { return m_scope.explorer->state(); }

QString LocalFileListWidget::localTabPath(const ExplorerState &s) const
{
    const qsizetype i = s.indexOfTab(localId());
    return i >= 0 ? s.tabs.at(i).currentPath : QStringLiteral("/");
}

QString LocalFileListWidget::defaultFolder()
{
    const QByteArray home = qgetenv("HOME");
    if (home.isEmpty()) return QStringLiteral("/");
    const QString h = QString::fromLocal8Bit(home);
    const QString downloads = QDir(h).filePath(QStringLiteral("Downloads"));
    if (QFileInfo(downloads).isDir()) return downloads;
    if (QFileInfo(h).isDir()) return h;
    return QStringLiteral("/");
}

void LocalFileListWidget::restoreOrInit()
{
    const QString tabPath = localTabPath(state());
    navigate(tabPath == QLatin1String("/") ? defaultFolder() : tabPath);
}

void LocalFileListWidget::follow(const ExplorerState &s)
{
    const QString tabPath = localTabPath(s);
    const bool triggered = s.refreshTrigger > m_lastTrigger;
    const bool moved = tabPath != m_lastTabPath;
    m_lastTrigger = s.refreshTrigger;
    m_lastTabPath = tabPath;
    if (s.clipboard != m_clipboard) {
        m_clipboard = s.clipboard;
        renderBar();
    }
    if (!triggered && !moved) return;
    if (!triggered) {
        const qsizetype own = m_ownNavigations.indexOf(tabPath);
        if (own >= 0) {
            // The tab followed one of this pane's own listings: nothing new
            // to read (a later listing of the pane decides what shows).
            m_ownNavigations.remove(0, own + 1);
            return;
        }
    }
    m_ownNavigations.clear();
    navigate(tabPath != m_currentFolder ? tabPath : m_currentFolder);
}

QCoro::Task<void> LocalFileListWidget::navigate(QString folder)
{
    QPointer<LocalFileListWidget> self(this);
    const quint64 generation = ++m_generation;
    m_loading = true;
    m_error.reset();
    m_model->clearSelection();
    render();
    // Read on a worker; the window keeps running meanwhile.
    const LocalListing listing = co_await onWorker(m_lister, folder);
    if (!self) co_return;
    if (generation != m_generation) {
        // A later listing started meanwhile: it decides what is shown.
        Q_EMIT listingFinished(folder);
        co_return;
    }
    m_loading = false;
    if (listing.error) {
        m_error = listing.error;
        render();
        Q_EMIT listingFinished(folder);
        co_return;
    }
    if (m_scope.explorer && localTabPath(state()) != folder) {
        m_ownNavigations.append(folder);
        m_scope.explorer->add(NavigateToEvent(localId(), folder));
    }
    m_currentFolder = folder;
    m_model->setEntries(listing.entries);
    m_view->scrollToTop();
    render();
    Q_EMIT listingFinished(folder);
}

void LocalFileListWidget::render()
{
    m_path->setFullText(m_currentFolder);
    m_up->setEnabled(m_currentFolder != QLatin1String("/"));
    if (m_loading) m_area->setCurrentIndex(0);
    else if (m_error) {
        m_errorLabel->setText(*m_error);
        m_area->setCurrentWidget(m_errorView);
    } else {
        m_area->setCurrentWidget(m_view);
    }
    renderBar();
}

void LocalFileListWidget::renderBar()
{
    const qsizetype selected = m_model->selectedPaths().size();
    m_copy->setVisible(selected > 0);
    if (selected > 0) {
        m_copy->setText(tr("Copy (") + QString::number(selected) + QStringLiteral(")"));
        m_copy->setAccessibleName(m_copy->text());
    }
    const bool remoteOnClipboard = m_clipboard && m_clipboard->hasContent() && m_clipboard->localPaths.isEmpty();
    m_download->setVisible(remoteOnClipboard);
    if (remoteOnClipboard) {
        m_download->setText(tr("Download (") + QString::number(m_clipboard->files.size()) + QStringLiteral(") ↓"));
        m_download->setAccessibleName(m_download->text());
    }
}

void LocalFileListWidget::restyle()
{
    if (m_restyling) return;
    m_restyling = true;
    m_bar->setStyleSheet(QStringLiteral("QWidget#localBar { background: %1; }"
                                        "QToolButton { border: none; border-radius: 6px; }"
                                        "QToolButton:hover { background: %2; }"
                                        "QLabel#pathLabel { color: %3; }")
                             .arg(hex(AppColors::toolbar(this)),
                                  hex(AppColors::withAlpha(AppColors::textMuted(this), 40)),
                                  hex(AppColors::textDim(this))));
    const QColor on = AppColors::textDim(this);
    const QColor off = AppColors::textMuted(this);
    m_up->setIcon(panes::barIcon(QStringLiteral("arrow_upward"), on, off));
    m_refresh->setIcon(panes::barIcon(QStringLiteral("refresh"), on, off));
    m_newFolder->setIcon(panes::barIcon(QStringLiteral("create_new_folder"), on, off));
    m_compare->setIcon(panes::barIcon(QStringLiteral("compare_arrows"), on, off));
    m_bookmark->setIcon(panes::barIcon(QStringLiteral("bookmark_add_outlined"), on, off));
    showOrder();
    m_computer->setPixmap(panes::icon(QStringLiteral("computer"), AppColors::accentViolet(), 18).pixmap(18, 18));
    // The violet buttons let the dark bar show through a little; on the light
    // bar that would pale them until their white text no longer reads.
    const int fillAlpha = AppColors::isDark(this) ? kActionFillAlphaDark : 255;
    m_copy->setIcon(panes::icon(QStringLiteral("content_copy"), Qt::white, 15));
    panes::styleFilledButton(m_copy, AppColors::withAlpha(AppColors::accentViolet(), fillAlpha), Qt::white);
    m_download->setIcon(panes::icon(QStringLiteral("download_rounded"), Qt::white, 16));
    panes::styleFilledButton(m_download, AppColors::withAlpha(AppColors::sftpDownload(this), fillAlpha), Qt::white);
    m_errorIcon->setPixmap(panes::icon(QStringLiteral("lock_outline"), AppColors::textMuted(this), 40).pixmap(40, 40));
    m_errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(hex(AppColors::textDim(this))));
    m_retry->setIcon(panes::icon(QStringLiteral("refresh"), AppColors::successGreen(this), 16));
    m_retry->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 6px 12px;"
                                          " font-weight: 600; background: transparent; border-radius: 6px; }"
                                          "QPushButton:hover { background: %2; }")
                               .arg(hex(AppColors::successGreen(this)),
                                    hex(AppColors::withAlpha(AppColors::successGreen(this), 30))));
    m_view->setStyleSheet(panes::listStyle(this));
    m_view->viewport()->update();
    m_header->update();
    m_restyling = false;
}

void LocalFileListWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (window() != m_window) {
        if (m_window) m_window->removeEventFilter(this);
        m_window = window();
        m_window->installEventFilter(this);
    }
    updateWidth();
    // The keys work the list whenever the pane comes up.
    if (!event->spontaneous()) m_view->setFocus(Qt::OtherFocusReason);
    const bool again = std::exchange(m_shownBefore, true);
    if (again && !event->spontaneous() && m_scope.explorer) {
        // Shown again after a server tab: as a fresh pane, without a
        // selection, at the local tab's folder (or the default one at "/").
        m_model->clearSelection();
        restoreOrInit();
    }
}

bool LocalFileListWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Resize) updateWidth();
    return QWidget::eventFilter(watched, event);
}

void LocalFileListWidget::updateWidth()
{
    const bool wide = window()->width() >= kWideFrom;
    if (wide == m_wide) return;
    m_wide = wide;
    static_cast<RowDelegate *>(m_view->itemDelegate())->wide = wide;
    m_view->viewport()->update();
}

void LocalFileListWidget::onRowClicked(int row)
{
    if (row < 0 || row >= m_model->rowCount()) return;
    const LocalEntry entry = m_model->entryAt(row);
    const Qt::KeyboardModifiers mods = m_view->clickModifiers();
    // Shift-click adds the rows from the last one clicked; Ctrl-click ticks
    // a row (a folder too) without opening it.
    if (mods & Qt::ShiftModifier) {
        const int anchor = m_anchor.isEmpty() ? -1 : m_model->rowOfPath(m_anchor);
        m_model->selectRange(anchor >= 0 ? anchor : row, row);
        m_view->setCursorRow(row);
        return;
    }
    m_anchor = entry.path;
    m_model->toggle(entry.path);
    if (entry.isDirectory && !(mods & Qt::ControlModifier)) navigate(entry.path);
}

void LocalFileListWidget::refreshFolder() { navigate(m_currentFolder); }

QCoro::Task<void> LocalFileListWidget::goToParent()
{
    if (m_currentFolder == QLatin1String("/")) co_return;
    QPointer<LocalFileListWidget> self(this);
    const QString left = m_currentFolder;
    const QString parent = localParentPath(left);
    co_await navigate(parent);
    if (!self || m_currentFolder != parent || m_loading) co_return;
    m_view->setCursorRow(m_model->rowOfPath(left));
}

bool LocalFileListWidget::handleKey(QKeyEvent *event)
{
    // Each key does what its button or menu entry does, through the same
    // function. The keyboard cursor is the list's current row; the check
    // boxes are the selection.
    const panes::PaneKey key = panes::paneKeyOf(event);
    using K = panes::PaneKey;
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (key == K::none && m_area->currentWidget() == m_view) {
        // Shift with a movement key ticks the rows passed over.
        if (mods == Qt::ShiftModifier) {
            QKeyEvent plain(event->type(), event->key(), Qt::NoModifier);
            const int from = m_view->cursorRow();
            if (const auto to = m_view->rowForKey(from, &plain)) {
                if (m_model->rowCount() == 0) return true;
                m_model->selectRange(from < 0 ? *to : from, *to);
                m_view->setCursorRow(*to);
                return true;
            }
        }
        // Typing a name's first letters opens the filter with them.
        const QString text = event->text();
        if (!(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) && !text.isEmpty()
            && text.at(0).isPrint() && !text.at(0).isSpace()) {
            m_filter->open(text);
            return true;
        }
    }
    if (key == K::none || key == K::back || key == K::forward) return false;
    // Key-down only: a held key acts once (holding V pastes once).
    if (event->isAutoRepeat()) return true;
    const int row = m_view->cursorRow();
    const bool onRow = row >= 0 && row < m_model->rowCount() && m_area->currentWidget() == m_view;
    switch (key) {
    case K::open:
        if (onRow) onRowClicked(row);
        break;
    case K::toggle:
        if (onRow) m_model->toggle(m_model->entryAt(row).path);
        break;
    case K::parent: goToParent(); break;
    case K::refresh: refreshFolder(); break;
    case K::rename:
        if (onRow) promptRename(m_model->entryAt(row));
        break;
    case K::remove: {
        // The checked rows (the cursor row among them, or the first checked
        // one, stands for them all), else the cursor row alone.
        const QStringList checked = m_model->selectedPaths();
        int target = onRow ? row : -1;
        if (!checked.isEmpty() && !(onRow && m_model->isSelected(m_model->entryAt(row).path)))
            target = m_model->rowOfPath(checked.first());
        if (target >= 0) confirmDelete(m_model->entryAt(target));
        break;
    }
    case K::checkAll: m_model->selectAll(); break;
    case K::clear:
        // Escape empties the filter first, then the selection.
        if (m_filter->isVisible()) {
            m_filter->clear();
            m_model->setFilter(QString());
        } else {
            m_model->clearSelection();
        }
        break;
    case K::copy: copySelected(); break;
    case K::paste: pasteHere(); break;
    case K::filter: m_filter->open(); break;
    case K::hidden: setShowHidden(!m_model->showsHidden()); break;
    case K::none:
    case K::back:
    case K::forward: break;
    }
    return true;
}

void LocalFileListWidget::sortBy(int column)
{
    const auto c = PaneOrder::Column(column);
    PaneOrder order = m_model->order();
    order.descending = order.column == c ? !order.descending : false;
    order.column = c;
    m_model->setOrder(order);
    if (!m_settingsLoaded) m_viewChangedBeforeLoad = true;
    showOrder();
    storeViewSettings();
}

void LocalFileListWidget::setShowHidden(bool show)
{
    m_model->setShowHidden(show);
    if (!m_settingsLoaded) m_viewChangedBeforeLoad = true;
    showOrder();
    storeViewSettings();
}

void LocalFileListWidget::showOrder()
{
    auto *header = static_cast<ColumnHeader *>(m_header);
    header->order = m_model->order();
    header->update();
    const bool hidden = m_model->showsHidden();
    m_hidden->setChecked(hidden);
    const QString tip = hidden ? tr("Hide hidden files") : tr("Show hidden files");
    m_hidden->setToolTip(tip + QStringLiteral(" (Ctrl+H)"));
    m_hidden->setAccessibleName(tip);
    m_hidden->setIcon(panes::barIcon(hidden ? QStringLiteral("visibility") : QStringLiteral("visibility_off"),
                                     AppColors::textDim(this), AppColors::textMuted(this)));
}

void LocalFileListWidget::storeViewSettings()
{
    if (!m_scope.storage) return;
    const PaneOrder order = m_model->order();
    const bool hidden = m_model->showsHidden();
    [](QPointer<LocalFileListWidget> self, StorageService *storage, PaneOrder order, bool hidden) -> DetachedTask {
        co_await storage->updateSetting(QStringLiteral("local_pane_sort"), order.toSetting());
        co_await storage->updateSetting(QStringLiteral("show_hidden_files"), Json(hidden));
        if (self) Q_EMIT self->viewSettingsStored();
    }(QPointer<LocalFileListWidget>(this), m_scope.storage, order, hidden);
}

void LocalFileListWidget::loadViewSettings()
{
    if (!m_scope.storage) {
        m_settingsLoaded = true;
        showOrder();
        return;
    }
    [](QPointer<LocalFileListWidget> self, StorageService *storage) -> DetachedTask {
        const Json settings = co_await storage->loadSettings();
        if (!self) co_return;
        self->m_settingsLoaded = true;
        // A choice the user made meanwhile wins over the stored one.
        if (settings.is_object() && !self->m_viewChangedBeforeLoad) {
            PaneOrder order = PaneOrder::fromSetting(settings, "local_pane_sort");
            // The local pane shows no permissions column.
            if (order.column == PaneOrder::Column::permissions) order.column = PaneOrder::Column::name;
            self->m_model->setOrder(order);
            const auto hidden = settings.find("show_hidden_files");
            if (hidden != settings.end() && hidden->is_boolean()) self->m_model->setShowHidden(hidden->get<bool>());
        }
        self->showOrder();
        Q_EMIT self->viewSettingsRead();
    }(QPointer<LocalFileListWidget>(this), m_scope.storage);
}

void LocalFileListWidget::copySelected()
{
    const QStringList paths = m_model->selectedPaths();
    if (paths.isEmpty()) return;
    m_scope.explorer->add(CopyLocalFilesEvent(paths, localId()));
    ui::showSnackBar(this, tr("Copied ") + QString::number(paths.size()) + tr(" item(s) from Local"),
                     AppColors::snackbarBackground(this), 2000);
}

void LocalFileListWidget::pasteHere()
{
    const ExplorerState &s = state();
    if (!s.clipboard || !s.clipboard->hasContent()) return;
    m_scope.explorer->add(PasteFilesEvent(localId(), localId(), m_currentFolder));
}

DragPayload LocalFileListWidget::dragPayloadFor(int row) const
{
    DragPayload p;
    p.type = QStringLiteral("local");
    p.tabId = localId();
    p.serverId = localId();
    const QStringList selected = m_model->selectedPaths();
    p.paths = selected.isEmpty() ? QStringList{m_model->entryAt(row).path} : selected;
    return p;
}

QString LocalFileListWidget::dragLabelFor(int row) const
{
    const qsizetype selected = m_model->selectedPaths().size();
    if (selected == 0) return m_model->entryAt(row).name;
    return QString::number(selected) + tr(" local file(s)");
}

QStringList LocalFileListWidget::actionList(const LocalEntry &entry) const
{
    if (m_model->isSelected(entry.path)) return m_model->selectedPaths();
    return {entry.path};
}

void LocalFileListWidget::compareWith(const QString &folder)
{
    CompareSide left;
    left.serverId = localId();
    left.root = folder;
    left.sftp = m_scope.sftp;
    left.ssh = m_scope.sftp ? m_scope.sftp->sshService() : nullptr;
    openCompareWithMenu(this, m_scope, left, QCursor::pos());
}

void LocalFileListWidget::openMenu(int row, const QPoint &globalPos)
{
    if (row < 0 || row >= m_model->rowCount()) return;
    const LocalEntry entry = m_model->entryAt(row);
    // The menu concerns what is ticked: a row outside the ticked ones
    // becomes the only ticked row first.
    if (!m_model->isSelected(entry.path)) {
        m_model->clearSelection();
        m_model->select(entry.path);
        m_anchor = entry.path;
    }
    m_view->setCursorRow(row);
    const bool clip = state().clipboard && state().clipboard->hasContent();
    ContextMenuRegion::Entry e{entry.name, entry.isDirectory, clip};
    QPointer<LocalFileListWidget> self(this);
    ContextMenuRegion::open(
        ContextMenuRegion::Kind::local, e, this, globalPos, [self, entry](ContextMenuRegion::Action action) {
            if (!self) return;
            using A = ContextMenuRegion::Action;
            switch (action) {
            case A::copy:
                // Ticked by the right-click unless it was unticked meanwhile.
                self->m_model->select(entry.path);
                self->copySelected();
                break;
            case A::paste: self->pasteHere(); break;
            case A::preview: openPreview(self, entry.path, entry.name); break;
            case A::bookmark:
                self->m_scope.explorer->add(AddBookmarkEvent(localId(), entry.path, QStringLiteral("Local")));
                break;
            case A::open: self->openEntry(entry); break;
            case A::edit: break; // server files only
            case A::permissions: self->promptPermissions(entry); break;
            case A::rename: self->promptRename(entry); break;
            case A::move: self->promptMove(entry); break;
            case A::remove: self->confirmDelete(entry); break;
            case A::compress:
                self->m_scope.explorer->add(CompressToZipEvent(localId(), localId(), self->actionList(entry), true));
                break;
            case A::extract:
                self->m_scope.explorer->add(
                    ExtractArchiveEvent(localId(), localId(), entry.path, self->m_currentFolder, true));
                break;
            case A::compare: self->compareWith(entry.path); break;
            }
        });
}

QCoro::Task<void> LocalFileListWidget::openEntry(LocalEntry entry)
{
    QPointer<LocalFileListWidget> self(this);
    std::optional<QString> failure;
    try {
        co_await openLocalCopy(m_scope, entry.path, false);
    } catch (...) {
        failure = olv::errorText(std::current_exception());
    }
    if (self && failure)
        ui::showSnackBar(this, tr("Failed to open: ") + *failure, AppColors::snackbarBackground(this));
}

QCoro::Task<void> LocalFileListWidget::promptPermissions(LocalEntry entry)
{
    QPointer<LocalFileListWidget> self(this);
    struct stat st {};
    const bool known = ::stat(localfs::encodeName(entry.path).constData(), &st) == 0;
    PermissionsDialog::Entry shown{entry.name, entry.isDirectory, known ? quint32(st.st_mode & 07777u) : 0644u,
                                   {}, {}};
    if (known) {
        const QFileInfo info(entry.path);
        shown.owner = info.owner().isEmpty() ? QString::number(st.st_uid) : info.owner();
        shown.group = info.group().isEmpty() ? QString::number(st.st_gid) : info.group();
    }
    const auto choice = co_await PermissionsDialog::ask(this, shown);
    if (!self || !choice) co_return;
    m_scope.explorer->add(
        ChangePermissionsEvent(localId(), localId(), entry.path, choice->mode, choice->filesInside, choice->foldersInside));
}

QCoro::Task<void> LocalFileListWidget::confirmDelete(LocalEntry entry)
{
    QPointer<LocalFileListWidget> self(this);
    const QStringList paths = actionList(entry);
    bool yes = false;
    if (paths.size() == 1) {
        yes = co_await panes::confirm(this, QStringLiteral("deleteDialog"), tr("Confirm Delete"),
                                      tr("Are you sure you want to delete \"%1\"? This will also delete all "
                                         "sub-files if it is a folder.")
                                          .arg(entry.name),
                                      tr("Delete"), AppColors::errorRed());
    } else {
        const QString n = QString::number(paths.size());
        yes = co_await panes::confirm(this, QStringLiteral("deleteDialog"), tr("Delete %1 items").arg(n),
                                      tr("Are you sure you want to delete these %1 items? This will also "
                                         "delete all sub-files inside folders.")
                                          .arg(n),
                                      tr("Delete"), AppColors::errorRed());
    }
    if (!self || !yes) co_return;
    m_scope.explorer->add(DeleteFilesEvent(localId(), localId(), {}, paths));
    m_model->removeFromSelection(paths);
}

QCoro::Task<void> LocalFileListWidget::promptRename(LocalEntry entry)
{
    QPointer<LocalFileListWidget> self(this);
    const auto name = co_await panes::promptText(this, QStringLiteral("renameDialog"), tr("Rename"), tr("New name"),
                                                 entry.name, tr("Rename"), QColor::fromRgba(0xFF448AFF), true,
                                                 !entry.isDirectory);
    if (!self || !name) co_return;
    m_scope.explorer->add(RenameFileEvent(localId(), localId(), entry.path, *name, true));
}

QCoro::Task<void> LocalFileListWidget::promptMove(LocalEntry entry)
{
    QPointer<LocalFileListWidget> self(this);
    const QStringList paths = actionList(entry);
    const auto folder = co_await DirectoryPickerDialog::show(this, m_scope, localId(), m_currentFolder,
                                                             DirectoryPickerDialog::Mode::local);
    if (!self || !folder) co_return;
    m_scope.explorer->add(MoveFilesEvent(localId(), localId(), localId(), localId(), paths, *folder));
}

QCoro::Task<void> LocalFileListWidget::promptNewFolder()
{
    QPointer<LocalFileListWidget> self(this);
    const QString parent = m_currentFolder;
    const auto name = co_await panes::promptText(this, QStringLiteral("newFolderDialog"), tr("New Folder"),
                                                 tr("Folder name"), QString(), tr("Create"),
                                                 AppColors::successGreen(), false);
    if (!self || !name) co_return;
    m_scope.explorer->add(CreateDirectoryEvent(localId(), localId(), parent, *name));
}

} // namespace olv
