/*
 * Shows the transfers as a collapsible panel and sends what the user does back to the controller
 * as events. States come in through scheduleState(), which draws at most one per frame interval
 * and keeps the newest for later; applyState() then fills the model, the header and the conflict
 * dialog, in that order. Rows are not widgets: RowDelegate paints them and finds their buttons
 * again from the same layout function. An action does not change the list itself; the row changes
 * when the controller's next state arrives. Without a controller the panel stays empty and its
 * actions do nothing.
 */
#include "features/transfer/widgets/transfer_manager_widget.h"

#include "features/transfer/models/transfer_list_model.h"
#include "features/transfer/transfer_bloc.h"
#include "features/transfer/widgets/conflict_dialog.h"
#include "ui/app_colors.h"
#include "ui/icons.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace olv {

using ui::AppColors;

namespace {

// The line positions in RowDelegate::layoutFor() are fixed offsets that rely on this height: the
// last line starts 44 below the top and is 13 high, so it ends at 57 of 64.
constexpr int kRowHeight = 64;
constexpr int kHeaderHeight = 38;
constexpr int kButtonSize = 28;
constexpr int kRowMargin = 16;

QColor statusColor(TransferStatus status)
{
    switch (status) {
    case TransferStatus::waiting:
    case TransferStatus::paused: return AppColors::warningOrange();
    case TransferStatus::running: return AppColors::infoBlue();
    case TransferStatus::success: return AppColors::successGreen();
    case TransferStatus::failed: return AppColors::errorRed();
    }
    // Reached only by a value outside the enum, which is possible because the delegate casts the
    // status from the model's integer.
    return AppColors::infoBlue();
}

QString statusIcon(TransferStatus status)
{
    switch (status) {
    case TransferStatus::success: return QStringLiteral("check_circle");
    case TransferStatus::failed: return QStringLiteral("error");
    case TransferStatus::running: return QStringLiteral("sync");
    case TransferStatus::waiting:
    case TransferStatus::paused: return QStringLiteral("schedule");
    }
    return QStringLiteral("schedule");
}

// The setting's values as the menu and the button name them.
QString policyLabel(ConflictPolicy policy)
{
    switch (policy) {
    case ConflictPolicy::ask: return TransferManagerWidget::tr("Ask");
    case ConflictPolicy::overwrite: return TransferManagerWidget::tr("Overwrite");
    case ConflictPolicy::overwriteIfNewer: return TransferManagerWidget::tr("Overwrite if newer");
    case ConflictPolicy::skip: return TransferManagerWidget::tr("Skip");
    case ConflictPolicy::rename: return TransferManagerWidget::tr("Rename");
    }
    return {};
}

// The chip colour of the waiting count: an orange darker than warning orange.
QColor darkerOrange() { return AppColors::warningOrange().darker(135); }

// A rounded label: the text in the colour on the colour at alpha 38, outlined
// at alpha 77.
void paintChip(QPainter &p, const QRectF &rect, const QString &text, const QColor &color, const QFont &font)
{
    // The delegate draws the whole row with this same painter, so the pen, font and render hints
    // are put back afterwards.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Half the height is the largest radius that still gives round ends: a chip 20 high gets 10, a
    // lower one less.
    const qreal radius = std::min<qreal>(10, rect.height() / 2);
    // Pulled in by half a pixel so the outline, one pixel wide, falls on whole pixels and stays
    // inside the rectangle instead of blurring over two.
    path.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    p.fillPath(path, AppColors::withAlpha(color, 38));
    p.setPen(QPen(AppColors::withAlpha(color, 77), 1));
    p.drawPath(path);
    p.setPen(color);
    p.setFont(font);
    p.drawText(rect, Qt::AlignCenter, text);
    p.restore();
}

// Measuring and painting both take the font from here; if they differed, the text would no longer
// fit the size chipSize() computed.
QFont chipFont(const QFont &base)
{
    QFont f = base;
    f.setPixelSize(11);
    f.setWeight(QFont::DemiBold);
    return f;
}

QSize chipSize(const QString &text, const QFont &base)
{
    const QFontMetrics fm(chipFont(base));
    // Eight pixels of room on each side of the text: a text 50 wide gives a chip of 66 by 20.
    return {fm.horizontalAdvance(text) + 16, 20};
}

// _StatusChip as a label, for the header's counts (screen readers read its text).
class StatusChip : public QLabel {
public:
    StatusChip(QWidget *parent) : QLabel(parent) { setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); }
    void set(const QString &text, const QColor &color)
    {
        // The header is refreshed with every drawn state, so an unchanged chip returns early and
        // costs neither a new layout nor a repaint.
        if (text == this->text() && color == m_color) return;
        m_color = color;
        setText(text);
        // The size hint depends on the text, so the header's layout has to be told that the chip
        // may have become wider or narrower.
        updateGeometry();
        update();
    }
    // Replaces the label's own hint, which knows nothing of the chip's padding and smaller font.
    // With the fixed size policy this is exactly the width the layout gives it.
    QSize sizeHint() const override { return chipSize(text(), font()); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QSize s = sizeHint();
        paintChip(p, QRectF(0, (height() - s.height()) / 2.0, s.width(), s.height()), text(), m_color,
                  chipFont(font()));
    }

private:
    QColor m_color;
};

