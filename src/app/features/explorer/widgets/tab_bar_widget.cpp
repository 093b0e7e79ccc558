/*
 * Draws the row of explorer tabs and turns what the user does with them into events for the
 * explorer bloc. State flows one way: applyState() compares each new state with the last one
 * drawn, then creates, reuses or drops one TabChip per tab id and hands it its tab through
 * setTab(). Clicks, the close button, dragged files held over a chip and drops flow back as events
 * carrying the tab's id; the bar does not change its tabs itself but waits for the next state. A
 * chip keeps its own hover, drop and fade state, so reusing it lets its animation run on across
 * updates.
 */
#include "features/explorer/widgets/tab_bar_widget.h"

#include "features/explorer/bloc/explorer_bloc.h"
#include "features/explorer/models/drag_payload_mime.h"
#include "ui/app_colors.h"
#include "ui/icons.h"
#include "ui/look.h"

#include <QAbstractButton>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <QFontMetricsF>
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

namespace olv {

using ui::AppColors;

namespace {

// A chip is 6 pixels lower than the bar, 34 in all, which matches the top margin of the row's
// layout.
constexpr int kBarHeight = 40;
constexpr int kChipMaxWidth = 210;
constexpr int kCloseSize = 18;
// The small icons in a chip (lock, the local disk) and the gap after them.
constexpr int kIconSize = 14;
constexpr int kIconGap = 6;
// How long dragged files hover a chip before its tab opens under them.
constexpr int kSpringDelayMs = 500;

// The last non-empty part of a path, or nothing at the root.
QString lastPart(const QString &path)
{
    // Empty parts are skipped, so "/var/www/" gives "www" and "/" gives nothing.
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}

} // namespace

// ---------------------------------------------------------------------- TabChip

// One tab: lock icon when locked, the label, and the close button (or a
// space of its width). Clicking anywhere on it selects the tab.
class ExplorerTabBar::TabChip : public QAbstractButton {
public:
    explicit TabChip(QWidget *parent) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("tabChip"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setAttribute(Qt::WA_Hover);
        // The layout gives the chip the width of sizeHint() and does not stretch or squeeze it;
        // tabs that do not fit are scrolled.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        // A child widget of its own, so a click on it is not also a click on the chip and closing
        // a tab does not select it first.
        close = new QToolButton(this);
        close->setObjectName(QStringLiteral("tabCloseButton"));
        close->setToolTip(ExplorerTabBar::tr("Close tab"));
        close->setAccessibleName(close->toolTip());
        close->setAutoRaise(true);
        close->setCursor(Qt::PointingHandCursor);
        close->setFocusPolicy(Qt::TabFocus);
        close->setFixedSize(kCloseSize, kCloseSize);
        close->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
        // Dragged files held over an inactive chip open its tab, so they can
        // be dropped into its pane; dropped on the chip, they go into the
        // tab's folder.
        setAcceptDrops(true);
        m_spring.setSingleShot(true);
        m_spring.setInterval(kSpringDelayMs);
        connect(&m_spring, &QTimer::timeout, this, [this] {
            // Checked again when the time is up, since the tab may have become active by other
            // means while the files were held over it.
            if (m_dropHover && !m_active && onSpring) onSpring();
        });
        m_fade = new QVariantAnimation(this);
        m_fade->setDuration(120);
        connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            m_background = v.value<QColor>();
            update();
        });
        ui::onLookChange(this, [this] {
            // Before the first setTab() there is no tab to take colours from, and setTab() sets
            // the first background itself.
            if (m_initialised) restyle();
        });
    }

    // Takes over a tab for a new chip as well as for a reused one. The first call sets the
    // background at once; later calls fade it, and only when the tab became active or stopped
    // being so.
    void setTab(const TabModel &tab, bool active, bool closable, bool lost)
    {
        // Read before m_active is overwritten, as the change decides about the fade below.
        const bool wasActive = m_active;
        this->tab = tab;
        m_active = active;
        m_closable = closable;
        m_lost = lost;
        setText(ExplorerTabBar::tabLabel(tab));
        QString tip = tab.isLocal() ? tab.currentPath : tab.title + QStringLiteral(": ") + tab.currentPath;
        if (lost) tip = ExplorerTabBar::tr("%1 (disconnected)").arg(tip);
        setToolTip(tip);
        setProperty("tabId", tab.tabId);
        close->setVisible(closable);
        // Assistive technology tells the open tab, and a tab whose server
        // is disconnected, by its description.
        QStringList description;
        if (active) description << ExplorerTabBar::tr("Open tab");
        if (lost) description << ExplorerTabBar::tr("disconnected");
        setAccessibleDescription(description.join(QStringLiteral(", ")));
        if (!m_initialised || wasActive != active) animateBackground(!m_initialised);
        m_initialised = true;
        updateCloseIcon();
        // The label, the close button and the icons all count in sizeHint(), so the layout has to
        // ask for it again.
        updateGeometry();
        update();
    }

    QColor accent() const
    {
        // The lock comes first: a locked tab is amber whether it is local or on a server.
        if (tab.isLocked) return AppColors::lockAmber();
        return tab.isLocal() ? AppColors::successGreen() : AppColors::accentViolet();
    }

    int minimumChipWidth() const
    {
        const QWidget *w = window();
        // Chips may get narrower in a window under 500 pixels, so that more of them fit.
        return (w && w->width() >= 500) ? 100 : 60;
    }

    QSize sizeHint() const override
    {
        // Measured in the font the chip paints with once polished, in the
        // active chip's weight, rounded up so the label is never cut by a
        // fraction of a pixel.
        ensurePolished();
        QFont f = font();
        f.setWeight(QFont::DemiBold);
        // The sum mirrors the layout in paintEvent(). A label 80.2 pixels wide gives 12 + 81 + 1 +
        // 12 = 106; the close button adds 20, making 126, of which paintEvent() leaves 82 for the
        // label. Each icon adds another 20.
        int w = 12 + int(std::ceil(QFontMetricsF(f).horizontalAdvance(text()))) + 1 + 12;
        if (m_closable) w += kCloseSize + 2;
        if (tab.isLocked) w += kIconSize + kIconGap;
        if (m_lost) w += kIconSize + kIconGap;
        if (tab.isLocal()) w += kIconSize + kIconGap;
        // A label too long for the upper limit is elided by paintEvent().
        return QSize(std::clamp(w, minimumChipWidth(), kChipMaxWidth), kBarHeight - 6);
    }
    QSize minimumSizeHint() const override { return QSize(minimumChipWidth(), kBarHeight - 6); }

    void restyle()
    {
        animateBackground(true);
        updateCloseIcon();
    }

    TabModel tab;
    QToolButton *close = nullptr;
    // Called when dragged files have hovered the chip long enough.
    std::function<void()> onSpring;
    // Called with the payload of files dropped on the chip.
    std::function<void(const DragPayload &)> onDrop;

