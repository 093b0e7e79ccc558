/*
 * Shows the Host aliases of the OpenSSH configuration as a list and turns a click or key press on
 * one into a connection request. Reading goes through refresh(): it resolves the setup, renews the
 * file watches, updates the model when the aliases differ and hides the section when there are
 * none. The constructor, the watcher and the application becoming active all lead there. In the
 * other direction HostList picks the row and passes its alias to connectAlias(), which builds a
 * connection record and adds a ConnectServerEvent to the explorer bloc. Progress comes back only
 * through the bloc's state, which connectAlias() reads to ignore repeated clicks.
 */
#include "features/explorer/widgets/ssh_config_hosts_widget.h"

#include "core/errors.h"
#include "core/ssh/sftp_service.h"
#include "core/ssh/ssh_client_service.h"
#include "core/ssh/ssh_route.h"
#include "features/explorer/bloc/explorer_bloc.h"
#include "ui/app_colors.h"
#include "ui/icons.h"
#include "ui/look.h"
#include "ui/snack_bar.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace olv {

using ui::AppColors;

namespace {

// Used both for the painted row and for the list's size hints, so that a hint of n rows has
// exactly the height of n rows.
constexpr int kRowHeight = 30;

// A row like a saved connection's: a terminal icon and the alias, the row
// tinted under the pointer.
class HostDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {100, kRowHeight}; }
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The delegate is created with the list as its parent, so this is the list: colours are
        // looked up for it and its focus is tested below.
        const auto *w = qobject_cast<const QWidget *>(parent());
        const QRect r = option.rect;
        const bool hovered = option.state & QStyle::State_MouseOver;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        if (hovered) p->fillRect(r, AppColors::hover(w));
        if ((option.state & QStyle::State_HasFocus) && w && w->hasFocus()) {
            p->setPen(QPen(AppColors::withAlpha(AppColors::accentViolet(), 140), 1));
            // Moved in by half a pixel so that the one pixel pen falls on whole pixels inside the
            // row.
            p->drawRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5));
        }
        const int iconSize = 16;
        const QPoint iconAt(r.left() + 14, r.top() + (r.height() - iconSize) / 2);
        const QColor iconColor = hovered ? AppColors::accentViolet() : AppColors::textMuted(w);
        p->drawPixmap(iconAt, ui::materialPixmap(QStringLiteral("terminal"), iconColor, iconSize,
                                                 p->device()->devicePixelRatioF()));
        QFont f = option.font;
        f.setPixelSize(13);
        f.setWeight(hovered ? QFont::Medium : QFont::Normal);
        p->setFont(f);
        p->setPen(AppColors::textDim(w));
        // The label starts after the icon, at 14 + 16 + 10 = 40 pixels, and stops 10 pixels before
        // the right edge; longer aliases are elided to that width.
        const QRect textRect = r.adjusted(14 + iconSize + 10, 0, -10, 0);
        p->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                    QFontMetrics(f).elidedText(index.data().toString(), Qt::ElideRight, textRect.width()));
        p->restore();
    }
};

} // namespace

// The list of aliases: a click or Return connects the alias.
class SshConfigHostsWidget::HostList : public QListView {
public:
    explicit HostList(SshConfigHostsWidget *owner) : QListView(owner), m_owner(owner)
    {
        setObjectName(QStringLiteral("sshConfigHostsList"));
        setAccessibleName(SshConfigHostsWidget::tr("SSH config hosts"));
        setItemDelegate(new HostDelegate(this));
        setMouseTracking(true);
        setAttribute(Qt::WA_Hover);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Rows are never selected, but the view still has a current row that the arrow keys move;
        // keyPressEvent() acts on that one.
        setSelectionMode(QAbstractItemView::NoSelection);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setUniformItemSizes(true);
        setFocusPolicy(Qt::TabFocus);
        viewport()->setAutoFillBackground(false);
    }
    // Asks for the height of all rows up to maxHeight: 5 rows give 150, while 10 rows would need
    // 300 and are held at 200, the rest being reached by scrolling.
    QSize sizeHint() const override { return {100, qMin(model() ? model()->rowCount() * kRowHeight : 0, maxHeight)}; }
    // Room for at most two rows, so 60 pixels from two aliases on, and 0 for an empty list.
    QSize minimumSizeHint() const override { return {60, qMin(model() ? model()->rowCount() : 0, 2) * kRowHeight}; }
    int maxHeight = 200;

protected:
    void mousePressEvent(QMouseEvent *e) override
    {
        // The base class is not called, so a click leaves the current row of the keyboard alone.
        // Over empty space indexAt() is invalid and the row is -1.
        m_pressRow = indexAt(e->position().toPoint()).row();
        e->accept();
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        const int row = indexAt(e->position().toPoint()).row();
        // A press dragged to another row before the release does nothing, and neither does a
        // release over empty space.
        if (e->button() != Qt::LeftButton || row < 0 || row != m_pressRow) return;
        m_owner->connectAlias(model()->index(row, 0).data().toString());
    }
    // The second press of a double click arrives here and leaves m_pressRow as it was, so the
    // second release calls connectAlias() again; that call returns early while the state shows the
    // alias connecting.
    void mouseDoubleClickEvent(QMouseEvent *e) override { e->accept(); }
    void keyPressEvent(QKeyEvent *e) override
    {
        const QModelIndex current = currentIndex();
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) && current.isValid()) {
            m_owner->connectAlias(current.data().toString());
            return;
        }
        QListView::keyPressEvent(e);
    }

