/*
 * Shows a folder comparison as a page over the whole window, with the list of differences on one
 * stacked page and the preview of a synchronisation on the other. The controller does the work and
 * its phaseChanged signal drives showPhase(), which moves new rows into the model and enables the
 * controls that suit the phase. Totals, delete count and preview come from planSync() on the
 * model's rows and unchecked paths. The plan shown in the preview is stored, and Start hands that
 * same plan to the controller.
 */
#include "features/compare/widgets/compare_view.h"

#include "app_scope.h"
#include "core/localfs/local_fs.h"
#include "core/ssh/sftp_protocol.h"
#include "features/compare/compare_controller.h"
#include "features/compare/models/compare_model.h"
#include "features/transfer/transfer_bloc.h"
#include "ui/app_colors.h"
#include "ui/icons.h"

#include <QAbstractListModel>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace olv {

using ui::AppColors;

namespace {

// Gives the filter buttons their order, and showPhase() adds up the differences over it. A kind
// missing here would have neither a button nor a place in that sum.
const CompareKind kKinds[] = {CompareKind::onlyLeft,      CompareKind::onlyRight,        CompareKind::leftNewer,
                              CompareKind::rightNewer,    CompareKind::differentSize,    CompareKind::differentContent,
                              CompareKind::same};

QString filesText(int n)
{
    return n == 1 ? CompareView::tr("1 file") : CompareView::tr("%1 files").arg(n);
}

QString sideText(const CompareSide &side)
{
    if (side.isLocal()) return localfs::displayName(side.root);
    // A server side reads as title, colon, folder; the server id stands in when the title is
    // empty.
    return (side.title.isEmpty() ? side.serverId : side.title) + QLatin1Char(':') + sftp::displayName(side.root);
}

// The actions of a plan, one line each; deletes in red.
class PlanModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // The model keeps its own copy of the actions, so the caller's plan may change or go away
    // afterwards.
    void setPlan(const SyncPlan &plan)
    {
        beginResetModel();
        m_actions = plan.actions;
        endResetModel();
    }
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_actions.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (index.row() < 0 || index.row() >= m_actions.size()) return {};
        const SyncAction &a = m_actions[index.row()];
        const QString path = a.relativePath + (a.isDirectory ? QStringLiteral("/") : QString());
        switch (role) {
        case Qt::DisplayRole: {
            QString what;
            switch (a.kind) {
            case SyncActionKind::makeFolderOnRight: what = CompareView::tr("New folder on the right"); break;
            case SyncActionKind::makeFolderOnLeft: what = CompareView::tr("New folder on the left"); break;
            case SyncActionKind::copyToRight: what = CompareView::tr("Copy to the right"); break;
            case SyncActionKind::copyToLeft: what = CompareView::tr("Copy to the left"); break;
            case SyncActionKind::deleteOnRight: what = CompareView::tr("Delete on the right"); break;
            case SyncActionKind::deleteOnLeft: what = CompareView::tr("Delete on the left"); break;
            }
            QString line = what + QStringLiteral(": ") + path;
            // Only copies carry a size worth showing; new folders and deletes end with the path.
            if (a.isCopy()) line += QStringLiteral(" (%1)").arg(TransferBloc::_formatBytes(a.bytes));
            return line;
        }
        case Qt::ForegroundRole:
            if (a.isDelete()) return AppColors::errorRed();
            // An empty value leaves the text in the view's own colour.
            return {};
        case Qt::DecorationRole: {
            QString icon;
            switch (a.kind) {
            case SyncActionKind::makeFolderOnRight:
            case SyncActionKind::makeFolderOnLeft: icon = QStringLiteral("create_new_folder"); break;
            case SyncActionKind::copyToRight: icon = QStringLiteral("arrow_forward"); break;
            case SyncActionKind::copyToLeft: icon = QStringLiteral("arrow_back"); break;
            // The two delete kinds are what remains after the cases above, so they share this
            // icon.
            default: icon = QStringLiteral("delete_outline"); break;
            }
            return ui::materialIcon(icon, a.isDelete() ? AppColors::errorRed() : AppColors::textDim(), 16);
        }
        default: return {};
        }
    }

private:
    QList<SyncAction> m_actions;
};

class TopBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), AppColors::toolbar(this));
        // The dividing line takes the last pixel row: in a bar 50 high it is drawn at y = 49.
        p.fillRect(QRect(0, height() - 1, width(), 1), AppColors::divider(this));
    }
};

