/*
 * Lets the user walk folders one level at a time and pick one, on a server over SFTP or on the
 * local disk. Each step goes through loadDirectories, a coroutine that marks the dialog as
 * loading, waits for the listing, then stores either the names and the new path or an error. The
 * render method turns those fields into what is visible, so it has to run after each change to
 * them. A generation counter lets the latest request win when several overlap. The static show
 * wraps the dialog's life in one awaitable call.
 */
#include "features/explorer/widgets/directory_picker_dialog.h"

#include "core/async/worker.h"
#include "core/errors.h"
#include "core/ssh/sftp_service.h"
#include "core/util/paths.h"
#include "platform/platform_error.h"
#include "features/explorer/models/local_file_list_model.h"
#include "features/explorer/widgets/pane_parts.h"
#include "ui/app_colors.h"
#include "ui/look.h"
#include "ui/fonts.h"

#include <QCoroFuture>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace olv {

using ui::AppColors;

namespace {

// A folder row: the folder icon and the name, the hover colour under the mouse.
class FolderDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Draws one row by hand. In a row 400 wide the content starts at 14 and ends 10 before the
    // right edge; the text begins 32 further in, past the 20-pixel icon, which leaves 400 - 14 -
    // 10 - 32 = 344 for the name before it is cut with an ellipsis.
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The window decides the look: a styled list may carry a see-through palette.
        const QWidget *w = option.widget ? option.widget->window() : nullptr;
        // The view uses one painter for its rows, so the pen set here must not leak into the next
        // one.
        p->save();
        if (option.state & QStyle::State_MouseOver) p->fillRect(option.rect, AppColors::hover(w));
        const QRect r = option.rect.adjusted(14, 0, -10, 0);
        const QIcon icon = panes::icon(QStringLiteral("folder"), AppColors::folderIcon(w), 20);
        icon.paint(p, QRect(r.left(), r.center().y() - 10, 20, 20));
        p->setPen(AppColors::textDim(w));
        const QRect textRect = r.adjusted(32, 0, 0, 0);
        p->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                    option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight, textRect.width()));
        p->restore();
    }
    // The height does not depend on the row, which is what allows setUniformItemSizes on the list.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {200, 38}; }
};

} // namespace

