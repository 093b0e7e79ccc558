/*
 * Shows one server tab's folder as a list with a path bar, a filter and a sortable header, and
 * turns clicks, keys, menu choices and drops into events for the explorer bloc. Data runs in a
 * circle: a handler reads the active tab from the state, adds an event, and the state that follows
 * comes back through render, which fills the row model and the bar. Selection, sort order and
 * filter live in the row model, while the pane itself remembers what it last rendered, so that
 * repeated states leave the rows alone. Dialogs, previews and remote edits are coroutines that
 * take the tab before their first wait and test that the pane still exists after it. Sort order
 * and hidden-file choice are read from the settings once and written back on each change.
 */
#include "features/explorer/widgets/file_list_widget.h"

#include "core/errors.h"
#include "core/services/remote_editor.h"
#include "core/ssh/sftp_service.h"
#include "features/compare/widgets/compare_with_menu.h"
#include "features/explorer/bloc/explorer_bloc.h"
#include "features/explorer/models/drag_payload_mime.h"
#include "features/explorer/models/file_kinds.h"
#include "features/explorer/models/open_local_copy.h"
#include "features/explorer/models/preview_download.h"
#include "features/explorer/models/remote_file_list_model.h"
#include "features/explorer/widgets/context_menu_region.h"
#include "core/services/storage_service.h"
#include "core/async/detached_task.h"
#include "features/explorer/widgets/directory_picker_dialog.h"
#include "features/explorer/widgets/filter_field.h"
#include "features/explorer/widgets/pane_parts.h"
#include "features/explorer/widgets/permissions_dialog.h"
#include "features/explorer/widgets/path_field.h"
#include "ui/app_colors.h"
#include "ui/look.h"
#include "ui/snack_bar.h"
#include "ui/fonts.h"

#if __has_include("features/explorer/widgets/file_preview_widget.h")
#include "features/explorer/widgets/file_preview_widget.h"
// Defined only when the header above is found; without it openPreview compiles to an empty
// function, and previewReady is still emitted for a finished download.
#define OLV_HAS_FILE_PREVIEW 1
#endif

#include <QCursor>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

namespace olv {

using ui::AppColors;

namespace {

// Compact rows, as desktop file managers draw them.
constexpr int kRowHeight = 28;
constexpr int kIconLeft = 16;
constexpr int kIconSize = 20;
// Works out to 16 + 20 + 12 = 48. Rows and header both start their names here, so a change moves
// them together.
constexpr int kNameLeft = kIconLeft + kIconSize + 12;
constexpr int kSizeWidth = 90;
constexpr int kModifiedWidth = 150;
constexpr int kPermsWidth = 70;
constexpr int kRightPadding = 12;


using panes::hex;

// The right-hand columns of a row or the header: Size, Modified, Perms.
struct Columns {
    QRect size, modified, perms;
    // The x where the name has to end, which depends on whether the three columns are drawn.
    int nameRight;
};

// Lays the columns out from the right edge, so that names take up what is left. With r spanning x
// 0 to 999, right is 987, perms starts at 918, modified at 768 and size at 678; the name ends at
// 666 when wide, or at 987 when not. The three column rectangles are filled in for a narrow window
// too, so callers test wide before using them.
Columns columnsIn(const QRect &r, bool wide)
{
    Columns c;
    const int right = r.right() - kRightPadding;
    c.perms = QRect(right - kPermsWidth + 1, r.top(), kPermsWidth, r.height());
    c.modified = QRect(c.perms.left() - kModifiedWidth, r.top(), kModifiedWidth, r.height());
    c.size = QRect(c.modified.left() - kSizeWidth, r.top(), kSizeWidth, r.height());
    c.nameRight = wide ? c.size.left() - 12 : right;
    return c;
}

// A font sized in pixels reports a point size of -1, in which case 9 is used; otherwise the result
// is half a point below the base, 10 becoming 9.5.
QFont monospace(const QFont &base)
{
    QFont f = ui::monospaceFont(base);
    f.setPointSizeF(base.pointSizeF() > 0 ? base.pointSizeF() - 0.5 : 9);
    return f;
}

// _FileRow: icon, name and, on a wide window, size, date and permissions.
class RowDelegate : public QStyledItemDelegate {
public:
    RowDelegate(RemoteFileListModel *model, QObject *parent) : QStyledItemDelegate(parent), m_model(model) {}
    // Set by updateWidth together with the header's flag of the same name; the two must agree or
    // captions and cells no longer line up.
    bool wide = true;

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The window decides the look: a styled list may carry a see-through palette.
        const QWidget *w = option.widget ? option.widget->window() : nullptr;
        // Reads the entry straight from the model by row number, not through roles, so the view
        // has to show this model directly: a sorting or filtering proxy in between would make the
        // numbers mean other rows.
        const SftpFileModel &e = m_model->entryAt(index.row());
        const bool selected = index.data(RemoteFileListModel::SelectedRole).toBool();
        // The pen and font changed below belong to a painter shared with the other rows; the
        // restore at the end keeps them from leaking into the next one.
        p->save();
        panes::paintRowBackground(p, option, selected, 77, w);

        const QRect r = option.rect;
        const QString iconName = filekinds::remoteFileIcon(e.extension(), e.isDirectory);
        const QColor iconColor = e.isDirectory ? AppColors::remoteFolder(w) : AppColors::textMuted(w);
        // The 1 makes up for the rounding in center(): a 28 pixel row at y 0 has its center at 13,
        // so the icon covers 4 to 23 with 4 pixels free on both sides.
        const QRect iconRect(r.left() + kIconLeft, r.center().y() - kIconSize / 2 + 1, kIconSize, kIconSize);
        panes::paintIcon(p, iconRect, iconName, iconColor);
        if (e.isSymlink) panes::paintLinkBadge(p, iconRect, w);

        const Columns cols = columnsIn(r, wide);
        const QRect nameRect(r.left() + kNameLeft, r.top(), cols.nameRight - r.left() - kNameLeft, r.height());
        panes::paintRowName(p, option, nameRect, e.name, selected ? AppColors::textMain(w) : AppColors::textDim(w));
        // The selected row is the keyboard cursor.
        if (selected && (option.state & QStyle::State_HasFocus)) panes::paintRowCursor(p, option);
        if (wide) {
            // On the selected row's tint the details take the brighter dim
            // tone: the muted one does not read on it.
            p->setPen(selected ? AppColors::textDim(w) : AppColors::textMuted(w));
            // Each holds its text in all but a 10 pixel gap at its right.
            p->drawText(cols.size.adjusted(0, 0, -10, 0), Qt::AlignVCenter | Qt::AlignLeft, e.formattedSize());
            p->drawText(cols.modified.adjusted(0, 0, -10, 0), Qt::AlignVCenter | Qt::AlignLeft,
                        m_model->dateText(index.row()));
            // Set last, because text drawn after this would be monospace too. The base is the
            // option's font, so the column follows the size of the list's own.
            p->setFont(monospace(option.font));
            p->drawText(cols.perms, Qt::AlignVCenter | Qt::AlignLeft, e.permissions);
        }
        p->restore();
    }