// The header's arrow: up when expanded, a quarter turn to the left when not.
class Arrow : public QWidget {
public:
    explicit Arrow(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(24, 24);
        // Lets clicks on the arrow through to the header below, which does the toggling.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setAngle(qreal degrees)
    {
        m_angle = degrees;
        update();
    }
    qreal angle() const { return m_angle; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The origin moves to the middle before the rotation, so the arrow turns around its
        // centre. Drawing the 20 pixel icon at -10, -10 then centres it again.
        p.translate(width() / 2.0, height() / 2.0);
        p.rotate(m_angle);
        const QPixmap pm = ui::materialPixmap(QStringLiteral("keyboard_arrow_up"), AppColors::textDim(this), 20,
                                              devicePixelRatioF());
        p.drawPixmap(QPointF(-10, -10), pm);
    }

private:
    qreal m_angle = 0;
};

// The header bar: a click anywhere that is not one of its buttons toggles the
// panel; with the keyboard, Space or Enter does.
class Header : public QWidget {
public:
    Header(QWidget *parent, std::function<void()> onToggle) : QWidget(parent), m_onToggle(std::move(onToggle))
    {
        // The header can be reached with Tab, but a click on it does not take the focus away from
        // where it was.
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The release counts, and only inside the header, so a press can still be taken back by
        // dragging out before letting go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) m_onToggle();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            m_onToggle();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    void focusInEvent(QFocusEvent *event) override
    {
        // Remembers whether the focus came by Tab or Shift+Tab. The outline in paintEvent() is
        // drawn only then, not when the focus arrives in another way, such as the window becoming
        // active.
        m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
        QWidget::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        m_keyboardFocus = false;
        QWidget::focusOutEvent(event);
        update();
    }
    void paintEvent(QPaintEvent *) override
    {
        if (!hasFocus() || !m_keyboardFocus) return;
        QPainter p(this);
        p.setPen(QPen(AppColors::withAlpha(AppColors::accentViolet(), 160), 1));
        // A one pixel pen draws the right and bottom edges just outside the given rectangle, so it
        // is made one smaller to keep them visible.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }

private:
    std::function<void()> m_onToggle;
    bool m_keyboardFocus = false;
};

} // namespace

// ====================================================================== rows

// Paints one _TransferRow per task and handles its retry and cancel buttons.
class TransferManagerWidget::RowDelegate : public QStyledItemDelegate {
public:
    // The places of a row's parts, in the coordinates of the row's rectangle. The retry and cancel
    // rectangles stay empty for a status that has no such button, and users of the layout test for
    // that before painting or hit testing.
    struct Layout {
        QRect icon, name, statusLine, paths, chip, retry, cancel;
    };

    // colors: the widget whose look the rows take (the list's own palette is
    // transparent).
    RowDelegate(QListView *view, QWidget *colors, std::function<void(const QString &)> retry,
                std::function<void(const QString &)> cancel)
        : QStyledItemDelegate(view), m_view(view), m_colors(colors), m_retry(std::move(retry)),
          m_cancel(std::move(cancel))
    {
        // The two fades share one setup. The lambda keeps a pointer to the member and reads its
        // row at each tick, so the same animation can serve another row later.
        for (auto *anim : {&m_in, &m_out}) {
            anim->animation = new QVariantAnimation(this);
            anim->animation->setDuration(80);
            QObject::connect(anim->animation, &QVariantAnimation::valueChanged, this, [this, anim](const QVariant &v) {
                anim->level = v.toReal();
                repaintRow(anim->row);
            });
        }
    }

    // Works from the right edge inwards: first the button the status calls for, then the chip, and
    // the text lines get what is left. Painting, clicks, tooltips and the public button rectangles
    // all use it, so a button reacts exactly where it is drawn.
    Layout layoutFor(const QRect &r, TransferStatus status, const QString &chipText) const
    {
        Layout l;
        const int cy = r.center().y();
        // The same margin on both sides: the icon's box starts kRowMargin in,
        // and the chip or the last button ends kRowMargin before the edge.
        l.icon = QRect(r.left() + kRowMargin, cy - 10, 20, 20);
        // QRect::right() is the last pixel inside, hence the +1 below. In a running row 600 wide
        // from 0, this is 599 - 16 = 583, the button covers 556 to 583, a chip 66 wide covers 487
        // to 552, and the text runs from 48 with a width of 423.
        int right = r.right() - kRowMargin;
        if (status == TransferStatus::waiting || status == TransferStatus::running) {
            l.cancel = QRect(right - kButtonSize + 1, cy - kButtonSize / 2, kButtonSize, kButtonSize);
            right = l.cancel.left() - 4;
        }
        if (status == TransferStatus::failed) {
            l.retry = QRect(right - kButtonSize + 1, cy - kButtonSize / 2, kButtonSize, kButtonSize);
            right = l.retry.left() - 4;
        }
        const QSize cs = chipSize(chipText, m_view->font());
        l.chip = QRect(right - cs.width() + 1, cy - cs.height() / 2, cs.width(), cs.height());
        right = l.chip.left() - 16;
        const int left = l.icon.right() + 13;
        // In a very narrow panel the chip and button can leave no room; the lines then get width 0
        // instead of a negative one.
        const int width = std::max(0, right - left);
        l.name = QRect(left, r.top() + 9, width, 18);
        l.statusLine = QRect(left, r.top() + 28, width, 14);
        l.paths = QRect(left, r.top() + 44, width, 13);
        return l;
    }

    // Takes status and chip text from the model, as paint() does, so the event handlers get the
    // same layout as the painted row.
    Layout layoutFor(const QModelIndex &index, const QRect &r) const
    {
        return layoutFor(r, TransferStatus(index.data(TransferListModel::StatusRole).toInt()),
                         index.data(TransferListModel::StatusLabelRole).toString());
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        // The height does not depend on the row, which the list's uniform item sizes rely on. The
        // 400 stands in while the option has no width yet.
        return {option.rect.width() > 0 ? option.rect.width() : 400, kRowHeight};
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const auto status = TransferStatus(index.data(TransferListModel::StatusRole).toInt());
        const QString chipText = index.data(TransferListModel::StatusLabelRole).toString();
        const QColor color = statusColor(status);
        const QRect r = option.rect;
        const Layout l = layoutFor(r, status, chipText);
        const QWidget *w = m_colors;

        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const qreal hover = hoverLevel(index.row());
        if (hover > 0) {
            QColor h = AppColors::hover(w);
            // The hover colour already has an alpha of its own; the fade scales it, so level 0.5
            // shows half of the full effect.
            h.setAlphaF(h.alphaF() * hover);
            p->fillRect(r, h);
        }
        // The outline marks the current row only while the list has the keyboard focus.
        if (option.state & QStyle::State_HasFocus && m_view->hasFocus()) {
            p->setPen(QPen(AppColors::withAlpha(AppColors::accentViolet(), 140), 1));
            p->drawRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5));
        }