QTreeView *makeList(QWidget *parent, const QString &name, const QString &accessible)
{
    auto *view = new QTreeView(parent);
    view->setObjectName(name);
    view->setAccessibleName(accessible);
    // Both lists are flat, so there are no branches to open and no room is kept for their arrows.
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true); // 100 000 rows scroll without measuring each
    view->setAlternatingRowColors(false);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setFrameShape(QFrame::NoFrame);
    view->setIconSize(QSize(16, 16));
    return view;
}

} // namespace

CompareView::CompareView(CompareController *controller, QWidget *parent)
    : QWidget(parent), m_controller(controller), m_model(new CompareModel(this))
{
    setObjectName(QStringLiteral("compareView"));
    // Closing the page deletes it, and with it the controller, whose destructor cancels whatever
    // is still running.
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    // open() creates the controller without a parent; from here on the view owns it.
    controller->setParent(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildTopBar());
    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("comparePages"));
    // The order of these two calls fixes the page numbers used elsewhere: 0 is the list, 1 is the
    // preview.
    m_pages->addWidget(buildListPage());
    m_pages->addWidget(buildPreviewPage());
    layout->addWidget(m_pages, 1);

    connect(m_controller, &CompareController::phaseChanged, this, &CompareView::showPhase);
    connect(m_controller, &CompareController::progressed, this, [this](const QString &phase, qint64 done, qint64 total) {
        if (phase == QLatin1String("checksums") && total > 0) {
            // The bar counts in thousandths because its values are int and byte counts may not
            // fit: 3 GiB of 4 GiB gives 750. The multiplication is done in 64 bits before the
            // cast.
            m_progress->setRange(0, 1000);
            m_progress->setValue(int(done * 1000 / total));
            m_status->setText(tr("Comparing contents… %1 of %2")
                                  .arg(TransferBloc::_formatBytes(done), TransferBloc::_formatBytes(total)));
        } else {
            // While listing, the final number of entries is unknown; a range of 0 to 0 turns the
            // bar into a busy indicator.
            m_progress->setRange(0, 0);
            m_status->setText(tr("Listing… %1 entries").arg(done));
        }
    });
    connect(m_controller, &CompareController::syncProgressed, this, [this](int finished, int copies, qint64 bytes, qint64 total) {
        m_progress->setRange(0, 1000);
        // When all files are empty there are no bytes to measure, so finished files are used
        // instead: 1 of 4 gives 250. The last case avoids dividing by zero when there are no
        // copies either.
        m_progress->setValue(total > 0 ? int(bytes * 1000 / total) : (copies > 0 ? finished * 1000 / copies : 0));
        m_status->setText(tr("Synchronising… %1 of %2 files, %3 of %4")
                              .arg(finished)
                              .arg(copies)
                              .arg(TransferBloc::_formatBytes(bytes), TransferBloc::_formatBytes(total)));
    });
    connect(m_model, &CompareModel::leftOutChanged, this, &CompareView::refreshTotals);
    refreshColors();
    // Called once by hand, since no signal has come yet: it hides the progress bar and Cancel and
    // sets the buttons for the idle phase.
    showPhase();
}

// Creates the page and starts the first compare. The returned view deletes itself when closed, so
// a caller that keeps the pointer needs a QPointer or must watch for its destruction.
CompareView *CompareView::open(QWidget *parent, const AppScope &scope, CompareSide left, CompareSide right)
{
    QWidget *window = parent ? parent->window() : nullptr;
    auto *controller = new CompareController(scope.sftp, scope.transfers, std::move(left), std::move(right));
    auto *view = new CompareView(controller, window);
    if (window) {
        view->setGeometry(window->rect());
        // The page is a plain child outside any layout of the window, so it has to watch the
        // window's resize events to keep covering it.
        window->installEventFilter(view);
    } else {
        view->resize(1000, 680);
    }
    view->show();
    view->raise();
    view->setFocus();
    // Comes last, when the constructor has already connected the signals, so the first phase
    // change is not lost. False matches the contents box, which starts unchecked.
    controller->compare(false);
    return view;
}