    // The height is what matters here; columns are laid out from the rectangle the view hands to
    // paint, not from this width.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {200, kRowHeight}; }

private:
    // Borrowed from the pane, which creates the model before the delegate.
    RemoteFileListModel *m_model;
};

// _ColumnHeader: "Name" and, on a wide window, the three fixed columns. A
// click on a caption sorts by that column, a second click reverses it; the
// sorted column shows an arrow.
class ColumnHeader : public QWidget {
    // Gives the class its own translation context for tr(), since it has no Q_OBJECT macro.
    Q_DECLARE_TR_FUNCTIONS(ColumnHeader)
public:
    explicit ColumnHeader(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("columnHeader"));
        setFixedHeight(26);
        setCursor(Qt::PointingHandCursor);
    }
    bool wide = true;
    // A copy of the model's order, used only for drawing the arrow. showOrder refreshes it, so a
    // change of order that skips showOrder leaves the arrow on the old column.
    PaneOrder order;
    std::function<void(PaneOrder::Column)> onClicked;
    QStringList shownTitles() const
    {
        QStringList t{tr("Name")};
        if (wide) t << tr("Size") << tr("Modified") << tr("Perms");
        return t;
    }
    // The caption's area of a column in this header.
    QRect captionRect(PaneOrder::Column column) const
    {
        const QRect r = contentsRect();
        // The width is right() + 1 so that the rectangle's own right edge falls on the edge of the
        // contents: a right margin on the header moves the captions left by the same amount.
        const Columns cols = columnsIn(QRect(0, 0, r.right() + 1, height()), wide);
        switch (column) {
        case PaneOrder::Column::name: return QRect(kNameLeft, 0, cols.nameRight - kNameLeft, height());
        case PaneOrder::Column::size: return cols.size;
        case PaneOrder::Column::modified: return cols.modified;
        case PaneOrder::Column::permissions: return cols.perms;
        }
        return {};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QRect r = panes::beginColumnHeader(p, this, AppColors::background(this));
        const Columns cols = columnsIn(r, wide);
        // Draws a caption and, for the sorted column alone, an arrow 4 pixels after its text: a
        // caption at x 678 that is 30 pixels wide gets its arrow at 712. The arrow takes the pen's
        // color and so matches the text.
        const auto caption = [&](PaneOrder::Column column, const QRect &rect, const QString &text) {
            p.drawText(rect, Qt::AlignVCenter, text);
            if (order.column != column) return;
            const int x = rect.left() + p.fontMetrics().horizontalAdvance(text) + 4;
            panes::paintIcon(&p, QRect(x, rect.center().y() - 7, 14, 14),
                             order.descending ? QStringLiteral("arrow_downward") : QStringLiteral("arrow_upward"),
                             p.pen().color());
        };
        caption(PaneOrder::Column::name, QRect(kNameLeft, 0, cols.nameRight - kNameLeft, r.height()), tr("Name"));
        if (wide) {
            caption(PaneOrder::Column::size, cols.size, tr("Size"));
            caption(PaneOrder::Column::modified, cols.modified, tr("Modified"));
            caption(PaneOrder::Column::permissions, cols.perms, tr("Perms"));
        }
    }
    // Sorting happens on release of the left button. Clicks left of the name, or in the 12 pixel
    // gap between name and size, hit no caption and do nothing.
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (e->button() != Qt::LeftButton || !onClicked) return;
        for (PaneOrder::Column c : {PaneOrder::Column::name, PaneOrder::Column::size, PaneOrder::Column::modified,
                                    PaneOrder::Column::permissions}) {
            // In a narrow window the other columns still have rectangles although nothing is drawn
            // there, so they are passed over.
            if (c != PaneOrder::Column::name && !wide) continue;
            if (captionRect(c).contains(e->position().toPoint())) {
                onClicked(c);
                return;
            }
        }
    }
};