        p->drawPixmap(l.icon.topLeft(), ui::materialPixmap(statusIcon(status), color, 20, p->device()->devicePixelRatioF()));

        QFont nameFont = option.font;
        nameFont.setPixelSize(13);
        nameFont.setWeight(QFont::Medium);
        QFont small = option.font;
        small.setPixelSize(11);
        const QFontMetrics sfm(small);

        // A running row's bytes, speed and time left (or what it is doing
        // instead, such as reconnecting) at the right of its name line.
        QRect nameRect = l.name;
        if (status == TransferStatus::running) {
            const QString note = index.data(TransferListModel::NoteRole).toString();
            // A note takes the place of the figures, and its orange colour below sets it apart
            // from them.
            const QString side = note.isEmpty() ? index.data(TransferListModel::DetailTextRole).toString() : note;
            if (!side.isEmpty()) {
                const int nameRoom = std::min(l.name.width() / 3, 120);
                // The name keeps a third of the line, at most 120, and 12 pixels separate the two.
                // A line of 423 leaves up to 423 - 120 - 12 = 291 for this text; one of 150 leaves
                // 150 - 50 - 12 = 88. Longer text is elided.
                const int width = std::min(sfm.horizontalAdvance(side) + 2, std::max(0, l.name.width() - nameRoom - 12));
                const QRect sideRect(l.name.right() - width + 1, l.name.top(), width, l.name.height());
                p->setFont(small);
                p->setPen(note.isEmpty() ? AppColors::textDim(w) : AppColors::warningOrange());
                p->drawText(sideRect, Qt::AlignRight | Qt::AlignVCenter, sfm.elidedText(side, Qt::ElideMiddle, width));
                // The name is elided at the new edge, so it cannot run under the text at the
                // right.
                nameRect.setRight(sideRect.left() - 12);
            }
        }
        p->setFont(nameFont);
        p->setPen(AppColors::textMain(w));
        const QString name = index.data(Qt::DisplayRole).toString();
        p->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(nameFont).elidedText(name, Qt::ElideRight, nameRect.width()));

        p->setFont(small);
        switch (status) {
        case TransferStatus::running:
        case TransferStatus::success: {
            const QString percent = index.data(TransferListModel::PercentTextRole).toString();
            // Room for the widest percentage is reserved from the start, so the bar keeps its
            // length as the number grows from one digit to three.
            const int textWidth = sfm.horizontalAdvance(QStringLiteral("100%")) + 4;
            const QRect bar(l.statusLine.left(), l.statusLine.center().y() - 2,
                            std::max(0, l.statusLine.width() - textWidth - 8), 4);
            QPainterPath track;
            track.addRoundedRect(QRectF(bar), 2, 2);
            p->fillPath(track, AppColors::divider(w));
            // A value outside 0 to 1 would draw the fill beyond the track or with a negative
            // width.
            const double progress = std::clamp(index.data(TransferListModel::ProgressRole).toDouble(), 0.0, 1.0);
            if (progress > 0) {
                QPainterPath fill;
                fill.addRoundedRect(QRectF(bar.left(), bar.top(), bar.width() * progress, bar.height()), 2, 2);
                p->fillPath(fill, color);
            }
            p->setPen(color);
            p->drawText(QRect(bar.right() + 8, l.statusLine.top(), textWidth, l.statusLine.height()),
                        Qt::AlignRight | Qt::AlignVCenter, percent);
            break;
        }
        case TransferStatus::failed: {
            p->setPen(AppColors::errorRed());
            // An error may have several lines; simplified() turns line breaks and runs of spaces
            // into single spaces so that it fits on one line.
            const QString error = index.data(TransferListModel::ErrorRole).toString().simplified();
            p->drawText(l.statusLine, Qt::AlignLeft | Qt::AlignVCenter,
                        sfm.elidedText(error, Qt::ElideRight, l.statusLine.width()));
            break;
        }
        case TransferStatus::waiting:
            p->setPen(AppColors::textDim(w));
            p->drawText(l.statusLine, Qt::AlignLeft | Qt::AlignVCenter, tr("Waiting…"));
            break;
        case TransferStatus::paused: break;
        }

        QFont tiny = option.font;
        tiny.setPixelSize(10);
        p->setFont(tiny);
        p->setPen(AppColors::textMuted(w));
        // Elided in the middle, so both the beginning and the end of the paths text stay readable.
        p->drawText(l.paths, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(tiny).elidedText(index.data(TransferListModel::PathsRole).toString(),
                                                  Qt::ElideMiddle, l.paths.width()));

        paintChip(*p, QRectF(l.chip), chipText, color, chipFont(option.font));