QWidget *CompareView::buildTopBar()
{
    auto *bar = new TopBar(this);
    bar->setObjectName(QStringLiteral("compareTopBar"));
    auto *row = new QHBoxLayout(bar);
    // The bottom margin is one pixel larger than the top one, leaving room for the line that
    // TopBar paints there.
    row->setContentsMargins(8, 6, 16, 7);
    row->setSpacing(8);
    auto *close = new QToolButton(bar);
    close->setObjectName(QStringLiteral("compareClose"));
    close->setToolTip(tr("Close"));
    close->setAccessibleName(tr("Close"));
    close->setAutoRaise(true);
    close->setIconSize(QSize(20, 20));
    close->setFixedSize(36, 36);
    // Only the icon's name is set here; refreshColors() finds the property and draws the icon,
    // again after each palette change. The olvRole property on labels works in the same way.
    close->setProperty("olvIcon", QStringLiteral("close"));
    connect(close, &QToolButton::clicked, this, &QWidget::close);
    row->addWidget(close);

    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto *title = new QLabel(tr("Compare folders"), bar);
    title->setObjectName(QStringLiteral("compareTitle"));
    title->setProperty("olvRole", QStringLiteral("title"));
    QFont f = title->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() + 1);
    title->setFont(f);
    titles->addWidget(title);
    auto *sides = new QLabel(bar);
    sides->setObjectName(QStringLiteral("compareSides"));
    sides->setProperty("olvRole", QStringLiteral("dim"));
    // Folder and server names are shown as they are; with the automatic format a name that looks
    // like markup would be rendered as such.
    sides->setTextFormat(Qt::PlainText);
    // Both texts go into a single arg() call, which replaces in one pass, so a folder name
    // containing "%2" is not taken for a placeholder.
    sides->setText(tr("Left: %1    Right: %2").arg(sideText(m_controller->left()), sideText(m_controller->right())));
    titles->addWidget(sides);
    row->addLayout(titles, 1);

    m_contents = new QCheckBox(tr("Compare contents"), bar);
    m_contents->setObjectName(QStringLiteral("compareContents"));
    m_contents->setAccessibleName(tr("Compare contents"));
    m_contents->setToolTip(tr("Also compare the SHA-256 of files whose size and time match"));
    row->addWidget(m_contents);
    m_again = new QPushButton(tr("Compare again"), bar);
    m_again->setObjectName(QStringLiteral("compareAgain"));
    m_again->setAccessibleName(tr("Compare again"));
    connect(m_again, &QPushButton::clicked, this, [this] { m_controller->compare(m_contents->isChecked()); });
    // Checking the box starts a compare at once, as checksums are not there yet. Unchecking it
    // starts nothing and takes effect with the next "Compare again".
    connect(m_contents, &QCheckBox::toggled, this, [this](bool on) {
        if (on) m_controller->compare(true);
    });
    row->addWidget(m_again);
    return bar;
}