// The card shown while a file downloads for its preview: a spinner, the bytes
// received so far and "Cancel". It cannot be closed any other way.
class PreviewCard : public QDialog {
    Q_DECLARE_TR_FUNCTIONS(PreviewCard)
public:
    explicit PreviewCard(QWidget *parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    {
        setObjectName(QStringLiteral("previewCard"));
        setAccessibleName(tr("Downloading for preview..."));
        // done() deletes the card because of this attribute, which is why previewFile holds it in
        // a QPointer and tests that after each wait.
        setAttribute(Qt::WA_DeleteOnClose);
        setAttribute(Qt::WA_StyledBackground);
        setModal(true);
        auto *col = new QVBoxLayout(this);
        col->setContentsMargins(28, 24, 28, 18);
        col->setSpacing(12);
        auto *spin = new panes::Spinner(AppColors::successGreen(), 34, this);
        col->addWidget(spin, 0, Qt::AlignHCenter);
        auto *title = new QLabel(tr("Downloading for preview..."), this);
        title->setObjectName(QStringLiteral("cardTitle"));
        title->setAlignment(Qt::AlignCenter);
        col->addWidget(title);
        m_bytes = new QLabel(this);
        m_bytes->setObjectName(QStringLiteral("bytesReceived"));
        m_bytes->setAlignment(Qt::AlignCenter);
        col->addWidget(m_bytes);
        auto *cancel = new QPushButton(tr("Cancel"), this);
        cancel->setObjectName(QStringLiteral("cancelPreviewButton"));
        cancel->setAccessibleName(tr("Cancel"));
        cancel->setCursor(Qt::PointingHandCursor);
        // Keeps Enter from pressing Cancel, as a dialog would otherwise take this button for its
        // default.
        cancel->setAutoDefault(false);
        connect(cancel, &QPushButton::clicked, this, [this] {
            // Has to be set before done(): that call emits finished, and the handler in
            // previewFile asks cancelled() to decide whether to throw the partial file away.
            m_cancelled = true;
            done(QDialog::Rejected);
        });
        col->addWidget(cancel, 0, Qt::AlignHCenter);
        // Writes the first "received" text, so it must come after m_bytes has been created.
        setReceived(0);
        setStyleSheet(QStringLiteral("QDialog#previewCard { background: %1; border: 1px solid %2; border-radius: 12px; }"
                                     "QLabel#cardTitle { color: %3; font-weight: 600; }"
                                     "QLabel#bytesReceived { color: %4; }"
                                     "QPushButton { background: transparent; color: %4; border: 1px solid %2;"
                                     " border-radius: 6px; padding: 5px 16px; }"
                                     "QPushButton:hover { color: %3; }")
                          .arg(hex(AppColors::dialogBackground(parent)), hex(AppColors::divider(parent)),
                               hex(AppColors::textMain(parent)), hex(AppColors::textDim(parent))));
        setMinimumWidth(280);
    }
    void setReceived(qint64 bytes)
    {
        m_bytes->setText(tr("%1 received").arg(filekinds::formatLocalSize(bytes)));
    }
    bool cancelled() const { return m_cancelled; }

    // Escape and clicks elsewhere do not close the card; only Cancel does.
    void reject() override {}

private:
    QLabel *m_bytes;
    bool m_cancelled = false;
};

// Opens the viewer on a local file that is already complete; previewFile calls it after the
// download has been finished and the card closed.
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

// Builds the widgets first, then starts loading the settings, then follows the explorer state. The
// order counts: both showOrder and render use the header, the view and the bar's buttons, and
// without a storage service showOrder runs at once, inside this constructor.
FileListWidget::FileListWidget(const AppScope &scope, QWidget *parent)
    : QWidget(parent), m_scope(scope), m_model(new RemoteFileListModel(this))
{
    setObjectName(QStringLiteral("remoteFileList"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack);

    auto *spinner = new panes::Spinner(AppColors::accentViolet(), 36, m_stack);
    spinner->setObjectName(QStringLiteral("loadingSpinner"));
    // The spinner is page 0 and the content page 1; render picks the page by these numbers, so the
    // order of the two addWidget calls matters.
    m_stack->addWidget(spinner);

    m_content = new QWidget(m_stack);
    auto *col = new QVBoxLayout(m_content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    // _PathBar
    m_pathBar = new QWidget(m_content);
    m_pathBar->setObjectName(QStringLiteral("pathBar"));
    m_pathBar->setAttribute(Qt::WA_StyledBackground);
    auto *bar = new QHBoxLayout(m_pathBar);
    bar->setContentsMargins(8, 6, 10, 6);
    bar->setSpacing(2);
    m_back = panes::barButton(QStringLiteral("backButton"), tr("Back"), m_pathBar);
    m_forward = panes::barButton(QStringLiteral("forwardButton"), tr("Forward"), m_pathBar);
    m_refresh = panes::barButton(QStringLiteral("refreshButton"), tr("Refresh"), m_pathBar);
    m_newFolder = panes::barButton(QStringLiteral("newFolderButton"), tr("New Folder"), m_pathBar);
    m_bookmark = panes::barButton(QStringLiteral("bookmarkFolderButton"), tr("Bookmark this folder"), m_pathBar);
    m_up = panes::barButton(QStringLiteral("upButton"), tr("Up"), m_pathBar);
    m_compare = panes::barButton(QStringLiteral("compareWithButton"), tr("Compare with…"), m_pathBar);
    m_hidden = panes::barButton(QStringLiteral("hiddenFilesButton"), tr("Hide hidden files"), m_pathBar);
    m_hidden->setCheckable(true);
    // Checked stands for hidden files being shown. This is only the look before the settings are
    // read; showOrder later sets it from the model.
    m_hidden->setChecked(true);
    for (auto *b : {m_back, m_forward, m_up, m_refresh, m_newFolder, m_bookmark, m_hidden, m_compare}) bar->addWidget(b);
    bar->addSpacing(6);
    m_path = new PathField(m_pathBar);
    m_path->setObjectName(QStringLiteral("pathField"));
    m_path->setFont(monospace(font()));
    bar->addWidget(m_path, 1);
    connect(m_path, &PathField::pathEntered, this, &FileListWidget::goToPath);
    auto *typePath = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this);
    // Limits Ctrl+L to the time the focus is inside this pane, so that the same keys stay free for
    // other parts of the window.
    typePath->setContext(Qt::WidgetWithChildrenShortcut);
    connect(typePath, &QShortcut::activated, m_path, &PathField::startEditing);
    bar->addSpacing(6);
    m_paste = panes::filledButton(QStringLiteral("pasteButton"), m_pathBar);
    m_paste->hide();
    bar->addWidget(m_paste);
    col->addWidget(m_pathBar);

    connect(m_back, &QToolButton::clicked, this, &FileListWidget::goBack);
    connect(m_forward, &QToolButton::clicked, this, &FileListWidget::goForward);
    connect(m_up, &QToolButton::clicked, this, &FileListWidget::goToParent);
    connect(m_refresh, &QToolButton::clicked, this, &FileListWidget::refreshFolder);
    connect(m_newFolder, &QToolButton::clicked, this, [this] { promptNewFolder(); });
    connect(m_bookmark, &QToolButton::clicked, this, &FileListWidget::bookmarkFolder);
    connect(m_compare, &QToolButton::clicked, this, [this] { compareWith(state().activeTab().currentPath); });
    connect(m_paste, &QPushButton::clicked, this, &FileListWidget::pasteHere);
    // Uses clicked, not toggled: showOrder calls setChecked on this button, and with toggled that
    // would come back here and store the settings again.
    connect(m_hidden, &QToolButton::clicked, this, [this](bool checked) { setShowHidden(checked); });

    m_filter = new FilterField(m_content);
    col->addWidget(m_filter);

    // _ColumnHeader
    m_header = new ColumnHeader(m_content);
    // The header's class is known only in this file, so the member is cast back to reach its
    // callback. The column travels as an int, which sortBy turns back into the enum.
    static_cast<ColumnHeader *>(m_header)->onClicked = [this](PaneOrder::Column c) { sortBy(int(c)); };
    col->addWidget(m_header);

    // The list area, a drop target in every state.
    m_dropArea = new panes::DropArea(m_content);
    m_dropArea->setObjectName(QStringLiteral("remoteDropArea"));
    m_dropArea->acceptsFileUrls = true;
    auto *areaLayout = new QVBoxLayout(m_dropArea);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    m_view = new panes::PaneListView(m_dropArea);
    m_view->setObjectName(QStringLiteral("fileList"));
    m_view->setAccessibleName(tr("Files"));
    m_view->setModel(m_model);
    m_view->setItemDelegate(new RowDelegate(m_model, m_view));
    panes::alignHeaderWithList(m_header, m_view);
    m_view->setEmptyText(tr("Empty directory"));
    areaLayout->addWidget(m_view);
    col->addWidget(m_dropArea, 1);
    m_stack->addWidget(m_content);

    // The target is read from the state when the drop happens, so files land in the folder open at
    // that moment and not in the one shown when the pane was built.
    m_dropArea->onDrop = [this](const DragPayload &payload) {
        const TabModel tab = state().activeTab();
        m_scope.explorer->add(DropFilesEvent(payload, tab.tabId, tab.serverId, tab.currentPath));
    };
    // Builds the drag for a row from the active tab and targetsFor: dragging one of three selected
    // rows carries all three under the label "3 items", while dragging an unselected row carries
    // that one under its own name.
    m_view->dragSource = [this](int row) -> std::pair<QMimeData *, QString> {
        const TabModel tab = state().activeTab();
        const SftpFileModel &entry = m_model->entryAt(row);
        DragPayload payload;
        payload.type = QStringLiteral("sftp");
        payload.tabId = tab.tabId;
        payload.serverId = tab.serverId;
        // A selected row carries the whole selection along.
        payload.files = targetsFor(entry);
        const QString label =
            payload.files.size() == 1 ? entry.name : tr("%1 items").arg(payload.files.size());
        return {encodeDragPayload(payload), label};
    };
    m_view->keyHandler = [this](QKeyEvent *e) { return handleKey(e); };
    connect(m_view, &panes::PaneListView::rowClicked, this, &FileListWidget::onRowClicked);
    connect(m_view, &panes::PaneListView::cursorMoved, this, &FileListWidget::selectRow);
    connect(m_view, &panes::PaneListView::rowMenuRequested, this, &FileListWidget::openMenu);
    connect(m_filter, &FilterField::textChanged, this, [this](const QString &text) {
        m_model->setFilter(text);
        // Filtering can leave the list without a cursor; the first match then gets it, so the
        // arrow keys have a place to start.
        if (m_model->rowCount() > 0 && m_view->cursorRow() < 0) m_view->setCursorRow(0);
    });
    connect(m_filter, &FilterField::closed, this, [this] {
        m_model->setFilter(QString());
        m_view->setFocus(Qt::OtherFocusReason);
        const auto &current = m_model->selectedPath();
        // Removing the filter renumbers the rows, so the selected entry is looked up again by its
        // path instead of keeping the old row number.
        if (current) m_view->setCursorRow(m_model->rowOfPath(*current));
    });
    connect(m_filter, &FilterField::leaveToList, this, [this] {
        m_view->setFocus(Qt::OtherFocusReason);
        // Unlike typing in the filter, leaving it for the list also selects a row: the one under
        // the cursor, or the first if there is none.
        if (m_model->rowCount() > 0) selectRow(qMax(0, m_view->cursorRow()));
    });
    // The call returns before stored settings have arrived, so the pane may show its default order
    // for a while. A choice made in that time is noted in m_viewChangedBeforeLoad.
    loadViewSettings();

    ui::onLookChange(this, [this] { restyle(); });
    // The pane can be built without an explorer and then stays empty; the first rendering comes
    // from the state as it stands now.
    if (m_scope.explorer) {
        m_scope.explorer->subscribe([this](const ExplorerState &s) { render(s); }, this);
        render(m_scope.explorer->state());
    }
}

FileListWidget::~FileListWidget() = default;

// Needs an explorer in the scope, since the pointer is used as it is. The reference is to the
// bloc's current state, so the coroutines copy the tab out of it before they wait.
const ExplorerState &FileListWidget::state() const { return m_scope.explorer->state(); }

// Brings the pane in line with a state and may be called with the same one again: each part
// compares with what was last shown and skips its work if nothing changed. The m_shown fields must
// keep the previous rendering's values until the end, because the tests in between compare against
// them.
void FileListWidget::render(const ExplorerState &s)
{
    // Loading: the spinner alone.
    m_stack->setCurrentIndex(s.status == ExplorerStatus::loading ? 0 : 1);

    const TabModel tab = s.activeTab();
    // The history's length is tested besides equality, so that a longer or shorter history updates
    // the arrows even if the two tabs otherwise count as equal.
    if (!(tab == m_tab) || tab.history.size() != m_tab.history.size()) {
        // Index 0 is the oldest folder, so going back needs an index of at least 1. goBack applies
        // the same test for the keyboard, which does not pass through the button.
        m_back->setEnabled(tab.historyIndex >= 1);
        m_forward->setEnabled(tab.canGoForward());
        m_up->setEnabled(!tab.isLocal() && tab.currentPath != QLatin1String("/"));
        m_path->setPath(tab.currentPath);
        m_tab = tab;
    }
    if (s.clipboard != m_clipboard) {
        m_clipboard = s.clipboard;
        const bool show = m_clipboard && m_clipboard->hasContent();
        if (show) {
            // Local paths come first, and the server files are counted only when there are none.
            // Three server files give "Paste (3) →", three local ones "Paste (3) ↑".
            const qsizetype count = !m_clipboard->localPaths.isEmpty() ? m_clipboard->localPaths.size()
                                                                       : m_clipboard->files.size();
            const QString arrow = m_clipboard->isFromLocal() ? QStringLiteral("↑") : QStringLiteral("→");
            m_paste->setText(tr("Paste (") + QString::number(count) + QStringLiteral(") ") + arrow);
            m_paste->setAccessibleName(m_paste->text());
        }
        m_paste->setVisible(show);
    }
    // The cached list itself: the same list again costs nothing.
    if (tab.isLocal()) {
        // The local tab has a pane of its own; coming back to a server tab
        // starts without a selection.
        m_model->setEntries({});
        m_model->clearSelectedPath();
    } else {
        const auto it = s.directoryCache.constFind(ExplorerState::nodeKey(tab.serverId, tab.currentPath));
        const bool sameFolder = tab.tabId == m_shownTabId && tab.currentPath == m_shownPath;
        // A refresh takes the folder out of the cache until its new listing
        // is in (its end raises refreshTrigger): the rows stay meanwhile
        // instead of flashing empty.
        bool reset = false;
        if (it != s.directoryCache.constEnd()) reset = m_model->setEntries(*it);
        else if (!sameFolder || s.refreshTrigger != m_shownTrigger) reset = m_model->setEntries({});
        // New rows: the cursor goes to the selected entry when it is among
        // them (the folder just left, after Back or the parent folder).
        if (reset) {
            const auto &selected = m_model->selectedPath();
            m_view->setCursorRow(selected ? m_model->rowOfPath(*selected) : -1);
        }
        showListingError(s.listingErrorFor(tab.serverId, tab.currentPath), tab.currentPath);
    }
    // Stored only now, since the row test above needs the previous tab, path and trigger, and
    // showListingError the previous path.
    m_shownTrigger = s.refreshTrigger;
    m_shownTabId = tab.tabId;
    m_shownPath = tab.currentPath;
}

void FileListWidget::showListingError(const std::optional<QString> &error, const QString &path)
{
    // A folder whose listing failed shows why instead of passing for an
    // empty one.
    if (error == m_shownError && (!error || path == m_shownPath)) return;
    m_shownError = error;
    if (error) {
        const QString text = tr("Cannot list %1: %2").arg(path, *error);
        m_view->setEmptyText(text, QStringLiteral("error_outline"), AppColors::errorRed());
        m_view->setAccessibleDescription(text);
    } else {
        m_view->setEmptyText(tr("Empty directory"));
        m_view->setAccessibleDescription(QString());
    }
}

void FileListWidget::restyle()
{
    // Setting a style sheet sends change events to the widgets, which can lead back here; the flag
    // makes such an inner call return at once.
    if (m_restyling) return;
    m_restyling = true;
    // The five colors are filled in by number and some serve twice: %3 and %4 color both the path
    // label and the path editor, so these look alike when one takes the other's place.
    m_pathBar->setStyleSheet(
        QStringLiteral("QWidget#pathBar { background: %1; }"
                       "QToolButton { border: none; border-radius: 6px; }"
                       "QToolButton:hover { background: %2; }"
                       "QLabel#pathLabel { background: %3; color: %4; border-radius: 6px; }"
                       "QLineEdit#pathEdit { background: %3; color: %4; border-radius: 6px; padding: 4px 9px;"
                       " border: 1px solid %5; }")
            .arg(hex(AppColors::toolbar(this)), hex(AppColors::withAlpha(AppColors::textMuted(this), 40)),
                 hex(AppColors::inputFill(this)), hex(AppColors::textDim(this)), hex(AppColors::accentViolet())));
    const QColor on = AppColors::textDim(this);
    const QColor off = AppColors::withAlpha(AppColors::textMuted(this), 70);
    m_back->setIcon(panes::barIcon(QStringLiteral("arrow_back"), on, off));
    m_forward->setIcon(panes::barIcon(QStringLiteral("arrow_forward"), on, off));
    m_up->setIcon(panes::barIcon(QStringLiteral("arrow_upward"), on, off));
    m_refresh->setIcon(panes::barIcon(QStringLiteral("refresh"), on, off));
    m_newFolder->setIcon(panes::barIcon(QStringLiteral("create_new_folder"), on, off));
    m_compare->setIcon(panes::barIcon(QStringLiteral("compare_arrows"), on, off));
    m_bookmark->setIcon(panes::barIcon(QStringLiteral("bookmark_add_outlined"), on, off));
    // showOrder picks this icon by the same rule; both have to stay alike, or a change of theme
    // would swap the picture.
    m_hidden->setIcon(panes::barIcon(m_hidden->isChecked() ? QStringLiteral("visibility")
                                                           : QStringLiteral("visibility_off"),
                                     on, off));
    m_paste->setIcon(panes::icon(QStringLiteral("content_paste"), Qt::white, 16));
    panes::styleFilledButton(m_paste, AppColors::accentViolet(), Qt::white);
    m_view->setStyleSheet(panes::listStyle(this));
    m_view->viewport()->update();
    m_header->update();
    m_restyling = false;
}

void FileListWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The pane may have been moved into another window since it was last shown. The resize filter
    // then moves along: off the old window if that still exists, and onto the new one.
    if (window() != m_window) {
        if (m_window) m_window->removeEventFilter(this);
        m_window = window();
        m_window->installEventFilter(this);
    }
    updateWidth();
    // The keys work the list whenever the pane comes up (the first time, and
    // each time a server tab becomes the active one again).
    if (!event->spontaneous()) m_view->setFocus(Qt::OtherFocusReason);
}

// Only watches: the event goes on to the window because the base class's answer is returned. The
// window is watched and not the pane, since updateWidth measures the window.
bool FileListWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Resize) updateWidth();
    return QWidget::eventFilter(watched, event);
}