        // The stored mouse position belongs to the row the pointer is on, so a row that is still
        // fading out draws no circle behind its buttons.
        const bool rowHovered = index.row() == m_in.row && hover > 0;
        auto paintButton = [&](const QRect &rect, const QString &icon, const QColor &c) {
            if (rect.isEmpty()) return;
            if (rowHovered && rect.contains(m_mouse)) {
                QPainterPath circle;
                circle.addEllipse(QRectF(rect));
                p->fillPath(circle, AppColors::withAlpha(c, 40));
            }
            // QRect::center() rounds down for an even size: in a button of 28 it is 13 from the
            // left. Minus 9 and plus 1 puts the icon at 5, which leaves 5 pixels on either side of
            // its 18.
            p->drawPixmap(rect.center() - QPoint(9, 9) + QPoint(1, 1),
                          ui::materialPixmap(icon, c, 18, p->device()->devicePixelRatioF()));
        };
        paintButton(l.retry, QStringLiteral("refresh"), AppColors::warningOrange());
        paintButton(l.cancel, QStringLiteral("close"), AppColors::textDim(w));
        p->restore();
    }

    // Makes the painted buttons work. The press and the double click on a button are taken as
    // well, so the view does not handle them itself, but the action is sent only on the release.
    bool editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override
    {
        if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease
            && event->type() != QEvent::MouseButtonDblClick)
            return false;
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        const Layout l = layoutFor(index, option.rect);
        const QPoint pos = mouse->position().toPoint();
        const QString id = index.data(TransferListModel::TaskIdRole).toString();
        if (!l.retry.isEmpty() && l.retry.contains(pos)) {
            if (event->type() == QEvent::MouseButtonRelease) m_retry(id);
            return true;
        }
        if (!l.cancel.isEmpty() && l.cancel.contains(pos)) {
            if (event->type() == QEvent::MouseButtonRelease) m_cancel(id);
            return true;
        }
        return false;
    }

    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override
    {
        if (event->type() == QEvent::ToolTip && index.isValid()) {
            const Layout l = layoutFor(index, option.rect);
            if (!l.retry.isEmpty() && l.retry.contains(event->pos())) {
                // Giving the button's rectangle makes the tooltip disappear when the pointer
                // leaves the button, not just the row.
                QToolTip::showText(event->globalPos(), tr("Retry"), view->viewport(), l.retry);
                return true;
            }
            if (!l.cancel.isEmpty() && l.cancel.contains(event->pos())) {
                QToolTip::showText(event->globalPos(), tr("Cancel"), view->viewport(), l.cancel);
                return true;
            }
        }
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }

    // The mouse moved over the viewport (row -1: it left).
    void hoverRow(int row, const QPoint &pos)
    {
        const bool buttonsMayChange = row == m_in.row;
        m_mouse = pos;
        if (row != m_in.row) {
            if (m_in.row >= 0) {
                const int oldRow = m_in.row;
                // There is only one fade out, so a row still fading gives up its place. It is
                // repainted once more, now without hover; otherwise its last tint would stay on
                // screen.
                repaintRow(m_out.row);
                m_out.row = oldRow;
                m_out.animation->stop();
                m_out.animation->setStartValue(m_in.level);
                m_out.animation->setEndValue(0.0);
                m_out.animation->start();
            }
            m_in.row = row;
            m_in.animation->stop();
            m_in.level = 0;
            if (row >= 0) {
                // Covers a pointer that left the list and came back to the same row during its
                // fade out. If the level had fallen to 0.4, the fade in starts at 0.4 instead of
                // flashing from 0, and m_out lets the row go.
                m_in.animation->setStartValue(row == m_out.row ? m_out.level : 0.0);
                m_in.animation->setEndValue(1.0);
                if (row == m_out.row) {
                    m_out.animation->stop();
                    m_out.row = -1;
                }
                m_in.animation->start();
            }
        } else if (buttonsMayChange) {
            // Within one row only the position has changed, but the circle behind a button may
            // have to appear or go.
            repaintRow(row);
        }
    }
    // After a model reset the row numbers may stand for other tasks, so both fades are dropped at
    // once. The animation objects are kept, since the constructor creates them only once.
    void resetHover()
    {
        m_in.animation->stop();
        m_out.animation->stop();
        m_in = {m_in.animation, -1, 0};
        m_out = {m_out.animation, -1, 0};
    }

private:
    struct Fade {
        QVariantAnimation *animation = nullptr;
        int row = -1;
        qreal level = 0;
    };

    qreal hoverLevel(int row) const
    {
        // m_in comes first, so the row under the pointer gets its rising level.
        if (row == m_in.row) return m_in.level;
        if (row == m_out.row) return m_out.level;
        return 0;
    }
    void repaintRow(int row)
    {
        // A fade can still tick after its row was removed, and -1 means no row; both are ignored
        // here so that callers need not check.
        if (row < 0 || !m_view->model() || row >= m_view->model()->rowCount()) return;
        m_view->update(m_view->model()->index(row, 0));
    }

    QListView *m_view;
    QWidget *m_colors;
    std::function<void(const QString &)> m_retry;
    std::function<void(const QString &)> m_cancel;
    Fade m_in;
    Fade m_out;
    QPoint m_mouse;
};

// ====================================================================== panel