QWidget *CompareView::buildListPage()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("compareListPage"));
    auto *col = new QVBoxLayout(page);
    col->setContentsMargins(12, 8, 12, 10);
    col->setSpacing(8);

    // Status: what is being done, its progress, and Cancel.
    auto *statusRow = new QHBoxLayout;
    m_status = new QLabel(page);
    m_status->setObjectName(QStringLiteral("compareStatus"));
    m_status->setProperty("olvRole", QStringLiteral("dim"));
    m_status->setTextFormat(Qt::PlainText);
    statusRow->addWidget(m_status, 1);
    m_progress = new QProgressBar(page);
    m_progress->setObjectName(QStringLiteral("compareProgress"));
    m_progress->setAccessibleName(tr("Progress"));
    m_progress->setTextVisible(false);
    m_progress->setFixedWidth(220);
    m_progress->setFixedHeight(6);
    statusRow->addWidget(m_progress);
    m_cancel = new QToolButton(page);
    m_cancel->setObjectName(QStringLiteral("compareCancel"));
    m_cancel->setText(tr("Cancel"));
    m_cancel->setAccessibleName(tr("Cancel"));
    connect(m_cancel, &QToolButton::clicked, m_controller, &CompareController::cancel);
    statusRow->addWidget(m_cancel);
    col->addLayout(statusRow);

    // The filter: one toggle per kind, with its count.
    auto *filterRow = new QHBoxLayout;
    filterRow->setSpacing(6);
    auto *show = new QLabel(tr("Show:"), page);
    show->setProperty("olvRole", QStringLiteral("dim"));
    filterRow->addWidget(show);
    for (CompareKind kind : kKinds) {
        auto *b = new QToolButton(page);
        b->setObjectName(QStringLiteral("compareFilter_") + toString(kind).replace(QLatin1Char(' '), QLatin1Char('_')));
        b->setCheckable(true);
        // Set before the connection below, so building the buttons does not run refreshFilter(),
        // which would read a half-filled m_filters and narrow the model's filter to the buttons
        // made so far.
        b->setChecked(m_model->shownKinds().contains(kind));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        // Ties the button to its kind: refreshFilter() reads it for the label and the filter,
        // refreshColors() for the icon.
        b->setProperty("olvKind", int(kind));
        b->setAccessibleName(CompareModel::kindText(kind));
        b->setToolTip(tr("Show the rows of this kind"));
        connect(b, &QToolButton::toggled, this, &CompareView::refreshFilter);
        m_filters << b;
        filterRow->addWidget(b);
    }
    filterRow->addStretch(1);
    col->addLayout(filterRow);

    m_list = makeList(page, QStringLiteral("compareList"), tr("Differences"));
    // The header has sections only once the model is set, so the settings per column have to
    // follow this line.
    m_list->setModel(m_model);
    m_list->header()->setStretchLastSection(false);
    // The path takes the width the others leave. They start with 150 + 90 + 150 + 90 + 150 = 630
    // pixels and can be dragged.
    m_list->header()->setSectionResizeMode(CompareModel::pathColumn, QHeaderView::Stretch);
    for (int c = CompareModel::kindColumn; c < CompareModel::columnCount_; ++c)
        m_list->header()->setSectionResizeMode(c, QHeaderView::Interactive);
    m_list->setColumnWidth(CompareModel::kindColumn, 150);
    m_list->setColumnWidth(CompareModel::leftSizeColumn, 90);
    m_list->setColumnWidth(CompareModel::leftTimeColumn, 150);
    m_list->setColumnWidth(CompareModel::rightSizeColumn, 90);
    m_list->setColumnWidth(CompareModel::rightTimeColumn, 150);
    col->addWidget(m_list, 1);

    m_totals = new QLabel(page);
    m_totals->setObjectName(QStringLiteral("compareTotals"));
    m_totals->setProperty("olvRole", QStringLiteral("dim"));
    m_totals->setTextFormat(Qt::PlainText);
    col->addWidget(m_totals);

    // Synchronise: the direction, the delete option, and the button.
    auto *syncRow = new QHBoxLayout;
    syncRow->setSpacing(10);
    m_direction = new QComboBox(page);
    m_direction->setObjectName(QStringLiteral("compareDirection"));
    m_direction->setAccessibleName(tr("Direction"));
    // The direction travels as item data, so neither the order of the entries nor their
    // translation matters to currentPlan().
    m_direction->addItem(tr("Left → right"), int(SyncDirection::leftToRight));
    m_direction->addItem(tr("Right → left"), int(SyncDirection::rightToLeft));
    m_direction->addItem(tr("Both ways (newer wins)"), int(SyncDirection::bothWays));
    // Connected after the items are added: the first addItem() moves the index from -1 to 0, and
    // refreshTotals() would then run before the delete box and its count label exist.
    connect(m_direction, &QComboBox::currentIndexChanged, this, &CompareView::refreshTotals);
    syncRow->addWidget(m_direction);
    m_deleteExtra = new QCheckBox(tr("Delete what is not in the source"), page);
    m_deleteExtra->setObjectName(QStringLiteral("compareDeleteExtra"));
    m_deleteExtra->setAccessibleName(tr("Delete what is not in the source"));
    connect(m_deleteExtra, &QCheckBox::toggled, this, &CompareView::refreshTotals);
    syncRow->addWidget(m_deleteExtra);
    m_deleteCount = new QLabel(page);
    m_deleteCount->setObjectName(QStringLiteral("compareDeleteCount"));
    m_deleteCount->setProperty("olvRole", QStringLiteral("danger"));
    syncRow->addWidget(m_deleteCount);
    syncRow->addStretch(1);
    m_syncButton = new QPushButton(tr("Synchronise…"), page);
    m_syncButton->setObjectName(QStringLiteral("compareSynchronise"));
    m_syncButton->setAccessibleName(tr("Synchronise…"));
    m_syncButton->setDefault(true);
    connect(m_syncButton, &QPushButton::clicked, this, &CompareView::showPreview);
    syncRow->addWidget(m_syncButton);
    col->addLayout(syncRow);
    return page;
}