// Chooses between the full and the name-only layout by the width of the whole window, so dragging
// the splitter does not change it. Delegate and header are switched together and then repainted,
// as setting their flags alone draws nothing.
void FileListWidget::updateWidth()
{
    const bool wide = window()->width() >= kWideFrom;
    if (wide == m_wide) return;
    m_wide = wide;
    static_cast<RowDelegate *>(m_view->itemDelegate())->wide = wide;
    static_cast<ColumnHeader *>(m_header)->wide = wide;
    m_header->update();
    m_view->viewport()->update();
}

// Serves mouse clicks and the open key. The key passes -1 when no row is selected, which the range
// test drops. A plain click selects and, for a folder, navigates as well; a click on a file just
// selects it.
void FileListWidget::onRowClicked(int row)
{
    if (row < 0 || row >= m_model->rowCount()) return;
    // A copy, because the path is still needed after the selection in the model has changed.
    const SftpFileModel entry = m_model->entryAt(row);
    const Qt::KeyboardModifiers mods = m_view->clickModifiers();
    // Ctrl-click adds or takes out one row, Shift-click selects the rows
    // from the last one clicked; neither opens a folder.
    if (mods & Qt::ControlModifier) {
        m_model->toggle(entry.path);
        m_anchor = entry.path;
        m_view->setCursorRow(row);
        return;
    }
    if (mods & Qt::ShiftModifier) {
        const int anchor = m_anchor.isEmpty() ? -1 : m_model->rowOfPath(m_anchor);
        // The anchor stays where it is, so ranges can be redrawn: a click on row 2 and a
        // Shift-click on row 5 select 2 to 5, and a Shift-click on row 3 then asks for 2 to 3. If
        // the anchor's entry is no longer listed, the range is the clicked row alone.
        m_model->selectRange(anchor >= 0 ? anchor : row, row);
        m_view->setCursorRow(row);
        return;
    }
    selectRow(row);
    if (entry.isDirectory) m_scope.explorer->add(NavigateToEvent(state().activeTab().tabId, entry.path));
}