TransferManagerWidget::TransferManagerWidget(const AppScope &scope, QWidget *parent)
    : QWidget(parent), m_scope(scope), m_model(new TransferListModel(this))
{
    setObjectName(QStringLiteral("transferPanel"));
    setAccessibleName(tr("Transfers"));
    setFixedHeight(m_expandedHeight);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 1, 0, 0); // the dividing line is painted in the margin
    col->setSpacing(0);

    // The header's widgets must exist before refreshColors() and applyState() at the end of the
    // constructor, which write to them without a check.
    buildHeader();
    col->addWidget(m_header);

    m_body = new QStackedWidget(this);
    m_body->setObjectName(QStringLiteral("transferBody"));
    m_empty = new QLabel(tr("No transfers"), m_body);
    m_empty->setObjectName(QStringLiteral("transferEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_body->addWidget(m_empty);

    m_list = new QListView(m_body);
    m_list->setObjectName(QStringLiteral("transferList"));
    m_list->setAccessibleName(tr("Transfer tasks"));
    m_list->setModel(m_model);
    // Lets the view measure one row and use its size for the others, which holds because the
    // delegate gives every row the same height.
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setMouseTracking(true);
    m_list->setContextMenuPolicy(Qt::DefaultContextMenu);
    m_list->viewport()->setAutoFillBackground(false);
    // Two filters are needed: mouse and context menu events go to the viewport, key presses to the
    // list itself.
    m_list->viewport()->installEventFilter(this);
    m_list->installEventFilter(this);
    // The delegate gets the panel as the source of its colours and reports a clicked button by
    // task id, not by row, as rows can shift.
    m_delegate = new RowDelegate(
        m_list, this, [this](const QString &id) { sendRetry(id); }, [this](const QString &id) { sendCancel(id); });
    m_list->setItemDelegate(m_delegate);
    connect(m_model, &QAbstractItemModel::modelReset, m_delegate, [this] { m_delegate->resetHover(); });
    // A new task's row comes into view.
    connect(m_model, &QAbstractItemModel::rowsInserted, m_list, [this](const QModelIndex &, int, int last) {
        m_list->scrollTo(m_model->index(last), QAbstractItemView::PositionAtBottom);
    });
    m_body->addWidget(m_list);
    col->addWidget(m_body, 1);

    m_heightAnimation = new QVariantAnimation(this);
    m_heightAnimation->setDuration(200);
    m_heightAnimation->setEasingCurve(QEasingCurve::InOutCubic);
    connect(m_heightAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { setFixedHeight(v.toInt()); });
    // The body is hidden only once the panel has closed, so it stays visible while it shrinks. The
    // check is needed because opening ends here too. Stopping an animation does not emit
    // finished(), so a collapse reversed halfway hides nothing.
    connect(m_heightAnimation, &QVariantAnimation::finished, this, [this] {
        if (!m_expanded) m_body->hide();
    });
    m_arrowAnimation = new QVariantAnimation(this);
    m_arrowAnimation->setDuration(200);
    m_arrowAnimation->setEasingCurve(QEasingCurve::InOutCubic);
    connect(m_arrowAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { static_cast<Arrow *>(m_arrow)->setAngle(v.toReal()); });

    m_frame = new QTimer(this);
    m_frame->setObjectName(QStringLiteral("transferFrameTimer"));
    m_frame->setSingleShot(true);
    m_frame->setInterval(kFrameMs);
    // With nothing pending the timer is left stopped, and the next state is drawn at once.
    // Otherwise the pending state is drawn and a new interval begins, so a steady stream of
    // updates is drawn once per interval.
    connect(m_frame, &QTimer::timeout, this, [this] {
        if (!m_pending) return;
        // Moving the state out leaves m_pending null, so the next timeout does not draw the same
        // state again.
        const std::unique_ptr<TransferState> state = std::move(m_pending);
        applyState(*state);
        m_frame->start();
    });

    refreshColors();
    if (m_scope.transfers) {
        // Drawn directly and not through scheduleState(), so the frame timer is not running yet
        // and the first update is shown without delay.
        applyState(m_scope.transfers->state());
        m_scope.transfers->subscribe([this](const TransferState &s) { scheduleState(s); }, this);
    } else {
        applyState(TransferState{});
    }
}

TransferManagerWidget::~TransferManagerWidget() = default;


void TransferManagerWidget::buildHeader()
{
    m_header = new Header(this, [this] { toggle(); });
    m_header->setObjectName(QStringLiteral("transferHeader"));
    m_header->setAccessibleName(tr("Transfers"));
    m_header->setAccessibleDescription(tr("Show or hide the transfer list"));
    m_header->setFixedHeight(kHeaderHeight);
    auto *row = new QHBoxLayout(m_header);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(8);

    m_arrow = new Arrow(m_header);
    m_arrow->setObjectName(QStringLiteral("transferArrow"));
    row->addWidget(m_arrow);

    m_transferIcon = new QLabel(m_header);
    m_transferIcon->setObjectName(QStringLiteral("transferIcon"));
    // This icon, the title, the chips and the speed label let the mouse through, so a click on
    // them toggles the panel like a click on the bare header.
    m_transferIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_transferIcon);

    m_title = new QLabel(m_header);
    m_title->setObjectName(QStringLiteral("transferTitle"));
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont tf = m_title->font();
    tf.setPixelSize(13);
    tf.setWeight(QFont::DemiBold);
    m_title->setFont(tf);
    row->addWidget(m_title);

    auto *running = new StatusChip(m_header);
    running->setObjectName(QStringLiteral("transferRunningChip"));
    running->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The member is used as a plain widget elsewhere; refreshHeader() casts it back to StatusChip,
    // so nothing else may be stored in it.
    m_runningChip = running;
    row->addWidget(running);
    auto *waiting = new StatusChip(m_header);
    waiting->setObjectName(QStringLiteral("transferWaitingChip"));
    waiting->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_waitingChip = waiting;
    row->addWidget(waiting);
    m_totalSpeedLabel = new QLabel(m_header);
    m_totalSpeedLabel->setObjectName(QStringLiteral("transferTotalSpeed"));
    m_totalSpeedLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_totalSpeedLabel->setToolTip(tr("Speed of all running transfers"));
    m_totalSpeedLabel->hide();
    row->addWidget(m_totalSpeedLabel);
    row->addStretch(1);

    // The setting "When a file exists".
    m_policyButton = new QToolButton(m_header);
    m_policyButton->setObjectName(QStringLiteral("transferConflictPolicy"));
    m_policyButton->setAccessibleName(tr("When a file exists"));
    m_policyButton->setToolTip(tr("What a copy does when a file of the same name is already there"));
    m_policyButton->setCursor(Qt::PointingHandCursor);
    m_policyButton->setAutoRaise(true);
    m_policyButton->setPopupMode(QToolButton::InstantPopup);
    auto *policies = new QMenu(m_policyButton);
    policies->setObjectName(QStringLiteral("transferConflictPolicyMenu"));
    for (ConflictPolicy p : {ConflictPolicy::ask, ConflictPolicy::overwrite, ConflictPolicy::overwriteIfNewer,
                             ConflictPolicy::skip, ConflictPolicy::rename}) {
        QAction *a = policies->addAction(policyLabel(p));
        a->setCheckable(true);
        // refreshHeader() compares this number with the current policy to decide which entry is
        // ticked.
        a->setData(int(p));
        a->setObjectName(QStringLiteral("transferPolicy_") + toSettingText(p));
        // Connected to triggered(), which only a user's choice emits. refreshHeader() ticks
        // entries with setChecked(), which does not emit it, so showing a state never sends an
        // event back.
        connect(a, &QAction::triggered, this, [this, p] {
            if (m_scope.transfers) m_scope.transfers->add(SetConflictPolicyEvent(p));
        });
    }
    policies->addSeparator();
    QAction *keepTimes = policies->addAction(tr("Keep modification times"));
    keepTimes->setCheckable(true);
    // Only a starting value: applyState() sets it from the state before the constructor ends.
    keepTimes->setChecked(true);
    keepTimes->setObjectName(QStringLiteral("transferKeepTimes"));
    keepTimes->setToolTip(tr("Copies get the modification time of their source"));
    connect(keepTimes, &QAction::triggered, this, [this](bool on) {
        if (m_scope.transfers) m_scope.transfers->add(SetKeepModificationTimesEvent(on));
    });
    // Kept so that applyState() can tick it, and so that refreshHeader() can tell it from the
    // policies in the same menu.
    m_keepTimesAction = keepTimes;
    m_policyButton->setMenu(policies);
    row->addWidget(m_policyButton);

    m_permission = new QToolButton(m_header);
    m_permission->setObjectName(QStringLiteral("transferBgPermission"));
    m_permission->setText(tr("Bg Permission"));
    m_permission->setToolTip(tr("Grant background & notification permission"));
    m_permission->setAccessibleName(tr("Bg Permission"));
    m_permission->setAccessibleDescription(m_permission->toolTip());
    m_permission->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_permission->setIconSize(QSize(14, 14));
    m_permission->setCursor(Qt::PointingHandCursor);
    m_permission->setAutoRaise(true);
    connect(m_permission, &QToolButton::clicked, this, [this] {
        if (m_scope.transfers) m_scope.transfers->add(RequestBackgroundPermissionEvent{});
    });
    row->addWidget(m_permission);

    m_clearDone = new QToolButton(m_header);
    m_clearDone->setObjectName(QStringLiteral("transferClearDone"));
    m_clearDone->setText(tr("Clear done"));
    m_clearDone->setAccessibleName(tr("Clear done"));
    m_clearDone->setCursor(Qt::PointingHandCursor);
    m_clearDone->setAutoRaise(true);
    connect(m_clearDone, &QToolButton::clicked, this, [this] {
        if (m_scope.transfers) m_scope.transfers->add(ClearCompletedTransfersEvent{});
    });
    row->addWidget(m_clearDone);
}

