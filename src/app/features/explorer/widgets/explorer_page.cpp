#include "features/explorer/widgets/explorer_page.h"
#include "core/errors.h"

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

namespace {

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

// Gives a control its objectName and the accessible name screen readers and
// the end-to-end test read.
template <typename W>
W *named(W *w, const QString &objectName, const QString &accessibleName)
{
    w->setObjectName(objectName);
    w->setAccessibleName(accessibleName);
    return w;
}

QToolButton *iconButton(QWidget *parent, const QString &objectName, const QString &tooltip)
{
    auto *b = named(new QToolButton(parent), objectName, tooltip);
    b->setToolTip(tooltip);
    b->setCursor(Qt::PointingHandCursor);
    b->setFixedSize(36, 36);
    b->setIconSize(QSize(20, 20));
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

// The small upper-case section labels of the sidebar.
QLabel *sectionLabel(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    QFont f = label->font();
    f.setPixelSize(10);
    f.setBold(true);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    label->setFont(f);
    ui::onLookChange(label, [label] { ui::setTextColor(label, AppColors::textMuted(label)); });
    return label;
}

QString themeName(AppThemeMode mode) { return themeModeName(mode); }

AppThemeMode nextThemeMode(AppThemeMode mode)
{
    switch (mode) {
    case AppThemeMode::light: return AppThemeMode::dark;
    case AppThemeMode::dark: return AppThemeMode::system;
    case AppThemeMode::system: return AppThemeMode::light;
    }
    return AppThemeMode::dark;
}

QString themeIcon(AppThemeMode mode)
{
    switch (mode) {
    case AppThemeMode::light: return QStringLiteral("light_mode");
    case AppThemeMode::dark: return QStringLiteral("dark_mode");
    case AppThemeMode::system: return QStringLiteral("brightness_auto");
    }
    return QStringLiteral("dark_mode");
}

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

// ---------------------------------------------------------------------------
// Toolbar

// A connected server: a green dot (red once its session was lost), its name
// and a close mark that disconnects it. The rest of the chip does nothing.
class ServerChip : public QWidget {
    Q_DECLARE_TR_FUNCTIONS(ServerChip)
public:
    ServerChip(ExplorerBloc *bloc, const ServerConnection &connection, QWidget *parent)
        : QWidget(parent), m_id(connection.id), m_displayName(connection.label())
    {
        setObjectName(QStringLiteral("serverChip_") + connection.id);
        setAccessibleName(connection.label());
        setAccessibleDescription(tr("connected"));
        setToolTip(connection.label());
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(10, 0, 4, 0);
        row->setSpacing(6);
        m_dot = new QWidget(this);
        m_dot->setFixedSize(7, 7);
        row->addWidget(m_dot);
        m_name = new QLabel(connection.label(), this);
        m_name->setObjectName(QStringLiteral("serverChipName"));
        QFont f = m_name->font();
        f.setPixelSize(12);
        m_name->setFont(f);
        row->addWidget(m_name);
        m_close = named(new QToolButton(this), QStringLiteral("serverChipClose"),
                        tr("Disconnect %1").arg(connection.label()));
        m_close->setToolTip(m_close->accessibleName());
        m_close->setFixedSize(20, 20);
        m_close->setIconSize(QSize(14, 14));
        m_close->setCursor(Qt::PointingHandCursor);
        m_close->setFocusPolicy(Qt::TabFocus);
        m_close->setStyleSheet(QStringLiteral("QToolButton { border-radius: 10px; padding: 0px; }"));
        row->addWidget(m_close);
        setFixedHeight(28);
        const QString id = connection.id;
        QPointer<ExplorerBloc> target = bloc;
        QObject::connect(m_close, &QToolButton::clicked, this, [target, id] {
            if (target) target->add(DisconnectServerEvent(id));
        });
        ui::onLookChange(this, [this] {
            ui::setTextColor(m_name, AppColors::textDim(this));
            m_close->setIcon(ui::materialIcon(QStringLiteral("close"), AppColors::textMuted(this), 14));
        });
    }
    QString id() const { return m_id; }

    // Shows the server as disconnected (with why) or connected.
    void setLost(const std::optional<QString> &reason)
    {
        if (reason == m_lost) return;
        m_lost = reason;
        setAccessibleDescription(m_lost ? tr("disconnected") : tr("connected"));
        setToolTip(m_lost ? tr("%1: disconnected (%2)").arg(m_displayName, *m_lost) : m_displayName);
        update();
    }
    bool isLost() const { return m_lost.has_value(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(AppColors::withAlpha(AppColors::accentViolet(), 100), 1));
        p.setBrush(AppColors::withAlpha(AppColors::accentViolet(), 38));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        p.setPen(Qt::NoPen);
        p.setBrush(m_lost ? AppColors::errorRed() : AppColors::successGreen());
        p.drawEllipse(QRectF(m_dot->geometry()));
    }

private:
    QString m_id;
    QString m_displayName;
    std::optional<QString> m_lost;
    QWidget *m_dot;
    QLabel *m_name;
    QToolButton *m_close;
};

// A rounded badge: its colour (picked for the look in force at the badge)
// as a translucent fill and, unless borderAlpha is 0, border.
class Badge : public QWidget {
public:
    Badge(std::function<QColor(const QWidget *)> tint, int fillAlpha, int borderAlpha, QWidget *parent)
        : QWidget(parent), m_tint(std::move(tint)), m_fillAlpha(fillAlpha), m_borderAlpha(borderAlpha)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor tint = m_tint(this);
        p.setPen(m_borderAlpha ? QPen(AppColors::withAlpha(tint, m_borderAlpha), 1) : QPen(Qt::NoPen));
        p.setBrush(AppColors::withAlpha(tint, m_fillAlpha));
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.drawRoundedRect(r, 8, 8);
    }

private:
    std::function<QColor(const QWidget *)> m_tint;
    int m_fillAlpha;
    int m_borderAlpha;
};

// The error badge's tint: a material red in the dark look, the look's error
// red in the light one (its text must read on the tint).
QColor errorBadgeTint(const QWidget *w)
{
    return AppColors::isDark(w) ? QColor::fromRgba(0xFFF44336) : AppColors::errorRed(w);
}

class TopToolbar : public QWidget {
    Q_DECLARE_TR_FUNCTIONS(TopToolbar)
public:
    TopToolbar(const AppScope &scope, ExplorerPage *page) : QWidget(page), m_scope(scope)
    {
        setObjectName(QStringLiteral("topToolbar"));
        setFixedHeight(60);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(10, 0, 14, 1);
        row->setSpacing(8);

        m_sidebarButton = iconButton(this, QStringLiteral("sidebarToggleButton"), tr("Hide Sidebar"));
        row->addWidget(m_sidebarButton);
        QObject::connect(m_sidebarButton, &QToolButton::clicked, page, &ExplorerPage::toggleSidebar);

        m_logo = new QLabel(this);
        m_logo->setObjectName(QStringLiteral("toolbarLogo"));
        m_logo->setFixedSize(22, 22);
        m_logo->setScaledContents(true);
        m_logo->setPixmap(QPixmap(QStringLiteral(":/assets/logo_sftp_trevant.png")));
        row->addWidget(m_logo);

        m_title = new QLabel(tr("SFTP Olvaran"), this);
        m_title->setObjectName(QStringLiteral("toolbarTitle"));
        QFont tf = m_title->font();
        tf.setBold(true);
        tf.setPixelSize(15);
        m_title->setFont(tf);
        row->addWidget(m_title);
        row->addSpacing(8);

        // The chips of the connected servers scroll sideways in the free width.
        m_chipsArea = new QScrollArea(this);
        m_chipsArea->setObjectName(QStringLiteral("serverChips"));
        m_chipsArea->setFrameShape(QFrame::NoFrame);
        m_chipsArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_chipsArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_chipsArea->setWidgetResizable(true);
        m_chipsArea->setFixedHeight(32);
        auto *chips = new QWidget(m_chipsArea);
        chips->setObjectName(QStringLiteral("serverChipsRow"));
        m_chipsRow = new QHBoxLayout(chips);
        m_chipsRow->setContentsMargins(0, 2, 0, 2);
        m_chipsRow->setSpacing(6);
        m_chipsRow->addStretch(1);
        m_chipsArea->setWidget(chips);
        m_chipsArea->installEventFilter(this);
        m_chipsArea->viewport()->installEventFilter(this);
        row->addWidget(m_chipsArea, 1);

        // Error badge: an icon and the message, cut at 200.
        m_errorBadge = new Badge(errorBadgeTint, 38, 77, this);
        m_errorBadge->setObjectName(QStringLiteral("errorBadge"));
        auto *errorRow = new QHBoxLayout(m_errorBadge);
        errorRow->setContentsMargins(8, 4, 10, 4);
        errorRow->setSpacing(6);
        m_errorIcon = new QLabel(m_errorBadge);
        errorRow->addWidget(m_errorIcon);
        m_errorText = new QLabel(m_errorBadge);
        m_errorText->setObjectName(QStringLiteral("errorBadgeText"));
        QFont ef = m_errorText->font();
        ef.setPixelSize(12);
        m_errorText->setFont(ef);
        errorRow->addWidget(m_errorText);
        m_errorBadge->hide();
        row->addWidget(m_errorBadge);

        // Transfer badge: a spinner and, in wider windows, "{count} Active".
        m_transferBadge = new Badge([](const QWidget *w) { return AppColors::infoBlue(w); }, 26, 0, this);
        m_transferBadge->setObjectName(QStringLiteral("transferBadge"));
        auto *transferRow = new QHBoxLayout(m_transferBadge);
        transferRow->setContentsMargins(8, 5, 8, 5);
        transferRow->setSpacing(6);
        m_transferSpinner = new ui::Spinner(AppColors::infoBlue(), 14, m_transferBadge);
        transferRow->addWidget(m_transferSpinner);
        m_transferText = new QLabel(m_transferBadge);
        m_transferText->setObjectName(QStringLiteral("transferBadgeText"));
        QFont bf = m_transferText->font();
        bf.setPixelSize(12);
        bf.setWeight(QFont::Medium);
        m_transferText->setFont(bf);
        transferRow->addWidget(m_transferText);
        m_transferBadge->hide();
        row->addWidget(m_transferBadge);

        m_themeButton = iconButton(this, QStringLiteral("themeButton"), tr("Theme: %1").arg(QStringLiteral("dark")));
        row->addWidget(m_themeButton);
        QObject::connect(m_themeButton, &QToolButton::clicked, this, [this] {
            if (m_scope.explorer)
                m_scope.explorer->add(ChangeThemeModeEvent(nextThemeMode(m_scope.explorer->state().themeMode)));
        });

        m_backupButton = iconButton(this, QStringLiteral("backupButton"), tr("Backup Config"));
        row->addWidget(m_backupButton);
        QObject::connect(m_backupButton, &QToolButton::clicked, page, &ExplorerPage::backupRequested);
        m_restoreButton = iconButton(this, QStringLiteral("restoreButton"), tr("Restore Config"));
        row->addWidget(m_restoreButton);
        QObject::connect(m_restoreButton, &QToolButton::clicked, page, &ExplorerPage::restoreRequested);
        m_aboutButton = iconButton(this, QStringLiteral("aboutButton"), tr("About"));
        row->addWidget(m_aboutButton);
        QObject::connect(m_aboutButton, &QToolButton::clicked, this, [this] {
            [](QWidget *parent, AppScope scope) -> DetachedTask {
                co_await SftpAboutDialog::show(parent, scope);
            }(window(), m_scope);
        });

        row->addSpacing(4);
        m_connectButton = named(new QPushButton(tr("Connect"), this), QStringLiteral("connectButton"), tr("Connect"));
        m_connectButton->setProperty("accent", true);
        m_connectButton->setCursor(Qt::PointingHandCursor);
        m_connectButton->setIcon(ui::materialIcon(QStringLiteral("add"), Qt::white, 18));
        m_connectButton->setIconSize(QSize(18, 18));
        m_connectButton->setFixedHeight(36);
        m_connectButton->setStyleSheet(QStringLiteral("QPushButton { padding: 0px 16px 0px 12px; }"));
        row->addWidget(m_connectButton);
        QObject::connect(m_connectButton, &QPushButton::clicked, page, &ExplorerPage::connectRequested);

        ui::onLookChange(this, [this] { refreshLook(); });
    }