QWidget *CompareView::buildPreviewPage()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("syncPreviewPage"));
    auto *col = new QVBoxLayout(page);
    col->setContentsMargins(12, 10, 12, 10);
    col->setSpacing(8);
    auto *heading = new QLabel(tr("Synchronisation preview"), page);
    heading->setObjectName(QStringLiteral("syncPreviewTitle"));
    heading->setProperty("olvRole", QStringLiteral("title"));
    QFont f = heading->font();
    f.setBold(true);
    heading->setFont(f);
    col->addWidget(heading);
    m_previewSummary = new QLabel(page);
    m_previewSummary->setObjectName(QStringLiteral("syncPreviewSummary"));
    m_previewSummary->setTextFormat(Qt::PlainText);
    m_previewSummary->setWordWrap(true);
    col->addWidget(m_previewSummary);
    m_previewList = makeList(page, QStringLiteral("syncPreviewList"), tr("Actions"));
    // A view does not own its model, so the list is made its parent. showPreview() casts the model
    // back to PlanModel and relies on this type.
    m_previewList->setModel(new PlanModel(m_previewList));
    m_previewList->setHeaderHidden(true);
    col->addWidget(m_previewList, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *back = new QPushButton(tr("Back"), page);
    back->setObjectName(QStringLiteral("syncPreviewBack"));
    back->setAccessibleName(tr("Back"));
    connect(back, &QPushButton::clicked, this, [this] { m_pages->setCurrentIndex(0); });
    buttons->addWidget(back);
    m_start = new QPushButton(tr("Start"), page);
    m_start->setObjectName(QStringLiteral("syncPreviewStart"));
    m_start->setAccessibleName(tr("Start"));
    m_start->setDefault(true);
    connect(m_start, &QPushButton::clicked, this, [this] {
        // Goes back to the list page first, because the progress bar and Cancel are there.
        m_pages->setCurrentIndex(0);
        // Runs the plan as it was previewed, not one computed anew, so what starts is what the
        // user has read.
        m_controller->synchronise(m_previewPlan);
    });
    buttons->addWidget(m_start);
    col->addLayout(buttons);
    return page;
}

SyncPlan CompareView::currentPlan() const
{
    // Works on all rows of the model, not just those the filter shows: hiding a kind does not take
    // it out of the plan, unchecking a row does.
    return planSync(m_model->rows(), SyncDirection(m_direction->currentData().toInt()), m_deleteExtra->isChecked(),
                    m_model->leftOut());
}

void CompareView::showPreview()
{
    // Frozen here for Start; the summary, the list and the button state below all read this one
    // copy.
    m_previewPlan = currentPlan();
    static_cast<PlanModel *>(m_previewList->model())->setPlan(m_previewPlan);
    const SyncPlan &p = m_previewPlan;
    QStringList lines;
    lines << tr("Left → right: %1, %2").arg(filesText(p.filesToRight), TransferBloc::_formatBytes(p.bytesToRight));
    lines << tr("Right → left: %1, %2").arg(filesText(p.filesToLeft), TransferBloc::_formatBytes(p.bytesToLeft));
    // The lines on deletes and undecided entries appear only when there are some, while the two
    // copy lines above are always there, even with 0 files.
    if (p.deletes > 0) lines << (p.deletes == 1 ? tr("To delete: 1 entry") : tr("To delete: %1 entries").arg(p.deletes));
    if (p.undecided > 0) lines << tr("Left alone (same time, different size): %1").arg(p.undecided);
    if (p.isEmpty()) lines << tr("Nothing to do.");
    m_previewSummary->setText(lines.join(QLatin1Char('\n')));
    m_start->setEnabled(!p.isEmpty());
    m_pages->setCurrentIndex(1);
}

