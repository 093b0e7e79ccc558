/*
 * Builds the bar across the top of the explorer page and keeps it in step with two streams of
 * state, one from the explorer and one from the transfers. The two show methods compare a new
 * state with the copy kept from the last one and touch widgets only where something differs, so
 * they can be called often. Clicks leave as events to the explorer bloc or go to the page; the bar
 * does not change theme or connections itself but waits for the state that follows. Visibility
 * depends on both the states and the window width, so it is decided in one place,
 * updateVisibility. Colours are set again whenever the look changes, because icons are drawn in a
 * fixed colour.
 */
#include "features/explorer/widgets/top_toolbar.h"
#include "core/errors.h"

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

namespace {

QString themeName(AppThemeMode mode) { return themeModeName(mode); }

// The cycle runs light, dark, system and back to light, so three clicks return to the start. The
// return after the switch is reached only by a value outside the three enumerators.
AppThemeMode nextThemeMode(AppThemeMode mode)
{
    switch (mode) {
    case AppThemeMode::light: return AppThemeMode::dark;
    case AppThemeMode::dark: return AppThemeMode::system;
    case AppThemeMode::system: return AppThemeMode::light;
    }
    return AppThemeMode::dark;
}

// The icon stands for the mode now in force, not for the one the next click would choose.
QString themeIcon(AppThemeMode mode)
{
    switch (mode) {
    case AppThemeMode::light: return QStringLiteral("light_mode");
    case AppThemeMode::dark: return QStringLiteral("dark_mode");
    case AppThemeMode::system: return QStringLiteral("brightness_auto");
    }
    return QStringLiteral("dark_mode");
}


// A connected server: a green dot (red once its session was lost), its name
// and a close mark that disconnects it. The rest of the chip does nothing.
class ServerChip : public QWidget {
    // Gives the class its own tr() context without Q_OBJECT. Without Q_OBJECT there is no
    // qobject_cast to this type, which is why showLostChips uses dynamic_cast.
    Q_DECLARE_TR_FUNCTIONS(ServerChip)
public:
    // Takes its texts once, from the label at construction; a renamed server gets a fresh chip
    // from rebuildChips instead of an update here.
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
        // An empty widget that only holds a 7 by 7 place in the layout. The circle itself is drawn
        // by paintEvent at this widget's geometry, so moving it in the row moves the dot.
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
        // The click handler outlives the constructor's reference to the connection, so it holds a
        // copy of the id. The QPointer turns null if the bloc is destroyed before the chip, and a
        // click then does nothing.
        const QString id = connection.id;
        QPointer<ExplorerBloc> target = bloc;
        QObject::connect(m_close, &QToolButton::clicked, this, [target, id] {
            if (target) target->add(DisconnectServerEvent(id));
        });
        // The name's colour and the close icon are set nowhere else in the chip. The background
        // and the dot need no entry here, as paintEvent picks their colours each time it runs.
        ui::onLookChange(this, [this] {
            ui::setTextColor(m_name, AppColors::textDim(this));
            m_close->setIcon(ui::materialIcon(QStringLiteral("close"), AppColors::textMuted(this), 14));
        });
    }
    QString id() const { return m_id; }