    // Follows the window's width: the title from 450, the transfer count
    // above 500, the error badge above 600.
    void setWindowWidth(int width)
    {
        m_windowWidth = width;
        updateVisibility();
    }

    void setSidebarCollapsed(bool collapsed)
    {
        m_collapsed = collapsed;
        const QString tip = collapsed ? tr("Show Sidebar") : tr("Hide Sidebar");
        m_sidebarButton->setToolTip(tip);
        m_sidebarButton->setAccessibleName(tip);
        m_sidebarButton->setIcon(ui::materialIcon(collapsed ? QStringLiteral("menu") : QStringLiteral("menu_open"),
                                                  AppColors::textDim(this), 20));
    }

    void showExplorerState(const ExplorerState &s)
    {
        // An edited display name counts as a change.
        const bool sameChips = s.connections.size() == m_connections.size()
                               && std::equal(s.connections.cbegin(), s.connections.cend(), m_connections.cbegin(),
                                             [](const ServerConnection &a, const ServerConnection &b) {
                                                 return a.sameFieldsAs(b);
                                             });
        if (!sameChips) {
            m_connections = s.connections;
            rebuildChips();
            m_lost = s.lostConnections;
            showLostChips();
        } else if (s.lostConnections != m_lost) {
            m_lost = s.lostConnections;
            showLostChips();
        }
        if (s.errorMessage != m_error) {
            m_error = s.errorMessage;
            const QString text = shownErrorText(m_error.value_or(QString()));
            m_errorText->setText(QFontMetrics(m_errorText->font()).elidedText(text, Qt::ElideRight, 200));
            m_errorText->setToolTip(text);
            m_errorBadge->setAccessibleName(text);
            updateVisibility();
        }
        if (s.themeMode != m_themeMode || !m_themeShown) {
            m_themeShown = true;
            m_themeMode = s.themeMode;
            const QString tip = tr("Theme: %1").arg(themeName(m_themeMode));
            m_themeButton->setToolTip(tip);
            m_themeButton->setAccessibleName(tip);
            refreshThemeIcon();
        }
    }