// Moves selection, anchor and cursor together, so that a following Shift range starts from this
// row. Rows outside the list are ignored.
void FileListWidget::selectRow(int row)
{
    if (row < 0 || row >= m_model->rowCount()) return;
    m_model->setSelectedPath(m_model->entryAt(row).path);
    m_anchor = m_model->entryAt(row).path;
    m_view->setCursorRow(row);
}

// Decides what an action on a row applies to, and never returns an empty list. With a, b and c
// selected, asking for b gives all three, while asking for d gives d alone.
QList<SftpFileModel> FileListWidget::targetsFor(const SftpFileModel &entry) const
{
    if (!m_model->isSelected(entry.path)) return {entry};
    const QList<SftpFileModel> selected = m_model->selectedEntries();
    return selected.isEmpty() ? QList<SftpFileModel>{entry} : selected;
}

void FileListWidget::goBack()
{
    const TabModel tab = state().activeTab();
    if (tab.historyIndex >= 1) m_scope.explorer->add(NavigateBackEvent(tab.tabId));
}

void FileListWidget::goForward()
{
    const TabModel tab = state().activeTab();
    if (tab.canGoForward()) m_scope.explorer->add(NavigateForwardEvent(tab.tabId));
}

// Makes the folder the left side of a comparison and lets the user choose the other side from a
// menu at the mouse pointer. Without an SFTP service the SSH service is left null as well.
void FileListWidget::compareWith(const QString &folder)
{
    CompareSide left;
    left.serverId = state().activeTab().serverId;
    left.root = folder;
    left.sftp = m_scope.sftp;
    left.ssh = m_scope.sftp ? m_scope.sftp->sshService() : nullptr;
    openCompareWithMenu(this, m_scope, left, QCursor::pos());
}

void FileListWidget::refreshFolder() { m_scope.explorer->add(RefreshDirectoryEvent(state().activeTab().tabId)); }

// The folder being left is made the selection before the event goes out. From /srv/www the
// selected path becomes /srv/www, and once the rows of /srv are in, render finds that path among
// them and puts the cursor there.
void FileListWidget::goToParent()
{
    const TabModel tab = state().activeTab();
    if (tab.isLocal() || tab.currentPath == QLatin1String("/")) return;
    m_model->setSelectedPath(tab.currentPath);
    m_scope.explorer->add(NavigateToEvent(tab.tabId, DirectoryPickerDialog::parentPath(tab.currentPath)));
}

void FileListWidget::goToPath(const QString &path)
{
    const TabModel tab = state().activeTab();
    // An empty path is dropped here, before it can reach the bloc as a place to go to.
    if (tab.isLocal() || path.isEmpty()) return;
    // A folder that cannot be listed is reported and the tab stays.
    m_scope.explorer->add(NavigateToEvent(tab.tabId, path, true));
}