// Builds the widgets first, since render, restyle and loadDirectories all use them, and then
// starts the first listing. The initial path is shown at once, but it can be selected only after
// its listing succeeds.
DirectoryPickerDialog::DirectoryPickerDialog(const AppScope &scope, QString serverId, QString initialPath,
                                             Mode mode, QWidget *parent)
    : QDialog(parent), m_scope(scope), m_serverId(std::move(serverId)), m_mode(mode),
      m_currentPath(std::move(initialPath))
{
    setObjectName(QStringLiteral("directoryPicker"));
    setWindowTitle(tr("Select Destination"));
    setAccessibleName(tr("Select Destination"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(18, 16, 18, 14);
    root->setSpacing(12);
    m_title = new QLabel(tr("Select Destination"), this);
    m_title->setObjectName(QStringLiteral("dialogTitle"));
    root->addWidget(m_title);

    auto *content = new QWidget(this);
    content->setFixedSize(400, 400);
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    m_bar = new QWidget(content);
    m_bar->setObjectName(QStringLiteral("pickerBar"));
    m_bar->setAttribute(Qt::WA_StyledBackground);
    auto *bar = new QHBoxLayout(m_bar);
    bar->setContentsMargins(6, 4, 10, 4);
    m_up = panes::barButton(QStringLiteral("parentDirectoryButton"), tr("Parent Directory"), m_bar);
    connect(m_up, &QToolButton::clicked, this, &DirectoryPickerDialog::navigateUp);
    bar->addWidget(m_up);
    m_path = new panes::ElidedLabel(m_bar);
    m_path->setObjectName(QStringLiteral("pickerPath"));
    bar->addWidget(m_path, 1);
    col->addWidget(m_bar);

    m_body = new QStackedWidget(content);
    // The spinner has to stay the first page of the stack: render reaches it by index 0, while the
    // other pages are picked by pointer.
    m_body->addWidget(new panes::Spinner(AppColors::accentViolet(), 32, m_body));
    m_errorLabel = new QLabel(m_body);
    m_errorLabel->setObjectName(QStringLiteral("pickerError"));
    m_errorLabel->setAlignment(Qt::AlignCenter);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setMargin(20);
    m_body->addWidget(m_errorLabel);
    m_emptyLabel = new QLabel(tr("Empty directory"), m_body);
    m_emptyLabel->setObjectName(QStringLiteral("pickerEmpty"));
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    m_body->addWidget(m_emptyLabel);
    m_list = new QListView(m_body);
    m_list->setObjectName(QStringLiteral("folderList"));
    m_list->setAccessibleName(tr("Folders"));
    m_model = new QStringListModel(m_list);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new FolderDelegate(m_list));
    m_list->setUniformItemSizes(true);
    // Mouse tracking and the hover attribute make the view repaint rows as the pointer moves with
    // no button held; FolderDelegate relies on that for its hover colour.
    m_list->setMouseTracking(true);
    m_list->viewport()->setAttribute(Qt::WA_Hover);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setCursor(Qt::PointingHandCursor);
    // A single click enters the folder. Nothing is ever selected in the list; the dialog's answer
    // is the folder whose contents are shown.
    connect(m_list, &QListView::clicked, this,
            [this](const QModelIndex &i) { navigateToDir(i.data().toString()); });
    m_body->addWidget(m_list);
    col->addWidget(m_body, 1);
    root->addWidget(content);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_cancel->setAccessibleName(tr("Cancel"));
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter would then press one
    // of them.
    m_cancel->setAutoDefault(false);
    m_cancel->setCursor(Qt::PointingHandCursor);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_select = panes::filledButton(QStringLiteral("selectFolderButton"), this);
    m_select->setText(tr("Select This Folder"));
    m_select->setAccessibleName(tr("Select This Folder"));
    m_select->setAutoDefault(false);
    connect(m_select, &QPushButton::clicked, this, [this] {
        // Repeats the condition that enables the button in render, so a path still loading or
        // failed cannot be accepted.
        if (!m_loading && !m_error) accept();
    });
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_select);
    root->addLayout(buttons);

    ui::onLookChange(this, [this] { restyle(); });
    render();
    // The returned task is dropped on purpose of not waiting; the coroutine runs on by itself and
    // reports through render and the loaded signal.
    loadDirectories(m_currentPath);
}