    void showTransferState(const TransferState &s)
    {
        int running = 0;
        for (const TransferTask &t : s.tasks)
            if (t.status == TransferStatus::running) ++running;
        if (running == m_running) return;
        m_running = running;
        m_transferText->setText(tr("%1 Active").arg(running));
        m_transferBadge->setAccessibleName(m_transferText->text());
        updateVisibility();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), AppColors::toolbar(this));
        // A 1.2 bottom border.
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(QRectF(0, height() - 1.2, width(), 1.2), AppColors::divider(this));
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A vertical wheel scrolls the chips sideways.
        if (event->type() == QEvent::Wheel) {
            auto *wheel = static_cast<QWheelEvent *>(event);
            QScrollBar *bar = m_chipsArea->horizontalScrollBar();
            const int delta = wheel->angleDelta().x() ? wheel->angleDelta().x() : wheel->angleDelta().y();
            bar->setValue(bar->value() - delta / 2);
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    void refreshLook()
    {
        const QColor dim = AppColors::textDim(this);
        setSidebarCollapsed(m_collapsed);
        m_backupButton->setIcon(ui::materialIcon(QStringLiteral("backup"), dim, 20));
        m_restoreButton->setIcon(ui::materialIcon(QStringLiteral("restore"), dim, 20));
        m_aboutButton->setIcon(ui::materialIcon(QStringLiteral("info_outline"), dim, 20));
        ui::setTextColor(m_title, AppColors::textMain(this));
        m_errorIcon->setPixmap(ui::materialPixmap(QStringLiteral("error_outline"), AppColors::errorRed(this), 16,
                                                  devicePixelRatioF()));
        ui::setTextColor(m_errorText, AppColors::errorRed(this));
        m_transferSpinner->setColor(AppColors::infoBlue(this));
        ui::setTextColor(m_transferText, AppColors::infoBlue(this));
        refreshThemeIcon();
        update();
        m_errorBadge->update();
        m_transferBadge->update();
    }

    void refreshThemeIcon()
    {
        const QColor onSurface = ui::ColorScheme::color(ui::colorScheme(AppColors::isDark(this)).onSurface);
        m_themeButton->setIcon(ui::materialIcon(themeIcon(m_themeMode), AppColors::withAlpha(onSurface, 180), 20));
    }

    void rebuildChips()
    {
        // Few servers are connected at once: one small widget per chip.
        while (m_chipsRow->count() > 1) {
            QLayoutItem *item = m_chipsRow->takeAt(0);
            delete item->widget();
            delete item;
        }
        int at = 0;
        for (const ServerConnection &c : m_connections)
            m_chipsRow->insertWidget(at++, new ServerChip(m_scope.explorer, c, m_chipsArea->widget()));
    }

    void showLostChips()
    {
        for (int i = 0; i < m_chipsRow->count(); ++i) {
            auto *chip = dynamic_cast<ServerChip *>(m_chipsRow->itemAt(i)->widget());
            if (!chip) continue;
            const auto it = m_lost.constFind(chip->id());
            chip->setLost(it == m_lost.cend() ? std::nullopt : std::optional<QString>(*it));
        }
    }

    void updateVisibility()
    {
        m_title->setVisible(m_windowWidth >= 450);
        m_errorBadge->setVisible(m_error.has_value() && m_windowWidth > 600);
        m_transferBadge->setVisible(m_running > 0);
        m_transferText->setVisible(m_running > 0 && m_windowWidth > 500);
    }

    AppScope m_scope;
    QToolButton *m_sidebarButton;
    QLabel *m_logo;
    QLabel *m_title;
    QScrollArea *m_chipsArea;
    QHBoxLayout *m_chipsRow;
    Badge *m_errorBadge;
    QLabel *m_errorIcon;
    QLabel *m_errorText;
    Badge *m_transferBadge;
    ui::Spinner *m_transferSpinner;
    QLabel *m_transferText;
    QToolButton *m_themeButton;
    QToolButton *m_backupButton;
    QToolButton *m_restoreButton;
    QToolButton *m_aboutButton;
    QPushButton *m_connectButton;

    int m_windowWidth = 1280;
    bool m_collapsed = false;
    QList<ServerConnection> m_connections;
    ExplorerState::LostConnections m_lost;
    std::optional<QString> m_error;
    AppThemeMode m_themeMode = AppThemeMode::dark;
    bool m_themeShown = false;
    int m_running = 0;
};

// ---------------------------------------------------------------------------
// Sidebar

// The "BOOKMARKS" row: a click anywhere on it opens the bookmarks popup.
class BookmarkSection : public QAbstractButton {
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