// The choice arrives later, when the rows may have changed, so the callback holds copies of the
// entry and the targets instead of a row number, and gives up if the pane is gone. Copy, move,
// delete and compress act on all targets; the actions that name an entry, such as rename and
// preview, take just the row that was clicked.
void FileListWidget::openMenu(int row, const QPoint &globalPos)
{
    if (row < 0 || row >= m_model->rowCount()) return;
    const SftpFileModel entry = m_model->entryAt(row);
    // The menu concerns what is selected: a row outside the selection
    // becomes the selection first.
    if (!m_model->isSelected(entry.path)) selectRow(row);
    else m_view->setCursorRow(row);
    const QList<SftpFileModel> targets = targetsFor(entry);
    ContextMenuRegion::Entry e{entry.name, entry.isDirectory, false};
    QPointer<FileListWidget> self(this);
    ContextMenuRegion::open(ContextMenuRegion::Kind::remote, e, this, globalPos,
                            [self, entry, targets](ContextMenuRegion::Action action) {
                                if (!self) return;
                                using A = ContextMenuRegion::Action;
                                switch (action) {
                                case A::copy: self->copyEntries(targets); break;
                                case A::paste: self->pasteHere(); break;
                                case A::bookmark: self->bookmarkEntry(entry); break;
                                case A::preview: self->previewFile(entry); break;
                                case A::open: self->openEntry(entry, false); break;
                                case A::edit: self->openEntry(entry, true); break;
                                case A::permissions: self->promptPermissions(entry); break;
                                case A::rename: self->promptRename(entry); break;
                                case A::move: self->promptMoveEntries(targets); break;
                                case A::remove: self->confirmDeleteEntries(targets); break;
                                case A::compress: self->compressEntries(targets); break;
                                case A::extract: self->extractEntry(entry); break;
                                case A::compare: self->compareWith(entry.path); break;
                                }
                            });
}

// Returns true when the key has been used up and false when the view should treat it in its own
// way. Keys that are no command may still stretch the selection or open the filter.
bool FileListWidget::handleKey(QKeyEvent *event)
{
    // Each key does what its button or menu entry does, through the same
    // function. The selected row is the keyboard cursor.
    const panes::PaneKey key = panes::paneKeyOf(event);
    using K = panes::PaneKey;
    // Keys of the number pad carry a modifier of their own, which would make the comparison with
    // Shift alone fail.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (key == K::none) {
        // Shift with a movement key stretches the selection from the anchor.
        if (mods == Qt::ShiftModifier) {
            // The view is asked where the same key would go without Shift. With the cursor on row
            // 4, Shift+Down gives 5 and selects 4 to 5; pressed again it gives 6 and selects 4 to
            // 6, as the anchor stays.
            QKeyEvent plain(event->type(), event->key(), Qt::NoModifier);
            if (const auto to = m_view->rowForKey(m_view->cursorRow(), &plain)) {
                if (m_model->rowCount() == 0) return true;
                // Without an anchor in the list, the range starts at the cursor's row, or at the
                // target row if there is no cursor either.
                if (m_anchor.isEmpty() || m_model->rowOfPath(m_anchor) < 0)
                    m_anchor = m_model->entryAt(qMax(0, m_view->cursorRow() < 0 ? *to : m_view->cursorRow())).path;
                m_model->selectRange(m_model->rowOfPath(m_anchor), *to);
                m_view->setCursorRow(*to);
                return true;
            }
        }
        // Typing a name's first letters opens the filter with them.
        const QString text = event->text();
        // Shift is allowed, for capital letters. Ctrl, Alt and Meta combinations are left out so
        // that they can act as shortcuts, and a space does not open the filter.
        if (!(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) && !text.isEmpty()
            && text.at(0).isPrint() && !text.at(0).isSpace()) {
            m_filter->open(text);
            return true;
        }
        return false;
    }
    if (key == K::toggle) return false;
    // Key-down only: a held key acts once (holding V pastes once).
    if (event->isAutoRepeat()) return true;
    const auto &selected = m_model->selectedPath();
    // Negative when nothing is selected or the filter hides the selected entry. The targets then
    // fall back to the model's selected entries, which may be empty, hence the tests in the cases
    // below.
    const int row = selected ? m_model->rowOfPath(*selected) : -1;
    const QList<SftpFileModel> targets =
        row >= 0 ? targetsFor(m_model->entryAt(row)) : m_model->selectedEntries();
    switch (key) {
    case K::open: onRowClicked(row); break;
    case K::parent: goToParent(); break;
    case K::back: goBack(); break;
    case K::forward: goForward(); break;
    case K::refresh: refreshFolder(); break;
    case K::rename:
        if (row >= 0) promptRename(m_model->entryAt(row));
        break;
    case K::remove:
        if (!targets.isEmpty()) confirmDeleteEntries(targets);
        break;
    case K::clear:
        // Escape empties the filter first, then the selection.
        if (m_filter->isVisible()) {
            m_filter->clear();
            m_model->setFilter(QString());
            // The row number from before is stale once the filter is gone, so the entry is looked
            // up again by path.
            if (row >= 0) m_view->setCursorRow(m_model->rowOfPath(*selected));
            break;
        }
        m_model->clearSelectedPath();
        m_view->setCursorRow(-1);
        break;
    case K::copy:
        if (!targets.isEmpty()) copyEntries(targets);
        break;
    case K::paste: pasteHere(); break;
    case K::checkAll: m_model->selectAllRows(); break;
    case K::filter: m_filter->open(); break;
    case K::hidden: setShowHidden(!m_model->showsHidden()); break;
    case K::none:
    case K::toggle: break;
    }
    return true;
}

void FileListWidget::copyEntry(const SftpFileModel &entry) { copyEntries({entry}); }

// One entry is reported by name, as in "Copied: notes.txt", and several by number, as in "Copied 3
// items". An empty list changes nothing and shows no message.
void FileListWidget::copyEntries(const QList<SftpFileModel> &entries)
{
    if (entries.isEmpty()) return;
    const TabModel tab = state().activeTab();
    m_scope.explorer->add(CopyFilesEvent(entries, tab.serverId, tab.tabId));
    const QString text = entries.size() == 1 ? tr("Copied: ") + entries.first().name
                                             : tr("Copied %1 items").arg(entries.size());
    ui::showSnackBar(this, text, AppColors::snackbarBackground(this), 2000);
}

// Reached from the button, the menu and the keyboard. The button is hidden when there is nothing
// to paste, but the other two are not stopped by that, so the content is tested here.
void FileListWidget::pasteHere()
{
    const ExplorerState &s = state();
    if (!s.clipboard || !s.clipboard->hasContent()) return;
    const TabModel tab = s.activeTab();
    m_scope.explorer->add(PasteFilesEvent(tab.tabId, tab.serverId, tab.currentPath));
}

// Searches the state's connections by id and returns a copy. Both bookmark functions need the host
// from it and quietly do nothing when the id is not found.
std::optional<ServerConnection> FileListWidget::connectedRecord(const QString &serverId) const
{
    for (const ServerConnection &c : state().connections)
        if (c.id == serverId) return c;
    return std::nullopt;
}

void FileListWidget::bookmarkFolder()
{
    const TabModel tab = state().activeTab();
    const auto record = connectedRecord(tab.serverId);
    if (!record) return;
    m_scope.explorer->add(AddBookmarkEvent(tab.serverId, tab.currentPath, record->host));
    ui::showSnackBar(this, tr("Folder bookmarked"), AppColors::snackbarBackground(this), 1000);
}

// Bookmarks the entry's own path, where bookmarkFolder takes the path of the open folder.
void FileListWidget::bookmarkEntry(const SftpFileModel &entry)
{
    const TabModel tab = state().activeTab();
    const auto record = connectedRecord(tab.serverId);
    if (!record) return;
    m_scope.explorer->add(AddBookmarkEvent(tab.serverId, entry.path, record->host));
}

void FileListWidget::compressEntry(const SftpFileModel &entry) { compressEntries({entry}); }