    // Shows the server as disconnected (with why) or connected.
    void setLost(const std::optional<QString> &reason)
    {
        // Two empty values are equal as well, so a connected chip told again that it is connected
        // does no work. A new reason for an already lost server passes and renews the tooltip.
        if (reason == m_lost) return;
        m_lost = reason;
        setAccessibleDescription(m_lost ? tr("disconnected") : tr("connected"));
        // Both values go into one arg() call, which fills the places in a single pass. With
        // chained calls, a server named "a%2" would have its own "%2" replaced by the reason.
        setToolTip(m_lost ? tr("%1: disconnected (%2)").arg(m_displayName, *m_lost) : m_displayName);
        update();
    }
    bool isLost() const { return m_lost.has_value(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half pixel inset puts the 1 pixel outline on pixel centres, so it stays sharp and
        // inside the widget. At the fixed height of 28 the shape is 27 high with a radius of 13.5,
        // which makes the ends half circles.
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
    // Empty while connected, otherwise the reason for the loss. An empty reason text still counts
    // as lost, since the test is on the optional and not on the string.
    std::optional<QString> m_lost;
    QWidget *m_dot;
    QLabel *m_name;
    QToolButton *m_close;
};

// A rounded badge: its colour (picked for the look in force at the badge)
// as a translucent fill and, unless borderAlpha is 0, border.
class Badge : public QWidget {
public:
    // The tint is a function rather than a colour, so it is asked for at each paint. A change of
    // look therefore needs no more than an update() of the badge.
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

} // namespace

TopToolbar::TopToolbar(const AppScope &scope, ExplorerPage *page) : QWidget(page), m_scope(scope)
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
    // This stretch stays the last item of the row for good. It keeps the chips to the left, and
    // rebuildChips relies on it: chips are inserted before it and removal stops when one item is
    // left.
    m_chipsRow->addStretch(1);
    m_chipsArea->setWidget(chips);
    // Both the area and its viewport are watched, so a wheel turn is caught whichever of them
    // receives it.
    m_chipsArea->installEventFilter(this);
    m_chipsArea->viewport()->installEventFilter(this);
    // The stretch factor of 1 gives this area the free width and pushes the badges and buttons to
    // the right edge.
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

    // The word "dark" is only a starting text; the first call of showExplorerState replaces it
    // with the real mode.
    m_themeButton = iconButton(this, QStringLiteral("themeButton"), tr("Theme: %1").arg(QStringLiteral("dark")));
    row->addWidget(m_themeButton);
    // The mode is read from the bloc at the click, not from m_themeMode, so the step starts from
    // the bloc's present state.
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
        // The parent and scope are passed as parameters, not captured. A coroutine copies its
        // parameters into its frame, while captures live in the lambda object, which is gone at
        // the end of this statement although the dialog is still awaited.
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

    // Registered last because refreshLook uses the buttons, labels, spinner and badges created
    // above.
    ui::onLookChange(this, [this] { refreshLook(); });
}

void TopToolbar::setWindowWidth(int width)
{
    m_windowWidth = width;
    updateVisibility();
}

// There is no early return for an unchanged value: refreshLook calls this with the current
// m_collapsed to redraw the icon in the new colour. The tooltip names what a click will do, so a
// collapsed sidebar gives "Show Sidebar".
void TopToolbar::setSidebarCollapsed(bool collapsed)
{
    m_collapsed = collapsed;
    const QString tip = collapsed ? tr("Show Sidebar") : tr("Hide Sidebar");
    m_sidebarButton->setToolTip(tip);
    m_sidebarButton->setAccessibleName(tip);
    m_sidebarButton->setIcon(ui::materialIcon(collapsed ? QStringLiteral("menu") : QStringLiteral("menu_open"),
                                              AppColors::textDim(this), 20));
}

// Handles four independent parts: the chips, their lost marks, the error and the theme. A change
// in one leaves the widgets of the others alone.
void TopToolbar::showExplorerState(const ExplorerState &s)
{
    // An edited display name counts as a change.
    const bool sameChips = s.connections.size() == m_connections.size()
                           && std::equal(s.connections.cbegin(), s.connections.cend(), m_connections.cbegin(),
                                         [](const ServerConnection &a, const ServerConnection &b) {
                                             return a.sameFieldsAs(b);
                                         });
    // The size test has to come before std::equal, which would otherwise read past the end of a
    // shorter m_connections. The comparison goes pair by pair, so the same servers in another
    // order also rebuild the chips.
    if (!sameChips) {
        m_connections = s.connections;
        rebuildChips();
        // Fresh chips start as connected, so the marks are applied again after a rebuild even when
        // the lost servers are the same as before.
        m_lost = s.lostConnections;
        showLostChips();
    } else if (s.lostConnections != m_lost) {
        m_lost = s.lostConnections;
        showLostChips();
    }
    if (s.errorMessage != m_error) {
        m_error = s.errorMessage;
        const QString text = shownErrorText(m_error.value_or(QString()));
        // The label holds the shortened text, measured in its own font and limited to 200 pixels;
        // the tooltip and the accessible name carry the full one.
        m_errorText->setText(QFontMetrics(m_errorText->font()).elidedText(text, Qt::ElideRight, 200));
        m_errorText->setToolTip(text);
        m_errorBadge->setAccessibleName(text);
        updateVisibility();
    }
    // m_themeShown forces the first pass. Without it, a first state equal to the member's initial
    // mode would leave the button with its starting text.
    if (s.themeMode != m_themeMode || !m_themeShown) {
        m_themeShown = true;
        m_themeMode = s.themeMode;
        const QString tip = tr("Theme: %1").arg(themeName(m_themeMode));
        m_themeButton->setToolTip(tip);
        m_themeButton->setAccessibleName(tip);
        refreshThemeIcon();
    }
}

void TopToolbar::showTransferState(const TransferState &s)
{
    int running = 0;
    for (const TransferTask &t : s.tasks)
        if (t.status == TransferStatus::running) ++running;
    // States that change tasks but not the number running stop here. With two transfers running,
    // their progress costs a count and no redraw.
    if (running == m_running) return;
    m_running = running;
    m_transferText->setText(tr("%1 Active").arg(running));
    m_transferBadge->setAccessibleName(m_transferText->text());
    updateVisibility();
}

void TopToolbar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), AppColors::toolbar(this));
    // A 1.2 bottom border.
    p.setRenderHint(QPainter::Antialiasing);
    // At the fixed height of 60 the line starts at 58.8, so antialiasing covers pixel row 58 by a
    // fifth and row 59 fully.
    p.fillRect(QRectF(0, height() - 1.2, width(), 1.2), AppColors::divider(this));
}