    void show(const QList<ServerConnection> &list, const std::optional<QString> &connecting)
    {
        // An edited display name counts as a change.
        const bool same = list.size() == m_list.size()
                          && std::equal(list.cbegin(), list.cend(), m_list.cbegin(),
                                        [](const ServerConnection &a, const ServerConnection &b) {
                                            return a.sameFieldsAs(b);
                                        });
        if (!same) {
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
            const auto old = m_connecting;
            m_connecting = connecting;
            for (int i = 0; i < m_list.size(); ++i) {
                const QString &id = m_list[i].id;
                if ((old && *old == id) || (connecting && *connecting == id)) Q_EMIT dataChanged(index(i), index(i));
            }
        }
    }

    const ServerConnection *at(int row) const
    {
        return row >= 0 && row < m_list.size() ? &m_list[row] : nullptr;
    }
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
    bool sameIds(const QList<ServerConnection> &list) const
    {
        for (int i = 0; i < list.size(); ++i)
            if (list[i].id != m_list[i].id) return false;
        return true;
    }
    QList<ServerConnection> m_list;
    std::optional<QString> m_connecting;
};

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
        for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText, QPalette::HighlightedText})
            option->palette.setColor(role, color);
    }
};

class SavedConnectionDelegate : public QStyledItemDelegate {
public:
    SavedConnectionDelegate(SavedConnectionsView *view);
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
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
        setMouseTracking(true);
        setAttribute(Qt::WA_Hover);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSelectionMode(QAbstractItemView::NoSelection);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setUniformItemSizes(true);
        setFocusPolicy(Qt::TabFocus);
        setContextMenuPolicy(Qt::CustomContextMenu);
        connect(this, &QWidget::customContextMenuRequested, this,
                [this](const QPoint &pos) { openMenu(indexAt(pos).row(), viewport()->mapToGlobal(pos)); });
        m_longPress.setSingleShot(true);
        m_longPress.setInterval(500);
        connect(&m_longPress, &QTimer::timeout, this, [this] {
            const QRect r = visualRect(m_model->index(m_pressRow));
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
        if (m_model->anyConnecting() && !m_animation.isActive()) m_animation.start();
        updateGeometry();
    }

    // Hover progress of a row, 0..1.
    qreal hoverOf(int row) const { return m_hover.value(row, 0.0); }

    void setMaximumRows(int maxHeight)
    {
        m_maxHeight = maxHeight;
        updateGeometry();
    }
    QSize sizeHint() const override
    {
        const int rows = m_model->rowCount();
        return {100, qMin(rows * 30, m_maxHeight)};
    }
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
        const QString id = c->id;
        QPointer<ExplorerBloc> bloc = m_bloc;
        const ServerConnection record = *c;
        connect(edit, &QAction::triggered, this, [this, record] { editConnection(record); });
        connect(remove, &QAction::triggered, this, [bloc, id] {
            if (bloc) bloc->add(RemoveSavedConnectionEvent(id));
        });
        menu->popup(globalPos);
    }