// Brings all controls in line with the controller's phase. It depends on nothing but the current
// state, so it may run again for the same phase, as happens after a synchronisation.
void CompareView::showPhase()
{
    using Phase = CompareController::Phase;
    const Phase phase = m_controller->phase();
    const bool busy = phase == Phase::comparing || phase == Phase::syncing;
    m_progress->setVisible(busy);
    m_cancel->setVisible(busy);
    m_again->setEnabled(!busy);
    m_contents->setEnabled(!busy);
    // After a failed compare the rows may be out of date, so the button stays off until a compare
    // succeeds. It is off for good when both sides are local.
    m_syncButton->setEnabled(phase == Phase::compared && m_controller->canSynchronise());
    m_direction->setEnabled(!busy);
    m_deleteExtra->setEnabled(!busy);
    switch (phase) {
    case Phase::idle: m_status->clear(); break;
    case Phase::comparing:
        m_progress->setRange(0, 0);
        m_status->setText(tr("Comparing…"));
        break;
    case Phase::syncing:
        m_progress->setRange(0, 0);
        m_status->setText(tr("Synchronising…"));
        break;
    case Phase::failed: m_status->setText(m_controller->error()); break;
    case Phase::compared: {
        // setRows() clears the unchecked paths, so it is skipped when the rows are equal; a
        // repeated compare that finds the same thing keeps the user's choices.
        if (m_model->rows() != m_controller->rows()) m_model->setRows(m_controller->rows());
        // Counts all rows, whatever the filter: 3 only left, 2 of different size and 40 same make
        // 5 differences.
        int differences = 0;
        for (CompareKind k : kKinds)
            if (k != CompareKind::same) differences += m_model->countOf(k);
        QString text = differences == 0   ? tr("No differences")
                       : differences == 1 ? tr("1 difference")
                                          : tr("%1 differences").arg(differences);
        if (!m_controller->syncReport().isEmpty()) text = tr("Synchronised: %1").arg(m_controller->syncReport()) + QStringLiteral(" · ") + text;
        m_status->setText(text);
        // Must follow setRows(), as the button labels take their counts from the model.
        refreshFilter();
        break;
    }
    }
    // Needed even though setRows() already triggers it through leftOutChanged, because that call
    // is skipped when the rows are equal.
    refreshTotals();
}

void CompareView::refreshFilter()
{
    // The buttons are the source of the filter: the set is rebuilt from those that are checked,
    // each labelled like "Only left (3)". With none checked the table is empty.
    QSet<CompareKind> shown;
    for (QToolButton *b : std::as_const(m_filters)) {
        const auto kind = CompareKind(b->property("olvKind").toInt());
        b->setText(QStringLiteral("%1 (%2)").arg(CompareModel::kindText(kind)).arg(m_model->countOf(kind)));
        if (b->isChecked()) shown.insert(kind);
    }
    m_model->setShownKinds(shown);
    refreshColors();
}

void CompareView::refreshTotals()
{
    if (!m_totals) return;
    // Both directions are computed whatever the box says, so the user can weigh them before
    // choosing. Deletes are switched off, as this line shows only files and bytes to copy.
    const SyncPlan right = planSync(m_model->rows(), SyncDirection::leftToRight, false, m_model->leftOut());
    const SyncPlan left = planSync(m_model->rows(), SyncDirection::rightToLeft, false, m_model->leftOut());
    m_totals->setText(tr("Left → right: %1, %2").arg(filesText(right.filesToRight), TransferBloc::_formatBytes(right.bytesToRight))
                      + QStringLiteral("    ")
                      + tr("Right → left: %1, %2").arg(filesText(left.filesToLeft), TransferBloc::_formatBytes(left.bytesToLeft)));
    // What would be deleted shows before anything starts.
    const bool deleting = m_deleteExtra->isChecked()
                          && SyncDirection(m_direction->currentData().toInt()) != SyncDirection::bothWays;
    // Another full plan over all rows, this time with the chosen direction and the delete option,
    // made only when deletes are possible.
    const int deletes = deleting ? currentPlan().deletes : 0;
    m_deleteCount->setText(deletes > 0 ? tr("%1 to delete").arg(deletes) : QString());
    m_deleteCount->setVisible(deletes > 0);
}