bool TopToolbar::eventFilter(QObject *watched, QEvent *event)
{
    // A vertical wheel scrolls the chips sideways.
    if (event->type() == QEvent::Wheel) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        QScrollBar *bar = m_chipsArea->horizontalScrollBar();
        // A sideways wheel movement wins over a vertical one. One usual notch of 120 moves the
        // chips by 60 pixels, to the left end for a turn upwards, and the scroll bar clamps the
        // value to its range. The bar still works while its policy keeps it hidden.
        const int delta = wheel->angleDelta().x() ? wheel->angleDelta().x() : wheel->angleDelta().y();
        bar->setValue(bar->value() - delta / 2);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Icons and text colours are made anew because they hold the old look's colour. The connect button
// is left out, as its icon is white in both looks.
void TopToolbar::refreshLook()
{
    const QColor dim = AppColors::textDim(this);
    setSidebarCollapsed(m_collapsed);
    m_backupButton->setIcon(ui::materialIcon(QStringLiteral("backup"), dim, 20));
    m_restoreButton->setIcon(ui::materialIcon(QStringLiteral("restore"), dim, 20));
    m_aboutButton->setIcon(ui::materialIcon(QStringLiteral("info_outline"), dim, 20));
    ui::setTextColor(m_title, AppColors::textMain(this));
    // The pixmap is rendered for the screen's pixel ratio at this moment, so the icon is sharp on
    // scaled displays.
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

// Called for a new mode and for a new look, since the symbol depends on the first and its colour
// on the second. In system mode the symbol stays the same while the colour follows the look.
void TopToolbar::refreshThemeIcon()
{
    const QColor onSurface = ui::ColorScheme::color(ui::colorScheme(AppColors::isDark(this)).onSurface);
    m_themeButton->setIcon(ui::materialIcon(themeIcon(m_themeMode), AppColors::withAlpha(onSurface, 180), 20));
}

void TopToolbar::rebuildChips()
{
    // Few servers are connected at once: one small widget per chip.
    while (m_chipsRow->count() > 1) {
        // takeAt hands over the layout item, and deleting that does not delete its widget, so both
        // are deleted. The widget goes first because it is reached through the item.
        QLayoutItem *item = m_chipsRow->takeAt(0);
        delete item->widget();
        delete item;
    }
    // Counting up keeps the order of the connections: two servers take places 0 and 1, and the
    // stretch moves to 2.
    int at = 0;
    for (const ServerConnection &c : m_connections)
        m_chipsRow->insertWidget(at++, new ServerChip(m_scope.explorer, c, m_chipsArea->widget()));
}

void TopToolbar::showLostChips()
{
    for (int i = 0; i < m_chipsRow->count(); ++i) {
        // The stretch has no widget, so the cast yields null and the loop skips it.
        auto *chip = dynamic_cast<ServerChip *>(m_chipsRow->itemAt(i)->widget());
        if (!chip) continue;
        // m_lost maps a server's id to the reason. An id that is not in it passes an empty
        // optional, which also turns a formerly lost chip back to connected.
        const auto it = m_lost.constFind(chip->id());
        chip->setLost(it == m_lost.cend() ? std::nullopt : std::optional<QString>(*it));
    }
}

// Has to run after a change of the width, the error or the running count, as it combines them.
void TopToolbar::updateVisibility()
{
    m_title->setVisible(m_windowWidth >= 450);
    // The limits differ in kind: the title shows from 450 on, the error only above 600. At 600
    // there is the title but no error badge; at 601 both can show.
    m_errorBadge->setVisible(m_error.has_value() && m_windowWidth > 600);
    m_transferBadge->setVisible(m_running > 0);
    // In a narrow window the badge shrinks to its spinner: with a width of 480 and two running
    // transfers the spinner shows and the text does not.
    m_transferText->setVisible(m_running > 0 && m_windowWidth > 500);
}

} // namespace olv