    // "Edit connection" for a saved record; Save replaces it under its id.
    void editConnection(const ServerConnection &record)
    {
        if (!m_bloc) return;
        [](QPointer<SavedConnectionsView> view, AppScope scope, ServerConnection record,
           QList<ServerConnection> saved) -> DetachedTask {
            const std::optional<ServerConnection> edited =
                co_await ConnectionDialog::edit(view ? view->window() : nullptr, scope, record, saved);
            if (!view || !edited || !scope.explorer) co_return;
            scope.explorer->add(UpdateSavedConnectionEvent(*edited));
        }(QPointer<SavedConnectionsView>(this), m_scope, record, m_bloc->state().savedConnections);
    }

protected:
    void mousePressEvent(QMouseEvent *e) override
    {
        m_longPressed = false;
        if (e->button() == Qt::LeftButton) {
            m_pressRow = indexAt(e->position().toPoint()).row();
            m_pressPos = e->position().toPoint();
            if (m_pressRow >= 0) m_longPress.start();
        }
        e->accept();
    }
    void mouseMoveEvent(QMouseEvent *e) override
    {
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
        if (row < 0 || row != m_pressRow) return;
        const ServerConnection *c = m_model->at(row);
        if (!c || !m_bloc) return;
        // A server being connected ignores clicks until the attempt ends.
        if (m_bloc->state().connectingServerId == c->id) return;
        m_bloc->add(ConnectServerEvent(*c));
    }
    void mouseDoubleClickEvent(QMouseEvent *e) override { e->accept(); }
    void leaveEvent(QEvent *e) override
    {
        setHovered(-1);
        QListView::leaveEvent(e);
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        const int row = currentIndex().row();
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) && row >= 0) {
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
        if (row >= 0 && !m_hover.contains(row)) m_hover.insert(row, 0.0);
        m_clock.restart();
        if (!m_animation.isActive()) m_animation.start();
    }
    void stepAnimation()
    {
        const qreal step = qMax<qint64>(1, m_clock.restart()) / 100.0; // the whole change takes 100 ms
        for (auto it = m_hover.begin(); it != m_hover.end();) {
            const qreal target = it.key() == m_hovered ? 1.0 : 0.0;
            qreal v = it.value();
            v = target > v ? qMin(target, v + step) : qMax(target, v - step);
            if (v <= 0.0 && target == 0.0) it = m_hover.erase(it);
            else {
                it.value() = v;
                ++it;
            }
        }
        viewport()->update();
        bool settled = true;
        for (auto it = m_hover.cbegin(); it != m_hover.cend(); ++it)
            if (it.value() != (it.key() == m_hovered ? 1.0 : 0.0)) settled = false;
        if (settled && !m_model->anyConnecting()) m_animation.stop();
    }

    ExplorerBloc *m_bloc;
    AppScope m_scope;
    SavedConnectionsModel *m_model;
    QTimer m_longPress;
    QTimer m_animation;
    QElapsedTimer m_clock;
    QHash<int, qreal> m_hover;
    int m_hovered = -1;
    int m_pressRow = -1;
    QPoint m_pressPos;
    bool m_longPressed = false;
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
        h.setAlphaF(h.alphaF() * hover);
        p->fillRect(r, h);
    }
    if (option.state & QStyle::State_HasFocus && m_view->hasFocus()) {
        p->setPen(QPen(AppColors::withAlpha(AppColors::accentViolet(), 140), 1));
        p->setBrush(Qt::NoBrush);
        p->drawRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5));
    }
    const int iconSize = 16;
    const QRect iconRect(r.left() + 14, r.top() + (r.height() - iconSize) / 2, iconSize, iconSize);
    if (index.data(SavedConnectionsModel::ConnectingRole).toBool()) {
        ui::Spinner::paintRing(p, QRectF(iconRect).adjusted(1, 1, -1, -1), AppColors::accentViolet(),
                               ui::Spinner::currentAngle(), 1.8);
    } else {
        // The icon blends from muted to accent violet as the hover grows.
        const QColor from = AppColors::textMuted(w);
        const QColor to = AppColors::accentViolet();
        QColor c = from;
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
    const QRect textRect = r.adjusted(14 + iconSize + 10, 0, -10, 0);
    const QString text = QFontMetrics(f).elidedText(index.data().toString(), Qt::ElideRight, textRect.width());
    p->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text);
    p->restore();
}