// Limits how often the panel redraws without losing the final state. If A, B and C arrive within
// one interval, A is drawn at once, B is kept and then overwritten by C, and C is drawn when the
// timer fires.
void TransferManagerWidget::scheduleState(const TransferState &state)
{
    if (m_frame->isActive()) {
        // Within a frame of the last drawing: keep the newest for its end.
        if (m_pending) *m_pending = state;
        else m_pending = std::make_unique<TransferState>(state);
        return;
    }
    applyState(state);
    m_frame->start();
}

// The order matters: refreshHeader() takes its counts from the model and its policy and speed from
// the members, and showConflicts() reads m_conflicts, so these are all set first.
void TransferManagerWidget::applyState(const TransferState &state)
{
    m_model->setTasks(state.tasks);
    m_totalSpeed = state.totalBytesPerSecond();
    m_policy = state.conflictPolicy;
    m_keepTimesAction->setChecked(state.keepModificationTimes);
    m_conflicts = state.conflicts;
    refreshHeader();
    showConflicts();
}

// Runs with every drawn state, so it must be harmless to repeat: a dialog whose question is still
// pending is left alone, and a new one opens only when none is shown.
void TransferManagerWidget::showConflicts()
{
    if (m_conflictDialog) {
        // Its question was withdrawn (the task was cancelled): it goes.
        const QString shownId = m_conflictDialog->conflict().id;
        const bool pending = std::any_of(m_conflicts.begin(), m_conflicts.end(),
                                         [&](const TransferConflict &c) { return c.id == shownId; });
        if (!pending) {
            // Closing a dialog counts as Skip and emits answered(). Disconnected first, it sends
            // no answer to a question that no longer exists, and the finished handler does not run
            // either.
            m_conflictDialog->disconnect(this);
            m_conflictDialog->close();
            // Cleared by hand because the finished handler is disconnected; the next waiting
            // question can then open in this same call.
            m_conflictDialog = nullptr;
        }
    }
    if (m_conflictDialog || m_conflicts.isEmpty() || !m_scope.transfers) return;
    // One question at a time, oldest first, over the whole window.
    auto *dialog = new ConflictDialog(m_conflicts.first(), window());
    // The dialog deletes itself once closed, so the finished handler below has to clear the
    // pointer to it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_conflictDialog = dialog;
    connect(dialog, &ConflictDialog::answered, this, [this](const QString &id, ConflictChoice choice, bool all) {
        if (m_scope.transfers) m_scope.transfers->add(ResolveConflictEvent(id, choice, all));
    });
    // The dialog emits answered() before finished(), so the answer has already been handed over
    // when this runs.
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        // By now another dialog may have taken the place; only a pointer to this one is cleared.
        if (m_conflictDialog == dialog) m_conflictDialog = nullptr;
        // The next question, once the controller has dropped this one.
        QTimer::singleShot(0, this, [this] {
            // The state is fetched anew, because m_conflicts may still list the question that was
            // just answered.
            if (m_scope.transfers) applyState(m_scope.transfers->state());
        });
    });
    dialog->setWindowModality(Qt::WindowModal);
    // open() returns at once, so states keep arriving while the question is on screen; that is how
    // a withdrawn question can close it.
    dialog->open();
    Q_EMIT conflictShown(dialog);
}