protected:
    void dragEnterEvent(QDragEnterEvent *e) override
    {
        // Refusing here is enough to turn away other data, as Qt sends moves and the drop only to
        // a widget that accepted the enter; dragMoveEvent() therefore accepts without looking.
        if (!payloadOf(e->mimeData())) {
            e->ignore();
            return;
        }
        e->setDropAction(Qt::CopyAction);
        e->accept();
        setDropHover(true);
        if (!m_active) m_spring.start();
    }
    void dragMoveEvent(QDragMoveEvent *e) override
    {
        e->setDropAction(Qt::CopyAction);
        e->accept();
    }
    void dragLeaveEvent(QDragLeaveEvent *) override { setDropHover(false); }
    void dropEvent(QDropEvent *e) override
    {
        // Qt sends no leave event after a drop, so the highlight and the spring timer are ended
        // here, whatever the payload turns out to be.
        setDropHover(false);
        const auto payload = payloadOf(e->mimeData());
        if (!payload) {
            e->ignore();
            return;
        }
        e->setDropAction(Qt::CopyAction);
        e->accept();
        if (onDrop) onDrop(*payload);
    }
    void enterEvent(QEnterEvent *e) override
    {
        QAbstractButton::enterEvent(e);
        m_hovered = true;
        animateBackground(false);
        updateCloseIcon();
    }
    void leaveEvent(QEvent *e) override
    {
        QAbstractButton::leaveEvent(e);
        m_hovered = false;
        animateBackground(false);
        updateCloseIcon();
    }
    void resizeEvent(QResizeEvent *e) override
    {
        QAbstractButton::resizeEvent(e);
        // Keeps 8 pixels to the right edge; paintEvent() reserves the same place when it computes
        // where the label ends.
        close->move(width() - kCloseSize - 8, (height() - kCloseSize) / 2 + 1);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect());
        // Rounded top corners, square bottom.
        QPainterPath shape;
        const qreal radius = 8;
        // The outline runs one pixel past the bottom, so that the antialiased lower edge falls
        // outside the chip and leaves no pale seam.
        shape.moveTo(r.left(), r.bottom() + 1);
        shape.lineTo(r.left(), r.top() + radius);
        shape.quadTo(r.left(), r.top(), r.left() + radius, r.top());
        shape.lineTo(r.right() - radius, r.top());
        shape.quadTo(r.right(), r.top(), r.right(), r.top() + radius);
        shape.lineTo(r.right(), r.bottom() + 1);
        shape.closeSubpath();
        if (m_background.alpha() > 0) p.fillPath(shape, m_background);
        // Only the active chip has side lines and the two pixel bar in its accent on top.
        if (m_active) {
            p.setPen(QPen(AppColors::divider(), 1));
            p.drawLine(QPointF(r.left() + 0.5, r.top() + radius), QPointF(r.left() + 0.5, r.bottom() + 1));
            p.drawLine(QPointF(r.right() - 0.5, r.top() + radius), QPointF(r.right() - 0.5, r.bottom() + 1));
            QPainterPath bar;
            bar.addRoundedRect(QRectF(r.left() + 1, r.top(), r.width() - 2, 2), 1, 1);
            p.fillPath(bar, accent());
        }
        if (m_dropHover && !m_active) {
            // A drop target: the tab's accent around it while files hover.
            p.setPen(QPen(AppColors::withAlpha(accent(), 200), 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(r.adjusted(1.5, 1.5, -1.5, -1.5), 7, 7);
        }
        if (hasFocus()) {
            p.setPen(QPen(AppColors::withAlpha(AppColors::accentViolet(), 160), 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(r.adjusted(2.5, 4.5, -2.5, -2.5), 6, 6);
        }

        // The left edge of the next item, moved on by each icon drawn. A locked tab whose server
        // is lost has its lock at 12, the broken link at 32 and its label at 52.
        int x = 12;
        const int iconTop = (height() - kIconSize) / 2 + 1;
        if (tab.isLocked) {
            p.drawPixmap(x, iconTop,
                         ui::materialPixmap(QStringLiteral("lock"), AppColors::lockAmber(), kIconSize, devicePixelRatioF()));
            x += kIconSize + kIconGap;
        }
        if (m_lost) {
            p.drawPixmap(x, iconTop,
                         ui::materialPixmap(QStringLiteral("link_off"), AppColors::errorRed(), kIconSize, devicePixelRatioF()));
            x += kIconSize + kIconGap;
        }
        QFont f = font();
        QColor color = AppColors::textMain();
        if (m_active) {
            // The weight sizeHint() measures with. Inactive labels are drawn lighter in the same
            // room, so selecting a tab does not change its width.
            f.setWeight(QFont::DemiBold);
        } else {
            color.setAlphaF(color.alphaF() * 0.6);
        }
        // The local disk's mark is drawn from the icon font, in the label's
        // colour: a colour emoji shows as an empty box where no emoji font
        // is installed.
        if (tab.isLocal()) {
            p.drawPixmap(x, iconTop, ui::materialPixmap(QStringLiteral("computer"), color, kIconSize, devicePixelRatioF()));
            x += kIconSize + kIconGap;
        }
        p.setFont(f);
        p.setPen(color);
        // A chip that cannot be closed gives its label the close button's room.
        const int right = m_closable ? width() - 8 - kCloseSize - 6 : width() - 12;
        // Elided to what the icons and the close button leave over.
        const QRect textRect(x, 1, right - x, height());
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(f).elidedText(text(), Qt::ElideRight, textRect.width()));
    }

private:
    // The program's own rows, or local files from another program.
    static std::optional<DragPayload> payloadOf(const QMimeData *mime)
    {
        // The own format is tried first, and file URLs only when it does not decode. An empty
        // result means the drag is of no use to a chip.
        if (auto own = decodeDragPayload(mime)) return own;
        return payloadFromFileUrls(mime);
    }
    void setDropHover(bool on)
    {
        // Stopped before the early return, so that no path with the hover off leaves the timer
        // running.
        if (!on) m_spring.stop();
        // Without a change the fade is not started again.
        if (m_dropHover == on) return;
        m_dropHover = on;
        animateBackground(false);
    }
    QColor targetBackground() const
    {
        // The order is the precedence: a drop target over the active tab, the active tab over
        // plain hover. The active chip gets no drop tint, as its pane is already open.
        if (m_dropHover && !m_active) return AppColors::withAlpha(accent(), 40);
        if (m_active) return AppColors::card();
        if (m_hovered) return AppColors::hover();
        // The hover colour with no opacity rather than plain transparent, so a fade to or from
        // hover changes only the opacity and does not pass through another hue.
        return AppColors::withAlpha(AppColors::hover(), 0);
    }
    void animateBackground(bool immediately)
    {
        const QColor target = targetBackground();
        m_fade->stop();
        if (immediately || !m_background.isValid()) {
            m_background = target;
            update();
            return;
        }
        // Starts from the colour shown now, which may be halfway through the fade just stopped, so
        // a quick enter and leave does not jump.
        m_fade->setStartValue(m_background);
        m_fade->setEndValue(target);
        m_fade->start();
    }
    void updateCloseIcon()
    {
        QColor c = AppColors::textMain();
        // Fainter while the pointer is elsewhere: 30 percent of the text colour's opacity against
        // 60 under the pointer.
        c.setAlphaF(c.alphaF() * (m_hovered ? 0.6 : 0.3));
        close->setIcon(ui::materialIcon(QStringLiteral("close"), c, 14));
    }

    bool m_active = false;
    bool m_closable = false;
    bool m_lost = false;
    bool m_hovered = false;
    bool m_dropHover = false;
    // False until the first setTab(); until then a look change is ignored.
    bool m_initialised = false;
    QTimer m_spring;
    // Invalid until the first background is set, which animateBackground() takes as a sign to skip
    // the fade.
    QColor m_background;
    QVariantAnimation *m_fade = nullptr;
};

// ---------------------------------------------------------------- ExplorerTabBar

ExplorerTabBar::ExplorerTabBar(const AppScope &scope, QWidget *parent) : QWidget(parent), m_scope(scope)
{
    setObjectName(QStringLiteral("tabBar"));
    setFixedHeight(kBarHeight);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 0, 6, 0);
    layout->setSpacing(4);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("tabScrollArea"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"));
    m_scroll->viewport()->setAutoFillBackground(false);
    // The wheel events over the tabs go to the viewport, so eventFilter() has to watch it rather
    // than the scroll area.
    m_scroll->viewport()->installEventFilter(this);
    m_row = new QWidget(m_scroll);
    m_row->setObjectName(QStringLiteral("tabRow"));
    m_row->setAutoFillBackground(false);
    m_rowLayout = new QHBoxLayout(m_row);
    m_rowLayout->setContentsMargins(0, 6, 0, 0);
    m_rowLayout->setSpacing(2);
    // Stays the last item and keeps the chips to the left; applyState() inserts them before it.
    m_rowLayout->addStretch(1);
    m_scroll->setWidget(m_row);
    layout->addWidget(m_scroll, 1);

    m_addButton = new QToolButton(this);
    m_addButton->setObjectName(QStringLiteral("addTabButton"));
    m_addButton->setToolTip(tr("New SFTP tab"));
    m_addButton->setAccessibleName(m_addButton->toolTip());
    m_addButton->setAutoRaise(true);
    m_addButton->setCursor(Qt::PointingHandCursor);
    m_addButton->setFixedSize(28, 28);
    ui::onLookChange(m_addButton, [this] {
        m_addButton->setIcon(ui::materialIcon(QStringLiteral("add"), AppColors::textMuted(), 20));
    });
    // Hidden until applyState() sees a connection, since addTab() needs one to open a tab on.
    m_addButton->hide();
    layout->addWidget(m_addButton);
    connect(m_addButton, &QToolButton::clicked, this, &ExplorerTabBar::addTab);

    if (m_scope.explorer) {
        // Draws the present state at once instead of waiting for the next change; an equal state
        // delivered later is skipped by applyState().
        applyState(m_scope.explorer->state());
        m_scope.explorer->subscribe([this](const ExplorerState &s) { applyState(s); }, this);
    }
}

ExplorerTabBar::~ExplorerTabBar() = default;

QString ExplorerTabBar::tabLabel(const TabModel &tab)
{
    // On a server "/srv/www" gives "title: www" and the root "title: /"; a local tab at the root
    // is called "Home".
    const QString last = lastPart(tab.currentPath);
    if (tab.isLocal())
        return tr("Local › ") + (last.isEmpty() ? tr("Home") : last);
    return tab.title + QStringLiteral(": ") + (last.isEmpty() ? QStringLiteral("/") : last);
}

QSize ExplorerTabBar::sizeHint() const { return QSize(400, kBarHeight); }

void ExplorerTabBar::applyState(const ExplorerState &state)
{
    const bool hasConnections = !state.connections.isEmpty();
    QSet<QString> lostServers;
    for (auto it = state.lostConnections.cbegin(); it != state.lostConnections.cend(); ++it) lostServers.insert(it.key());
    // Leaves early when nothing the bar shows has changed. Sharing the same list data is tested
    // first because it is cheap; only otherwise are the tabs compared one by one.
    if (m_drawn && (state.tabs.isSharedWith(m_tabs) || state.tabs == m_tabs) && state.activeTabId == m_activeTabId
        && hasConnections == m_hasConnections && lostServers == m_lostServers)
        return;
    m_lostServers = lostServers;
    // Has to be worked out before the members take the new values.
    const bool activeChanged = !m_drawn || state.activeTabId != m_activeTabId;
    m_drawn = true;
    m_tabs = state.tabs;
    m_activeTabId = state.activeTabId;
    m_hasConnections = hasConnections;

    const QString activeId = state.activeTab().tabId;
    QHash<QString, TabChip *> kept;
    QList<TabChip *> ordered;
    for (const TabModel &tab : state.tabs) {
        // A repeated id is skipped, so there is one chip for each id and none is lost from the
        // map.
        if (kept.contains(tab.tabId)) continue;
        // Taking the chip out of m_chips leaves only those whose tabs are gone when the loop ends.
        // With chips A, B, C and tabs A, C, just B remains.
        TabChip *chip = m_chips.take(tab.tabId);
        if (!chip) {
            chip = new TabChip(m_row);
            // A copy for the callbacks: they live as long as the chip, while the loop's reference
            // to the tab does not.
            const QString id = tab.tabId;
            connect(chip, &QAbstractButton::clicked, this, [this, id]() {
                if (m_scope.explorer) m_scope.explorer->add(SelectTabEvent(id));
            });
            connect(chip->close, &QToolButton::clicked, this, [this, id]() {
                if (m_scope.explorer) m_scope.explorer->add(CloseTabEvent(id));
            });
            chip->onSpring = [this, id]() {
                if (m_scope.explorer) m_scope.explorer->add(SelectTabEvent(id));
            };
            chip->onDrop = [this, id](const DragPayload &payload) { dropOnTab(id, payload); };
        }
        // The local tab and a locked tab cannot be closed.
        chip->setTab(tab, tab.tabId == activeId, !tab.isLocal() && !tab.isLocked,
                     !tab.isLocal() && lostServers.contains(tab.serverId));
        kept.insert(tab.tabId, chip);
        ordered << chip;
    }
    // Deleted later rather than at once, since the state change may stem from this chip's own
    // close button, whose click handler is then still running.
    for (TabChip *gone : std::as_const(m_chips)) gone->deleteLater();
    m_chips = kept;
    // All chips are taken out and put back from index 0, which brings them into the order of the
    // tabs. A chip waiting to be deleted and the stretch are pushed behind them.
    for (TabChip *chip : std::as_const(ordered)) m_rowLayout->removeWidget(chip);
    for (qsizetype i = 0; i < ordered.size(); ++i) m_rowLayout->insertWidget(int(i), ordered[i]);
    for (TabChip *chip : std::as_const(ordered)) chip->show();

    m_addButton->setVisible(hasConnections);
    if (activeChanged) {
        if (TabChip *active = m_chips.value(activeId)) {
            QPointer<TabChip> target(active);
            // Put off to the next turn of the event loop, when the layout can have placed a new
            // chip. The guarded pointer covers a chip deleted before then, and the 24 pixels leave
            // part of its neighbour in view.
            QTimer::singleShot(0, this, [this, target]() {
                if (target) m_scroll->ensureWidgetVisible(target, 24, 0);
            });
        }
    }
}

void ExplorerTabBar::addTab()
{
    if (!m_scope.explorer) return;
    const ExplorerState &state = m_scope.explorer->state();
    if (state.connections.isEmpty()) return;
    // The new tab opens on the first connection in the list, at the path of the active tab,
    // whichever server or disk that tab is on.
    m_scope.explorer->add(AddTabEvent(state.connections.first().id, state.activeTab().currentPath));
}

void ExplorerTabBar::dropOnTab(const QString &tabId, const DragPayload &payload)
{
    if (!m_scope.explorer) return;
    // The tab as the controller has it now: its folder may have changed
    // since the chip was drawn.
    for (const TabModel &tab : m_scope.explorer->state().tabs) {
        // If the tab was closed in the meantime nothing matches, and the drop is discarded.
        if (tab.tabId != tabId) continue;
        m_scope.explorer->add(DropFilesEvent(payload, tab.tabId, tab.serverId, tab.currentPath));
        return;
    }
}

void ExplorerTabBar::updateChipWidths()
{
    // A chip's least width depends on the width of the window, so the hints may have changed with
    // the new size.
    for (TabChip *chip : std::as_const(m_chips)) chip->updateGeometry();
}

void ExplorerTabBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateChipWidths();
}

bool ExplorerTabBar::eventFilter(QObject *watched, QEvent *event)
{
    // A vertical wheel scrolls the tabs sideways.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Wheel) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        const QPoint delta = wheel->angleDelta();
        // Real sideways movement wins over the vertical one. One usual notch of 120 moves the tabs
        // by 60 pixels, towards the left when the wheel turns up; the scroll bar, though hidden,
        // keeps the value within its range.
        const int step = delta.x() != 0 ? delta.x() : delta.y();
        m_scroll->horizontalScrollBar()->setValue(m_scroll->horizontalScrollBar()->value() - step / 2);
        // Handled here, so the scroll area does not treat the same wheel event a second time.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ExplorerTabBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), AppColors::toolbar());
    p.setPen(QPen(AppColors::divider(), 1));
    // The dividing line under the bar lies on its own bottom pixel row; chips are child widgets
    // and are painted over it.
    p.drawLine(rect().bottomLeft(), rect().bottomRight());
}

} // namespace olv