class Sidebar : public QWidget {
    Q_DECLARE_TR_FUNCTIONS(Sidebar)
public:
    Sidebar(const AppScope &scope, ExplorerPage *page) : QWidget(page)
    {
        setObjectName(QStringLiteral("sidebar"));
        auto *column = new QVBoxLayout(this);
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
        serversRow->installEventFilter(this);
        m_serversRow = serversRow;
        column->addWidget(serversRow);

        QWidget *directoryTree = new DirectoryTreeWidget(scope, this);
        column->addWidget(directoryTree, 1);

        m_savedLabel->hide();
        m_saved->hide();
    }

    void showState(const ExplorerState &s)
    {
        const bool any = !s.savedConnections.isEmpty();
        m_savedLabel->setVisible(any);
        m_saved->setVisible(any);
        m_saved->showState(s);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), AppColors::sidebar(this));
        p.fillRect(QRectF(width() - 1.2, 0, 1.2, height()), AppColors::divider(this));
    }
    void resizeEvent(QResizeEvent *e) override
    {
        // The saved list takes at most about 40% of the height; the tree the rest.
        m_saved->setMaximumRows(qMax(60, height() * 2 / 5));
        m_configHosts->setMaximumListHeight(qMax(60, height() / 4));
        QWidget::resizeEvent(e);
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_serversRow && event->type() == QEvent::Paint) {
            QPainter p(m_serversRow);
            p.fillRect(QRect(0, m_serversRow->height() - 1, m_serversRow->width(), 1), AppColors::divider(this));
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    QLabel *m_savedLabel;
    SavedConnectionsView *m_saved;
    SshConfigHostsWidget *m_configHosts;
    QWidget *m_serversRow;
};

// The 4-wide bar between the sidebar and the main area: dragging it
// resizes the sidebar.
class SidebarSplitter : public QWidget {
    Q_DECLARE_TR_FUNCTIONS(SidebarSplitter)
public:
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
        m_lastX += delta;
        m_page->resizeSidebarBy(delta);
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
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
        const int delta = qRound(m_lastY - y);
        if (delta == 0) return;
        m_lastY -= delta;
        m_page->resizeTransferPanelBy(delta);
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (m_dragging) m_page->resizeTransferPanelBy(0, true);
        m_dragging = false;
        e->accept();
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        if (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down) {
            m_page->resizeTransferPanelBy(e->key() == Qt::Key_Up ? 20 : -20, true);
            return;
        }
        QWidget::keyPressEvent(e);
    }
    void focusInEvent(QFocusEvent *e) override
    {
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
    explicit ProcessingOverlay(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("processingOverlay"));
        setAccessibleName(tr("Working"));
        setFocusPolicy(Qt::StrongFocus);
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
        setFocus(Qt::OtherFocusReason);
    }
    void hideEvent(QHideEvent *) override
    {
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
    bool focusNextPrevChild(bool) override { return false; }

private:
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

// ---------------------------------------------------------------------------
// Bookmarks popup

class BookmarksModel : public QAbstractListModel {
public:
    explicit BookmarksModel(QObject *parent) : QAbstractListModel(parent) {}
    void show(const QList<Bookmark> &list)
    {
        beginResetModel();
        m_list = list;
        endResetModel();
    }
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

constexpr int kBookmarkRowHeight = 52;

class BookmarkDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static QRect deleteRect(const QRect &row) { return QRect(row.right() - 40, row.top() + (row.height() - 32) / 2, 32, 32); }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {280, kBookmarkRowHeight}; }
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QWidget *w = option.widget;
        const QRect r = option.rect;
        p->save();
        if (option.state & QStyle::State_MouseOver) p->fillRect(r, AppColors::hover(w));
        if (index.row() > 0) p->fillRect(QRect(r.left(), r.top(), r.width(), 1), AppColors::divider(w));
        QFont host = option.font;
        host.setPixelSize(13);
        host.setBold(true);
        QFont folder = option.font;
        folder.setPixelSize(12);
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
        p->drawPixmap(del.center() - QPoint(9, 9),
                      ui::materialPixmap(QStringLiteral("delete"), AppColors::errorRed(), 18, p->device()->devicePixelRatioF()));
        p->restore();
    }
};