void FileListWidget::compressEntries(const QList<SftpFileModel> &entries)
{
    if (entries.isEmpty()) return;
    const TabModel tab = state().activeTab();
    QStringList paths;
    for (const SftpFileModel &e : entries) paths.append(e.path);
    m_scope.explorer->add(CompressToZipEvent(tab.tabId, tab.serverId, paths, false));
}

// Passes the folder open at this moment along with the archive's path.
void FileListWidget::extractEntry(const SftpFileModel &entry)
{
    const TabModel tab = state().activeTab();
    m_scope.explorer->add(ExtractArchiveEvent(tab.tabId, tab.serverId, entry.path, tab.currentPath, false));
}

QCoro::Task<void> FileListWidget::promptNewFolder()
{
    QPointer<FileListWidget> self(this);
    // Copied before the dialog opens: the new folder is made where the user asked for it, even if
    // another tab or folder is active by the time the name is confirmed.
    const TabModel tab = state().activeTab();
    const auto name = co_await panes::promptText(this, QStringLiteral("newFolderDialog"), tr("New Folder"),
                                                 tr("Folder name"), QString(), tr("Create"),
                                                 AppColors::accentViolet(), false);
    // The pane may have been destroyed while the dialog was up. The test has to come before
    // m_scope is touched, as that is a member of the pane. A cancelled dialog gives no name.
    if (!self || !name) co_return;
    m_scope.explorer->add(CreateDirectoryEvent(tab.tabId, tab.serverId, tab.currentPath, *name));
}

// The entry is taken by value because a coroutine outlives the call: a reference into the model
// could point to replaced rows after the wait.
QCoro::Task<void> FileListWidget::promptRename(SftpFileModel entry)
{
    QPointer<FileListWidget> self(this);
    const TabModel tab = state().activeTab();
    const auto name = co_await panes::promptText(this, QStringLiteral("renameDialog"), tr("Rename"),
                                                 tr("New name"), entry.name, tr("Rename"),
                                                 AppColors::accentViolet(), true, !entry.isDirectory);
    if (!self || !name) co_return;
    m_scope.explorer->add(RenameFileEvent(tab.tabId, tab.serverId, entry.path, *name, false));
}

// No coroutine itself, it only hands on the other's task. The one-entry list is a by-value
// parameter there and so lives on in that coroutine.
QCoro::Task<void> FileListWidget::promptMove(SftpFileModel entry) { return promptMoveEntries({entry}); }

QCoro::Task<void> FileListWidget::promptMoveEntries(QList<SftpFileModel> entries)
{
    QPointer<FileListWidget> self(this);
    const TabModel tab = state().activeTab();
    const auto folder = co_await DirectoryPickerDialog::show(this, m_scope, tab.serverId, tab.currentPath,
                                                             DirectoryPickerDialog::Mode::remote);
    if (!self || !folder) co_return;
    QStringList paths;
    for (const SftpFileModel &e : entries) paths.append(e.path);
    // Source and target are the same tab and server: the picker was opened for this server, so the
    // move stays on it.
    m_scope.explorer->add(MoveFilesEvent(tab.tabId, tab.tabId, tab.serverId, tab.serverId, paths, *folder));
}

QCoro::Task<void> FileListWidget::confirmDelete(SftpFileModel entry) { return confirmDeleteEntries({entry}); }

// Deletes exactly the entries named in the question, not whatever is selected when the answer
// comes. An empty list ends before any dialog is shown.
QCoro::Task<void> FileListWidget::confirmDeleteEntries(QList<SftpFileModel> entries)
{
    if (entries.isEmpty()) co_return;
    QPointer<FileListWidget> self(this);
    const TabModel tab = state().activeTab();
    const QString question = entries.size() == 1
                                 ? tr("Are you sure you want to delete \"%1\"?").arg(entries.first().name)
                                 : tr("Are you sure you want to delete these %1 items?").arg(entries.size());
    const bool yes = co_await panes::confirm(this, QStringLiteral("deleteDialog"), tr("Confirm Delete"), question,
                                             tr("Delete"), AppColors::errorRed());
    if (!self || !yes) co_return;
    m_scope.explorer->add(DeleteFilesEvent(tab.tabId, tab.serverId, entries, {}));
}

// Sorted by name, a click on Size sorts by size ascending, a second one descending, and a click on
// Name goes back to name ascending. The model is changed first, since both showOrder and
// storeViewSettings read the order from it.
void FileListWidget::sortBy(int column)
{
    const auto c = PaneOrder::Column(column);
    PaneOrder order = m_model->order();
    order.descending = order.column == c ? !order.descending : false;
    order.column = c;
    m_model->setOrder(order);
    // Tells loadViewSettings to leave the stored values alone when they arrive, so a choice made
    // early is not undone.
    if (!m_settingsLoaded) m_viewChangedBeforeLoad = true;
    showOrder();
    storeViewSettings();
}

void FileListWidget::setShowHidden(bool show)
{
    m_model->setShowHidden(show);
    if (!m_settingsLoaded) m_viewChangedBeforeLoad = true;
    showOrder();
    storeViewSettings();
}

// Copies the model's order and hidden-file choice into the header and the button, so it has to
// follow each change of either. It only draws; nothing is stored here.
void FileListWidget::showOrder()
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
                                     AppColors::textDim(this), AppColors::withAlpha(AppColors::textMuted(this), 70)));
    // The cursor stays on its entry wherever the order puts it.
    if (const auto &current = m_model->selectedPath()) m_view->setCursorRow(m_model->rowOfPath(*current));
}

// Takes both values before the first wait, so what is stored is the choice as it was at the call.
// The signal comes after the second write, by which time both settings have been handed to
// storage.
void FileListWidget::storeViewSettings()
{
    if (!m_scope.storage) return;
    const PaneOrder order = m_model->order();
    const bool hidden = m_model->showsHidden();
    // The lambda captures nothing on purpose. It is a temporary that is gone at the end of the
    // statement, and captures would go with it while the coroutine still waits; parameters are
    // copied into the coroutine and stay. The storage pointer is a plain one and must outlive both
    // writes.
    [](QPointer<FileListWidget> self, StorageService *storage, PaneOrder order, bool hidden) -> DetachedTask {
        co_await storage->updateSetting(QStringLiteral("remote_pane_sort"), order.toSetting());
        co_await storage->updateSetting(QStringLiteral("show_hidden_files"), Json(hidden));
        if (self) Q_EMIT self->viewSettingsStored();
    }(QPointer<FileListWidget>(this), m_scope.storage, order, hidden);
}

void FileListWidget::loadViewSettings()
{
    // Without storage there is nothing to wait for, so the defaults count as loaded at once;
    // viewSettingsRead is not emitted on this path.
    if (!m_scope.storage) {
        m_settingsLoaded = true;
        showOrder();
        return;
    }
    [](QPointer<FileListWidget> self, StorageService *storage) -> DetachedTask {
        const Json settings = co_await storage->loadSettings();
        if (!self) co_return;
        self->m_settingsLoaded = true;
        // A choice the user made meanwhile wins over the stored one.
        if (settings.is_object() && !self->m_viewChangedBeforeLoad) {
            PaneOrder order = PaneOrder::fromSetting(settings, "remote_pane_sort");
            self->m_model->setOrder(order);
            const auto hidden = settings.find("show_hidden_files");
            // A missing value, or one that is not a boolean, leaves the model's default in place.
            if (hidden != settings.end() && hidden->is_boolean()) self->m_model->setShowHidden(hidden->get<bool>());
        }
        self->showOrder();
        Q_EMIT self->viewSettingsRead();
    }(QPointer<FileListWidget>(this), m_scope.storage);
}