void TransferManagerWidget::refreshHeader()
{
    const int total = m_model->rowCount();
    const QString title = tr("Transfers  (%1 total)").arg(total);
    // Compared first, here and for the speed and policy texts, so a state that changes nothing
    // visible causes no new layout.
    if (m_title->text() != title) m_title->setText(title);

    auto *running = static_cast<StatusChip *>(m_runningChip);
    const int r = m_model->runningCount();
    running->set(tr("%1 running").arg(r), AppColors::infoBlue());
    running->setVisible(r > 0);
    auto *waiting = static_cast<StatusChip *>(m_waitingChip);
    const int w = m_model->waitingCount();
    waiting->set(tr("%1 waiting").arg(w), darkerOrange());
    waiting->setVisible(w > 0);
    m_clearDone->setVisible(m_model->finishedCount() > 0);
    // The speed of everything running, beside the counts.
    const bool moving = r > 0 && m_totalSpeed > 0;
    const QString speed = moving ? TransferListModel::speedText(m_totalSpeed) : QString();
    if (m_totalSpeedLabel->text() != speed) m_totalSpeedLabel->setText(speed);
    m_totalSpeedLabel->setVisible(moving);
    const QString policy = tr("When a file exists: %1").arg(policyLabel(m_policy));
    if (m_policyButton->text() != policy) m_policyButton->setText(policy);
    // Exactly the entry whose number equals the policy is ticked, which makes the entries work
    // like radio buttons. The entry for modification times has to be left out: it carries no
    // number, which would read as 0 and could match a policy.
    for (QAction *a : m_policyButton->menu()->actions())
        if (a != m_keepTimesAction && a->isCheckable()) a->setChecked(a->data().toInt() == int(m_policy));

    // The two pages have different types, so one is cast to give the expression a common one.
    QWidget *page = total == 0 ? static_cast<QWidget *>(m_empty) : m_list;
    if (m_body->currentWidget() != page) m_body->setCurrentWidget(page);
}

// Both animations start from the current height and angle, not from the end positions, so a toggle
// in mid-movement turns round smoothly. The body is shown before the panel grows and hidden by the
// height animation's finished handler after it has shrunk.
void TransferManagerWidget::setExpanded(bool expanded)
{
    if (expanded == m_expanded) return;
    m_expanded = expanded;
    if (expanded) m_body->show();
    m_heightAnimation->stop();
    m_heightAnimation->setStartValue(height());
    m_heightAnimation->setEndValue(expanded ? m_expandedHeight : kCollapsedHeight);
    m_heightAnimation->start();
    m_arrowAnimation->stop();
    m_arrowAnimation->setStartValue(static_cast<Arrow *>(m_arrow)->angle());
    m_arrowAnimation->setEndValue(expanded ? 0.0 : -90.0);
    m_arrowAnimation->start();
    m_header->setAccessibleDescription(expanded ? tr("Expanded") : tr("Collapsed"));
    // Sent when the movement starts, so a receiver that reads the height now still sees the old
    // one.
    Q_EMIT expandedChanged(expanded);
}

// While collapsed the height is only stored, and the next setExpanded(true) grows to it. A value
// below the minimum is raised to it first.
void TransferManagerWidget::setExpandedHeight(int height)
{
    height = std::max(height, kMinExpandedHeight);
    if (height == m_expandedHeight) return;
    m_expandedHeight = height;
    if (m_expanded) {
        // A running animation would set its own height again at its next tick and undo the one set
        // here.
        m_heightAnimation->stop();
        setFixedHeight(height);
    }
}

// In the coordinates of the list's viewport. Empty when the row does not exist or its status has
// no retry button.
QRect TransferManagerWidget::retryButtonRect(int row) const
{
    const QModelIndex index = m_model->index(row);
    return index.isValid() ? m_delegate->layoutFor(index, m_list->visualRect(index)).retry : QRect();
}

QRect TransferManagerWidget::cancelButtonRect(int row) const
{
    const QModelIndex index = m_model->index(row);
    return index.isValid() ? m_delegate->layoutFor(index, m_list->visualRect(index)).cancel : QRect();
}

// The row's button, the context menu and Ctrl+R all end here.
void TransferManagerWidget::sendRetry(const QString &taskId)
{
    if (m_scope.transfers) m_scope.transfers->add(RetryFailedTransferEvent(taskId));
}

void TransferManagerWidget::sendCancel(const QString &taskId)
{
    if (m_scope.transfers) m_scope.transfers->add(CancelTransferEvent(taskId));
}

void TransferManagerWidget::sendResume(const QString &taskId)
{
    if (m_scope.transfers) m_scope.transfers->add(ResumeTransferEvent(taskId));
}