// The bookmarks list over the state: a click on a row opens it, a click on
// its delete mark removes it (the popup stays open).
// A dialog over the window (a scrim; a click outside its card or Escape
// closes it).
class BookmarksPopup : public QWidget {
    Q_DECLARE_TR_FUNCTIONS(BookmarksPopup)
public:
    BookmarksPopup(ExplorerBloc *bloc, QWidget *window) : QWidget(window), m_bloc(bloc)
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
            showBookmarks(m_bloc->state().bookmarks);
            m_bloc->subscribe([this](const ExplorerState &s) { showBookmarks(s.bookmarks); }, this);
        }
    }

    void showBookmarks(const QList<Bookmark> &list)
    {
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
        m_list->setFixedHeight(qMin(int(list.size()) * kBookmarkRowHeight, 6 * kBookmarkRowHeight) + 2);
        place();
    }

    void open()
    {
        setGeometry(parentWidget()->rect());
        place();
        show();
        raise();
        setFocus(Qt::PopupFocusReason);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 138));
    }
    void mousePressEvent(QMouseEvent *e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        e->accept();
        if (e->button() == Qt::LeftButton && !m_card->geometry().contains(e->position().toPoint())) close();
    }
    void mouseMoveEvent(QMouseEvent *e) override { e->accept(); }
    void wheelEvent(QWheelEvent *e) override { e->accept(); }
    void keyPressEvent(QKeyEvent *e) override
    {
        if (e->key() == Qt::Key_Escape) close();
        e->accept();
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
            place();
        }
        if (watched == m_card && event->type() == QEvent::Paint) {
            QPainter p(m_card);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(AppColors::divider(this), 1));
            p.setBrush(AppColors::dialogBackground(this));
            p.drawRoundedRect(QRectF(m_card->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
        }
        if (!m_list) return QWidget::eventFilter(watched, event);
        if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonRelease) {
            auto *me = static_cast<QMouseEvent *>(event);
            if (me->button() != Qt::LeftButton) return false;
            const QModelIndex index = m_list->indexAt(me->position().toPoint());
            if (!index.isValid()) return false;
            activate(index.row(), BookmarkDelegate::deleteRect(m_list->visualRect(index)).contains(me->position().toPoint()));
            return true;
        }
        if (watched == m_list && event->type() == QEvent::KeyPress) {
            auto *ke = static_cast<QKeyEvent *>(event);
            const int row = m_list->currentIndex().row();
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

private:
    void activate(int row, bool remove)
    {
        const Bookmark *b = m_model->at(row);
        if (!b || !m_bloc) return;
        if (remove) {
            m_bloc->add(RemoveBookmarkEvent(b->id));
            return;
        }
        const Bookmark chosen = *b;
        QPointer<ExplorerBloc> bloc = m_bloc;
        close();
        if (bloc) openBookmark(bloc, chosen);
    }

    void place()
    {
        m_card->adjustSize();
        m_card->move((width() - m_card->width()) / 2, qMax(24, (height() - m_card->height()) / 2));
    }

    ExplorerBloc *m_bloc;
    QWidget *m_card = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_empty = nullptr;
    BookmarksModel *m_model = nullptr;
    QPointer<QListView> m_list;
    QList<Bookmark> m_shown;
    bool m_shownOnce = false;
};

} // namespace

// ---------------------------------------------------------------------------
// The page