private:
    SshConfigHostsWidget *m_owner;
    int m_pressRow = -1;
};

SshConfigHostsWidget::SshConfigHostsWidget(const AppScope &scope, QWidget *parent) : QWidget(parent), m_scope(scope)
{
    setObjectName(QStringLiteral("sshConfigHosts"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_label = new QLabel(tr("SSH config"), this);
    m_label->setObjectName(QStringLiteral("sshConfigLabel"));
    m_label->setContentsMargins(14, 10, 14, 6);
    QFont f = m_label->font();
    f.setPixelSize(10);
    f.setBold(true);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    m_label->setFont(f);
    ui::onLookChange(m_label, [this] { ui::setTextColor(m_label, AppColors::textMuted(m_label)); });
    column->addWidget(m_label);
    m_list = new HostList(this);
    m_model = new QStringListModel(this);
    m_list->setModel(m_model);
    column->addWidget(m_list);

    // Edits of the file (and of the folder, where editors replace it) and
    // coming back to the application read it again.
    m_watcher = new QFileSystemWatcher(this);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &SshConfigHostsWidget::refresh);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &SshConfigHostsWidget::refresh);
    if (qApp) {
        connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) refresh();
        });
    }
    // Comes last because refresh() uses the watcher, the model and the list made above.
    refresh();
}

SshConfigHostsWidget::~SshConfigHostsWidget() = default;

void SshConfigHostsWidget::refresh()
{
    SshClientService *ssh = m_scope.sftp ? m_scope.sftp->sshService() : nullptr;
    const OpenSshSetup setup = ssh ? ssh->openSsh() : OpenSshSetup::fromEnvironment();
    const QStringList aliases = configHostAliases(setup);
    if (!setup.configPath.isEmpty()) {
        // The watches are set anew each time: the watcher drops a file that was removed or
        // renamed, as happens when an editor replaces it, and adding the path again follows the
        // new file.
        const QStringList watched = m_watcher->files() + m_watcher->directories();
        if (!watched.isEmpty()) m_watcher->removePaths(watched);
        if (QFileInfo::exists(setup.configPath)) m_watcher->addPath(setup.configPath);
        if (QFileInfo(setup.sshDir).isDir()) m_watcher->addPath(setup.sshDir);
    }
    // Setting the string list resets the model, which loses the current row, so it is done only
    // for a real change.
    if (aliases != m_aliases) {
        m_aliases = aliases;
        m_model->setStringList(aliases);
        m_list->updateGeometry();
    }
    // Outside the condition above, since the first reading of an empty configuration equals the
    // empty m_aliases and must still hide the section.
    setVisible(!m_aliases.isEmpty());
}

void SshConfigHostsWidget::connectAlias(const QString &alias)
{
    ExplorerBloc *explorer = m_scope.explorer;
    if (!explorer) return;
    // Clicked again while it connects: nothing more.
    if (!m_connectingId.isEmpty() && explorer->state().connectingServerId == m_connectingId) return;
    SshClientService *ssh = m_scope.sftp ? m_scope.sftp->sshService() : nullptr;
    const OpenSshSetup setup = ssh ? ssh->openSsh() : OpenSshSetup::fromEnvironment();
    ServerConnection record;
    try {
        // May throw for an alias it cannot turn into a record; the message is then shown in a
        // snack bar, and m_connectingId keeps its former value.
        record = configHostRecord(alias, setup, explorer->state().savedConnections);
    } catch (const std::exception &e) {
        ui::showSnackBar(this, errorText(e), QColor::fromRgba(0xFFC62828));
        return;
    }
    // Never cleared: an old id blocks nothing, because the check above also needs the state to
    // name that same server as connecting.
    m_connectingId = record.id;
    explorer->add(ConnectServerEvent(record));
}

void SshConfigHostsWidget::setMaximumListHeight(int height)
{
    m_list->maxHeight = height;
    // The layout keeps the old size hint until it is told that the hint has changed.
    m_list->updateGeometry();
}

} // namespace olv