// Handles the viewport's mouse and context menu events and the list's keys. Mouse moves are only
// observed and go on to the view, while a menu request on a row and a shortcut that applies are
// consumed.
bool TransferManagerWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list->viewport()) {
        switch (event->type()) {
        case QEvent::MouseMove: {
            const QPoint pos = static_cast<QMouseEvent *>(event)->position().toPoint();
            // Below the last row the index is invalid and its row is -1, which hoverRow() takes as
            // the pointer having left.
            m_delegate->hoverRow(m_list->indexAt(pos).row(), pos);
            break;
        }
        case QEvent::Leave: m_delegate->hoverRow(-1, {}); break;
        case QEvent::ContextMenu: {
            // The row's actions, also for the keyboard and screen readers.
            auto *menuEvent = static_cast<QContextMenuEvent *>(event);
            const QModelIndex index = m_list->indexAt(menuEvent->pos());
            if (!index.isValid()) break;
            const auto status = TransferStatus(index.data(TransferListModel::StatusRole).toInt());
            // Copied into the actions by value: the menu runs its own event loop, and the list may
            // change while it is open, so neither the index nor the row number may be used
            // afterwards.
            const QString id = index.data(TransferListModel::TaskIdRole).toString();
            QMenu menu(this);
            menu.setObjectName(QStringLiteral("transferRowMenu"));
            // A failed task that can be resumed gets both Resume and Retry; other failed tasks get
            // Retry alone.
            if (status == TransferStatus::failed && index.data(TransferListModel::ResumableRole).toBool()) {
                QAction *resume = menu.addAction(ui::materialIcon(QStringLiteral("play_arrow"), AppColors::infoBlue()),
                                                 tr("Resume"));
                resume->setObjectName(QStringLiteral("transferResumeAction"));
                connect(resume, &QAction::triggered, this, [this, id] { sendResume(id); });
            }
            if (status == TransferStatus::failed) {
                QAction *retry = menu.addAction(ui::materialIcon(QStringLiteral("refresh"), AppColors::warningOrange()),
                                                tr("Retry"));
                retry->setObjectName(QStringLiteral("transferRetryAction"));
                connect(retry, &QAction::triggered, this, [this, id] { sendRetry(id); });
            }
            if (status == TransferStatus::waiting || status == TransferStatus::running) {
                QAction *cancel = menu.addAction(ui::materialIcon(QStringLiteral("close"), AppColors::textDim(this)),
                                                 tr("Cancel"));
                cancel->setObjectName(QStringLiteral("transferCancelAction"));
                connect(cancel, &QAction::triggered, this, [this, id] { sendCancel(id); });
            }
            // Finished and paused rows have no action, so no empty menu pops up, but the event
            // still counts as handled.
            if (!menu.isEmpty()) menu.exec(menuEvent->globalPos());
            return true;
        }
        default: break;
        }
    } else if (watched == m_list && event->type() == QEvent::KeyPress) {
        // Delete cancels the current row; Ctrl+R retries it.
        auto *key = static_cast<QKeyEvent *>(event);
        // The list allows no selection, but the arrow keys still move the current row, and the
        // shortcuts act on that one.
        const QModelIndex index = m_list->currentIndex();
        if (index.isValid()) {
            const auto status = TransferStatus(index.data(TransferListModel::StatusRole).toInt());
            const QString id = index.data(TransferListModel::TaskIdRole).toString();
            // A key that does not suit the row's status is passed on, so the list can still use
            // it.
            if (key->key() == Qt::Key_Delete
                && (status == TransferStatus::waiting || status == TransferStatus::running)) {
                sendCancel(id);
                return true;
            }
            if (key->key() == Qt::Key_R && key->modifiers() == Qt::ControlModifier && status == TransferStatus::failed) {
                sendRetry(id);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Pixmaps and style sheets hold fixed colours and do not follow a palette change by themselves.
// They are therefore built anew here, once at construction and again from changeEvent().
void TransferManagerWidget::refreshColors()
{
    m_transferIcon->setPixmap(
        ui::materialPixmap(QStringLiteral("swap_vert"), AppColors::accentViolet(), 18, devicePixelRatioF()));
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::textMain(this).name(QColor::HexArgb)));
    m_empty->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::textMuted(this).name(QColor::HexArgb)));
    m_permission->setIcon(ui::materialIcon(QStringLiteral("shield"), AppColors::textDim(this), 14));
    // Shared by the three header buttons: %1 is the text colour, %2 the hover background and %3
    // the focus border, so each button differs only in what it passes.
    const QString buttonStyle = QStringLiteral(
        "QToolButton { color: %1; border: none; border-radius: 6px; padding: 3px 8px; font-size: 11px; }"
        "QToolButton:hover { background: %2; }"
        "QToolButton:focus { border: 1px solid %3; }");
    const QString hover = AppColors::withAlpha(AppColors::textMain(this), 20).name(QColor::HexArgb);
    const QString focus = AppColors::withAlpha(AppColors::accentViolet(), 160).name(QColor::HexArgb);
    m_permission->setStyleSheet(buttonStyle.arg(AppColors::textDim(this).name(QColor::HexArgb), hover, focus));
    m_policyButton->setStyleSheet(buttonStyle.arg(AppColors::textDim(this).name(QColor::HexArgb), hover, focus)
                                  + QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    // Lightened by 30 percent on a dark background to stay readable; a factor of 100 leaves the
    // colour as it is.
    m_totalSpeedLabel->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;")
                                         .arg(AppColors::infoBlue().lighter(AppColors::isDark(this) ? 130 : 100).name(QColor::HexArgb)));
    m_clearDone->setStyleSheet(buttonStyle.arg(AppColors::accentViolet().lighter(AppColors::isDark(this) ? 140 : 100)
                                                   .name(QColor::HexArgb),
                                               hover, focus));
    // The list is transparent so that the background from paintEvent() shows through. This is why
    // the rows take their colours from the panel and not from the list.
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    update();
}

void TransferManagerWidget::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) refreshColors();
}

void TransferManagerWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), AppColors::background(this));
    // Drawn after the background, which fills the top pixel as well and would otherwise cover the
    // line.
    p.fillRect(QRect(0, 0, width(), 1), AppColors::divider(this));
}

} // namespace olv