// Rebuilds every style sheet and icon from the current colours. Widgets are found by their
// properties or type, so it must run after they are created, and a new label or button needs only
// the right property to be included.
void CompareView::refreshColors()
{
    // The HexArgb form keeps the alpha value, which style sheets accept as #AARRGGBB; an alpha of
    // 70, used for selections below, becomes 46 in front.
    const QString dim = AppColors::textDim(this).name(QColor::HexArgb);
    const QString main = AppColors::textMain(this).name(QColor::HexArgb);
    for (auto *label : findChildren<QLabel *>()) {
        const QString role = label->property("olvRole").toString();
        if (role == QLatin1String("dim")) label->setStyleSheet(QStringLiteral("color: %1;").arg(dim));
        else if (role == QLatin1String("title")) label->setStyleSheet(QStringLiteral("color: %1;").arg(main));
        else if (role == QLatin1String("danger"))
            label->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(AppColors::errorRed(this).name(QColor::HexArgb)));
    }
    for (auto *button : findChildren<QToolButton *>()) {
        const QString ligature = button->property("olvIcon").toString();
        if (!ligature.isEmpty()) button->setIcon(ui::materialIcon(ligature, AppColors::textDim(this), 20));
        const QVariant kind = button->property("olvKind");
        // Only the filter buttons have this property; a missing one gives an invalid QVariant,
        // which differs from a kind whose value is 0.
        if (kind.isValid()) {
            const auto k = CompareKind(kind.toInt());
            button->setIcon(ui::materialIcon(CompareModel::kindIcon(k), AppColors::textMain(this), 16));
            button->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 12px; padding: 2px 8px; color: %2; }"
                                                 "QToolButton:checked { background: %3; border-color: %3; }")
                                      .arg(AppColors::divider(this).name(QColor::HexArgb), main,
                                           AppColors::withAlpha(AppColors::accentViolet(), 70).name(QColor::HexArgb)));
        }
    }
    // The lists, their headers and check boxes in the look in force.
    const QString accent = AppColors::accentViolet().name(QColor::HexArgb);
    const QString divider = AppColors::divider(this).name(QColor::HexArgb);
    // Begins without a widget type, so that the tree views and the check boxes can each put their
    // own name in front and share the look.
    const QString indicator =
        QStringLiteral("::indicator { width: 14px; height: 14px; border: 1px solid %1; border-radius: 3px; background: %2; }"
                       "::indicator:checked { border-color: %3; background: %3; }")
            .arg(AppColors::textMuted(this).name(QColor::HexArgb), AppColors::inputFill(this).name(QColor::HexArgb), accent);
    for (QTreeView *list : {m_list, m_previewList}) {
        if (!list) continue;
        // Numbered placeholders may repeat: %2, the main text colour, serves normal and selected
        // rows, and %3, the divider, draws both the frame and the line under the header.
        list->setStyleSheet(
            QStringLiteral("QTreeView { background: %1; color: %2; border: 1px solid %3; border-radius: 8px;"
                           " selection-background-color: %4; selection-color: %2; }"
                           "QTreeView::item { padding: 2px 0; }"
                           "QTreeView::item:hover { background: %5; }"
                           "QHeaderView::section { background: %6; color: %7; border: none; border-bottom: 1px solid %3;"
                           " padding: 5px 6px; font-weight: bold; }")
                .arg(AppColors::card(this).name(QColor::HexArgb), main, divider,
                     AppColors::withAlpha(AppColors::accentViolet(), 70).name(QColor::HexArgb),
                     AppColors::hover(this).name(QColor::HexArgb), AppColors::headerBackground(this).name(QColor::HexArgb),
                     dim)
            + QStringLiteral("QTreeView") + indicator);
    }
    for (auto *box : findChildren<QCheckBox *>())
        box->setStyleSheet(QStringLiteral("QCheckBox { color: %1; spacing: 6px; }").arg(main) + QStringLiteral("QCheckBox") + indicator);
    // The rows' colours come from the look in force.
    if (m_model->rowCount() > 0)
        Q_EMIT m_model->dataChanged(m_model->index(0, 0), m_model->index(m_model->rowCount() - 1, CompareModel::columnCount_ - 1));
}

bool CompareView::eventFilter(QObject *watched, QEvent *event)
{
    // Follow the size of the window the page covers.
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    // The event is only watched, not consumed, so the window still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void CompareView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // Escape goes back one step: from the preview to the list, and from the list it closes the
        // page, which also deletes it.
        if (m_pages->currentIndex() == 1) m_pages->setCurrentIndex(0);
        else close();
        return;
    }
    // Other keys go to the base class, which ignores them so that they can reach the parent.
    QWidget::keyPressEvent(event);
}

void CompareView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // A plain child widget paints no background of its own by default, so without this fill the
    // window's content would show through.
    p.fillRect(rect(), AppColors::background(this));
}

void CompareView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Style sheets and icons hold fixed colours, so a switch between light and dark reaches them
    // only by building them again.
    if (event->type() == QEvent::PaletteChange) refreshColors();
}

} // namespace olv