class ExplorerPage::Private {
public:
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
    std::optional<QString> lastError;
    bool processingShown = false;
    std::optional<QString> processingMessage;
    std::optional<QString> activeTabId;
    QPointer<QWidget> bookmarksPopup;
    // The host-key question on screen (server id), and the questions
    // answered whose answer the controller has not taken yet.
    std::optional<QString> questionShown;
    QSet<QString> answeredQuestions;
};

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
        connect(this, isRestore ? &ExplorerPage::restoreRequested : &ExplorerPage::backupRequested, this,
                [this, isRestore] {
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

    d->overlay = new ProcessingOverlay(this);

    applySidebarState();

    if (m_scope.explorer) {
        auto show = [this](const ExplorerState &s) {
            d->toolbar->showExplorerState(s);
            d->sidebar->showState(s);
            if (s.activeTabId != d->activeTabId || !d->panes->currentWidget()) {
                d->activeTabId = s.activeTabId;
                d->panes->setCurrentWidget(s.activeTabId.value_or(kLocal) == kLocal ? d->localPane : d->remotePane);
            }
            // A new, different error raises a snack bar; the same one again or
            // a cleared one does not.
            if (s.errorMessage && s.errorMessage != d->lastError)
                ui::showSnackBar(this, shownErrorText(*s.errorMessage), QColor::fromRgba(0xFFC62828));
            d->lastError = s.errorMessage;
            askAboutHostKey(s.hostKeyQuestions);
            if (s.isProcessing != d->processingShown || s.processingMessage != d->processingMessage) {
                d->processingShown = s.isProcessing;
                d->processingMessage = s.processingMessage;
                d->overlay->setMessage(s.processingMessage);
                d->overlay->setGeometry(rect());
                d->overlay->setVisible(s.isProcessing);
                if (s.isProcessing) d->overlay->raise();
            }
        };
        show(m_scope.explorer->state());
        m_scope.explorer->subscribe(show, this);
    }
    if (m_scope.transfers) {
        d->toolbar->showTransferState(m_scope.transfers->state());
        m_scope.transfers->subscribe([this](const TransferState &s) { d->toolbar->showTransferState(s); }, this);
    }
    // Connect: the dialog's tested record connects, if the page is still there.
    QObject::connect(this, &ExplorerPage::connectRequested, this, [this] { openConnectionDialog(); });
    loadSidebarState();
}

void ExplorerPage::openConnectionDialog(const QString &host, int port, const QString &username,
                                        const std::optional<QString> &initialPath)
{
    std::optional<ConnectionDialog::Prefill> prefill;
    if (!host.isEmpty() || !username.isEmpty()) prefill = ConnectionDialog::Prefill{host, port, username};
    [](QPointer<ExplorerPage> page, AppScope scope, std::optional<ConnectionDialog::Prefill> prefill,
       std::optional<QString> initialPath) -> DetachedTask {
        const std::optional<ServerConnection> connection = co_await ConnectionDialog::show(page, scope, prefill);
        if (!page || !connection || !scope.explorer) co_return;
        scope.explorer->add(ConnectServerEvent(*connection, initialPath));
    }(QPointer<ExplorerPage>(this), m_scope, prefill, initialPath);
}

void ExplorerPage::openLink(const SftpLink &link)
{
    [](QPointer<ExplorerPage> page, AppScope scope, SftpLink link) -> DetachedTask {
        // The saved connections as stored (with their secrets): the
        // controller may not have read them yet.
        QList<ServerConnection> saved;
        if (scope.storage) saved = co_await scope.storage->loadConnections();
        if (!page) co_return;
        if (const std::optional<ServerConnection> known = savedConnectionFor(saved, link)) {
            if (scope.explorer) scope.explorer->add(ConnectServerEvent(*known, link.path));
            co_return;
        }
        page->openConnectionDialog(link.host, link.port, link.username, link.path);
    }(QPointer<ExplorerPage>(this), m_scope, link);
}

ExplorerPage::~ExplorerPage() { delete d; }

void ExplorerPage::resizeSidebarBy(int delta)
{
    const int width = std::clamp(m_sidebarWidth + delta, kMinSidebarWidth, kMaxSidebarWidth);
    if (width == m_sidebarWidth) return;
    m_sidebarWidth = width;
    m_widthChanged = true;
    applySidebarState();
}

int ExplorerPage::transferPanelHeight() const { return d->transferPanel->expandedHeight(); }

void ExplorerPage::resizeTransferPanelBy(int delta, bool store)
{
    // The panel leaves the toolbar, the tab bar and a few rows of the pane.
    const int most = std::max(TransferManagerWidget::kMinExpandedHeight, height() - 300);
    const int next = std::clamp(d->transferPanel->expandedHeight() + delta, TransferManagerWidget::kMinExpandedHeight, most);
    d->transferHeightChosen = true;
    d->transferPanel->setExpandedHeight(next);
    if (!store || !m_scope.storage) return;
    [](QPointer<ExplorerPage> page, StorageService *storage, int value) -> DetachedTask {
        co_await storage->updateSetting(QStringLiteral("transfer_panel_height"), Json(value));
        if (page) Q_EMIT page->transferPanelHeightStored();
    }(QPointer<ExplorerPage>(this), m_scope.storage, next);
}

void ExplorerPage::applySidebarState()
{
    d->sidebar->setFixedWidth(m_sidebarWidth);
    d->sidebar->setVisible(!m_collapsed);
    d->splitter->setVisible(!m_collapsed);
    d->toolbar->setSidebarCollapsed(m_collapsed);
}

void ExplorerPage::loadSidebarState()
{
    if (!m_scope.storage) return;
    QPointer<ExplorerPage> self(this);
    [](QPointer<ExplorerPage> page, StorageService *storage) -> DetachedTask {
        const Json settings = co_await storage->loadSettings();
        if (!page) co_return;
        page->m_loaded = true;
        if (settings.is_object()) {
            // The stored width, unless the user dragged another one meanwhile.
            const auto width = settings.find("sidebar_width");
            if (width != settings.end() && width->is_number_integer() && !page->m_widthChanged)
                page->m_sidebarWidth =
                    int(std::clamp<long long>(width->get<long long>(), kMinSidebarWidth, kMaxSidebarWidth));
            // The transfer panel's height, unless the user dragged it meanwhile.
            const auto height = settings.find("transfer_panel_height");
            if (height != settings.end() && height->is_number_integer() && !page->d->transferHeightChosen)
                page->d->transferPanel->setExpandedHeight(
                    int(std::clamp<long long>(height->get<long long>(), TransferManagerWidget::kMinExpandedHeight, 2000)));
        }
        // The stored collapse, unless the user toggled the sidebar meanwhile.
        if (!page->m_toggledBeforeLoad) {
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

void ExplorerPage::askAboutHostKey(const QList<HostKeyQuestion> &questions)
{
    const auto keyOf = [](const HostKeyQuestion &q) { return q.serverId + QLatin1Char('\n') + q.key.fingerprint; };
    QSet<QString> asked;
    for (const HostKeyQuestion &q : questions) asked.insert(keyOf(q));
    d->answeredQuestions.intersect(asked);
    if (d->questionShown) return;
    for (const HostKeyQuestion &q : questions) {
        const QString key = keyOf(q);
        if (d->answeredQuestions.contains(key)) continue;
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
            if (!page) co_return;
            page->d->questionShown.reset();
            page->d->answeredQuestions.insert(key);
            if (trusted)
                bloc->add(TrustHostKeyEvent(question.serverId, question.key.fingerprint));
            else
                bloc->add(DismissHostKeyEvent(question.serverId));
        }(QPointer<ExplorerPage>(this), m_scope.explorer, q, key);
        return;
    }
}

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
    d->toolbar->setWindowWidth(width());
    d->overlay->setGeometry(rect());
}

void ExplorerPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), AppColors::background(this));
}

} // namespace olv