// Creates the dialog, waits for it to finish and returns the path only if it was accepted. Cancel
// and closing the window both give nullopt.
QCoro::Task<std::optional<QString>> DirectoryPickerDialog::show(QWidget *parent, const AppScope &scope,
                                                                const QString &serverId,
                                                                const QString &initialPath, Mode mode)
{
    auto *dialog = new DirectoryPickerDialog(scope, serverId, initialPath, mode, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<DirectoryPickerDialog> guard(dialog);
    QString chosen;
    // The path is copied at the moment of acceptance because the dialog deletes itself on close
    // and may be gone when the wait ends.
    connect(dialog, &QDialog::accepted, dialog, [&chosen, dialog] { chosen = dialog->currentPath(); });
    const int result = co_await panes::runDialog(dialog);
    if (result != QDialog::Accepted) co_return std::nullopt;
    co_return chosen;
}

// Lists one folder and stores its sub-folders. The path is taken by value, so the coroutine keeps
// its own copy across the waits even when the caller passed m_currentPath. Files are dropped and
// folder names sorted without regard to case, so "apps" comes before "Bin".
QCoro::Task<void> DirectoryPickerDialog::loadDirectories(QString path)
{
    QPointer<DirectoryPickerDialog> self(this);
    // Each call takes the next number. If Up is request 2 and another click is request 3, the
    // answer to 2 finds the counter at 3 and leaves without touching the fields, whichever answer
    // comes first.
    const quint64 generation = ++m_generation;
    m_loading = true;
    m_error.reset();
    render();
    QStringList names;
    std::optional<QString> failure;
    try {
        if (m_mode == Mode::local) {
            // Listed on a worker; links followed, unreadable entries skipped.
            const LocalListing listing = co_await onWorker(listLocalFolder, path);
            if (listing.error) throw platform::PlatformError(*listing.error);
            for (const LocalEntry &e : listing.entries)
                if (e.isDirectory) names << e.name;
        } else {
            if (!m_scope.sftp) throw platform::PlatformError(QStringLiteral("No SFTP service"));
            const auto entries = co_await m_scope.sftp->listDirectory(m_serverId, path);
            for (const SftpFileModel &e : entries)
                if (e.isDirectory) names << e.name;
        }
        std::sort(names.begin(), names.end(),
                  [](const QString &a, const QString &b) { return a.toLower() < b.toLower(); });
    } catch (...) {
        // A coroutine cannot wait inside a catch block, and the dialog may be gone here, so the
        // text goes into a local variable and the fields are written after the check below.
        failure = errorText(std::current_exception());
    }
    // Gone, or overtaken by a later click.
    if (!self || generation != m_generation) co_return;
    m_loading = false;
    if (failure) {
        // The current path stays at the last folder that was listed, so the path label and the Up
        // button go on working from there after a failure.
        m_error = failure;
        m_names.clear();
    } else {
        m_names = names;
        m_currentPath = path;
    }
    render();
    // Sent after success and failure alike, but not for an overtaken listing, which has already
    // returned.
    Q_EMIT loaded();
}

// The new path is built on the last folder listed with success; m_currentPath itself changes only
// when the new listing arrives.
void DirectoryPickerDialog::navigateToDir(const QString &name)
{
    loadDirectories(paths::join(m_currentPath, name));
}

// Because the current path moves only on success, two quick clicks in "/a/b/c" both ask for "/a/b"
// and not for "/a".
void DirectoryPickerDialog::navigateUp()
{
    if (m_currentPath == QLatin1String("/")) return;
    loadDirectories(parentPath(m_currentPath));
}

// Works on the parts between slashes, ignoring empty ones: "/home/docs/" gives "/home", while
// "/home", "/" and an empty string all give "/".
QString DirectoryPickerDialog::parentPath(const QString &path)
{
    QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!parts.isEmpty()) parts.removeLast();
    if (parts.isEmpty()) return QStringLiteral("/");
    return QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

// Shows exactly one page, tested in this order: loading, error, empty, list. Loading comes first
// because the names of the previous folder are still stored at that time.
void DirectoryPickerDialog::render()
{
    m_up->setEnabled(m_currentPath != QLatin1String("/"));
    m_path->setFullText(m_currentPath);
    m_select->setEnabled(!m_loading && !m_error);
    if (m_loading) {
        m_body->setCurrentIndex(0);
    } else if (m_error) {
        m_errorLabel->setText(tr("Error: ") + *m_error);
        m_body->setCurrentWidget(m_errorLabel);
    } else if (m_names.isEmpty()) {
        m_body->setCurrentWidget(m_emptyLabel);
    } else {
        // Setting the list resets the model, so it is skipped when the names are the same.
        if (m_model->stringList() != m_names) m_model->setStringList(m_names);
        m_list->scrollToTop();
        m_body->setCurrentWidget(m_list);
    }
}

// Applies the colours of the current look. Setting a style sheet sends style change events to the
// dialog, and the flag stops a look callback raised by them from entering again.
void DirectoryPickerDialog::restyle()
{
    if (m_restyling) return;
    m_restyling = true;
    const auto hex = [](const QColor &c) { return c.name(QColor::HexArgb); };
    // The seven values are filled in by one arg call, so a percent sign in the font family is not
    // taken for another placeholder.
    setStyleSheet(QStringLiteral("QDialog { background: %1; }"
                                 "QLabel#dialogTitle { color: %2; font-size: 16px; font-weight: 600; }"
                                 "QWidget#pickerBar { background: %3; border-radius: 6px; }"
                                 "QLabel#pickerPath { color: %4; font-family: '%7'; }"
                                 "QLabel#pickerEmpty { color: %5; }"
                                 "QLabel#pickerError { color: %6; }"
                                 "QListView { background: transparent; border: none; }"
                                 "QPushButton#cancelButton { background: transparent; color: %5; border: none;"
                                 " padding: 5px 12px; }"
                                 "QPushButton#cancelButton:hover { color: %4; }")
                      .arg(hex(AppColors::dialogBackground(this)), hex(AppColors::textMain(this)),
                           hex(AppColors::toolbar(this)), hex(AppColors::textDim(this)),
                           hex(AppColors::textMuted(this)), hex(AppColors::errorRed(this)), ui::monospaceFamily()));
    m_up->setIcon(panes::barIcon(QStringLiteral("arrow_upward"), AppColors::textDim(this),
                                 AppColors::textMuted(this)));
    panes::styleFilledButton(m_select, AppColors::accentViolet(), QColor(Qt::white));
    m_restyling = false;
}

} // namespace olv