// Downloads the file chunk by chunk into a local copy while the card shows progress, then opens
// that copy. The card can vanish or be cancelled during any wait, so both are tested after each
// chunk before anything is written. Errors are kept in failure and reported after the card has
// closed.
QCoro::Task<void> FileListWidget::previewFile(SftpFileModel entry)
{
    QPointer<FileListWidget> self(this);
    const TabModel tab = state().activeTab();
    QPointer<PreviewCard> card = new PreviewCard(this);
    card->open();
    std::optional<QString> failure;
    bool cancelled = false;
    QString localPath;
    try {
        // Shared, because the card's handler and this coroutine both use the file and either may
        // be the last to do so.
        auto file = std::make_shared<PreviewFile>(entry.name);
        // The card's Cancel removes the partial copy at once; the download
        // stops when its next chunk arrives.
        if (card)
            connect(card, &QDialog::finished, card, [file, card] {
                if (card && card->cancelled()) file->discard();
            });
        auto stream = m_scope.sftp->openRead(tab.serverId, entry.path);
        qint64 received = 0;
        while (true) {
            auto chunk = co_await stream->next();
            // Tested before the write, since Cancel has already discarded the file. After Cancel,
            // discard runs a second time here and so has to bear being called twice; if the pane
            // or the card was destroyed instead, this may be the first call.
            if (!self || !card || card->cancelled()) {
                cancelled = true;
                file->discard();
                co_await stream->cancel();
                break;
            }
            // An empty result marks the end of the stream, and just this way out leads to
            // finish().
            if (!chunk) break;
            file->write(chunk->constData(), chunk->size());
            received += chunk->size();
            card->setReceived(received);
        }
        if (!cancelled) {
            // Finishes the file before its path is passed on, so that a viewer gets the whole
            // content. After a cancel or an error, localPath stays empty.
            file->finish();
            localPath = file->path();
        }
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    // Comes before the failure is looked at, so an error that arrives after Cancel is not reported
    // to someone who has already given up.
    if (!self || cancelled || !card || card->cancelled()) co_return;
    // Uses done() because the card's reject() does nothing. The finished handler runs now too, but
    // finds cancelled() false and keeps the file.
    card->done(QDialog::Accepted);
    if (failure) {
        ui::showSnackBar(this, tr("Failed to preview: ") + *failure, AppColors::snackbarBackground(this));
        co_return;
    }
    Q_EMIT previewReady(localPath, entry.name);
    openPreview(this, localPath, entry.name);
}

// Creates the editor on first use and keeps it for later calls, so its signals are connected just
// once. As a child of the pane it is destroyed with it.
RemoteEditor *FileListWidget::editor()
{
    if (m_editor) return m_editor;
    m_editor = new RemoteEditor(m_scope.sftp, this);
    QPointer<FileListWidget> self(this);
    m_editor->setConfirmReplace([self](QString, QString remotePath) -> QCoro::Task<bool> {
        // With the pane gone there is nobody to ask, and the answer is no: the copy on the server
        // is kept.
        if (!self) co_return false;
        co_return co_await panes::confirm(
            self, QStringLiteral("replaceEditedDialog"), tr("Changed on the server"),
            tr("%1 changed on the server since you opened it. Replace it with your saved copy?").arg(remotePath),
            tr("Replace"), AppColors::errorRed());
    });
    connect(m_editor, &RemoteEditor::uploaded, this, [this](const QString &serverId, const QString &remotePath) {
        ui::showSnackBar(this, tr("Saved to the server: ") + remotePath, AppColors::snackbarBackground(this), 2000);
        const TabModel tab = state().activeTab();
        if (tab.serverId == serverId && tab.currentPath == DirectoryPickerDialog::parentPath(remotePath))
            m_scope.explorer->add(RefreshDirectoryEvent(tab.tabId));
    });
    connect(m_editor, &RemoteEditor::uploadFailed, this, [this](const QString &, const QString &remotePath,
                                                              const QString &error) {
        ui::showSnackBar(this, tr("Failed to save %1 to the server: %2").arg(remotePath, error),
                         AppColors::snackbarBackground(this));
    });
    connect(m_editor, &RemoteEditor::uploadDeclined, this, [this](const QString &, const QString &remotePath) {
        ui::showSnackBar(this, tr("Not saved to the server: %1 was kept").arg(remotePath),
                         AppColors::snackbarBackground(this));
    });
    return m_editor;
}

// Fetches a remote file to a local path through the editor and opens it from there. The menu's
// edit passes watch as true and its open passes false; the flag goes to the editor, to
// openLocalCopy and to entryOpened alike.
QCoro::Task<void> FileListWidget::openEntry(SftpFileModel entry, bool watch)
{
    QPointer<FileListWidget> self(this);
    const TabModel tab = state().activeTab();
    RemoteEditor *edits = editor();
    std::optional<QString> failure;
    QString localPath;
    try {
        PreviewFile file(entry.name);
        // Nothing is written before this: the object is used here for its local path, which is
        // then given to the editor.
        file.finish();
        localPath = file.path();
        co_await edits->open(tab.serverId, entry.path, localPath, watch);
        // The next step reads m_scope, a member of the pane, and edits is the pane's child, so
        // neither may be used once the pane is gone.
        if (!self) co_return;
        co_await openLocalCopy(m_scope, localPath, watch);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self) co_return;
    if (failure) {
        // An empty path means the failure came before the editor was given anything to open, so
        // there is nothing to stop. Otherwise the editor must let go of a copy that was never
        // opened.
        if (!localPath.isEmpty()) edits->stopWatching(localPath);
        ui::showSnackBar(this, tr("Failed to open: ") + *failure, AppColors::snackbarBackground(this));
        co_return;
    }
    Q_EMIT entryOpened(localPath, entry.path, watch);
}

QCoro::Task<void> FileListWidget::promptPermissions(SftpFileModel entry)
{
    QPointer<FileListWidget> self(this);
    const TabModel tab = state().activeTab();
    PermissionsDialog::Entry shown{entry.name, entry.isDirectory,
                                   PermissionsDialog::modeFromText(entry.permissions).value_or(0644), entry.owner,
                                   entry.group};
    // A link is changed where it leads; what is inside a linked folder is not walked.
    if (entry.isSymlink) shown.isDirectory = false;
    const auto choice = co_await PermissionsDialog::ask(this, shown);
    // A closed dialog gives no choice and changes nothing. The event below uses entry.path and not
    // the dialog's copy, whose isDirectory may have been altered for a link.
    if (!self || !choice) co_return;
    m_scope.explorer->add(ChangePermissionsEvent(tab.tabId, tab.serverId, entry.path, choice->mode,
                                                 choice->filesInside, choice->foldersInside));
}

} // namespace olv
