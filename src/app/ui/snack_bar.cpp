/*
 * Shows short messages in an overlay that is a direct child of the anchor's window and is owned by
 * it. showSnackBar finds the window's bar or creates it, and showMessage then sets colours and
 * text, places the bar, raises it and starts the timer. The timer or a mouse press only hides the
 * bar, so the next message reuses it. While visible, it follows the window's size through an event
 * filter.
 */
#include "ui/snack_bar.h"

#include "ui/app_colors.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace olv::ui {

namespace {

class SnackBar : public QWidget {
public:
    explicit SnackBar(QWidget *window) : QWidget(window)
    {
        setObjectName(QStringLiteral("snackBar"));
        setAttribute(Qt::WA_TransparentForMouseEvents, false);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(16, 12, 16, 12);
        m_label = new QLabel(this);
        m_label->setObjectName(QStringLiteral("snackBarText"));
        m_label->setWordWrap(true);
        layout->addWidget(m_label);
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { hide(); });
        auto *shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(18);
        shadow->setOffset(0, 3);
        shadow->setColor(QColor(0, 0, 0, 90));
        setGraphicsEffect(shadow);
        window->installEventFilter(this);
        hide();
    }

    void showMessage(const QString &text, const QColor &background, int durationMs, const QColor &textColor)
    {
        m_background = background;
        QColor fg = textColor;
        if (!fg.isValid()) fg = AppColors::readableOn(background);
        QPalette pal = m_label->palette();
        pal.setColor(QPalette::WindowText, fg);
        m_label->setPalette(pal);
        // HexArgb keeps the alpha of a translucent text colour, as in #b3ffffff for white at 70
        // percent.
        m_label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(fg.name(QColor::HexArgb)));
        m_label->setText(text);
        // Placing comes after the text is set, because the bar's height depends on how the text
        // wraps.
        place();
        show();
        raise();
        // Starting a running timer restarts it, so a replacing message gets its full duration.
        m_timer.start(durationMs);
    }

    QString text() const { return isVisible() ? m_label->text() : QString(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        // Lightness runs from 0 to 255: white, at 255, gets the edge below, while the dark popup
        // tone, at 52, does not.
        p.fillPath(path, m_background);
        // A light snack bar on a light window needs an edge.
        if (m_background.lightness() > 200) p.strokePath(path, QPen(QColor(0, 0, 0, 31), 1));
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A hidden bar needs no update here, since showMessage places it before showing it.
        // Returning false lets the window handle its own resize.
        if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) place();
        return false;
    }
    void mousePressEvent(QMouseEvent *) override { hide(); }

private:
    void place()
    {
        QWidget *w = parentWidget();
        // Keeps 24 pixels free on each side, up to a width of 560. A window 800 wide gives 560 and
        // x = 120; one 400 wide gives 352 and x = 24.
        const int width = qMin(560, w->width() - 48);
        // The label's width is the bar's less the two 16-pixel margins. It is fixed before the
        // size hint is read, so that the height fits the wrapped lines.
        m_label->setFixedWidth(width - 32);
        adjustSize();
        resize(width, sizeHint().height());
        move((w->width() - width) / 2, w->height() - height() - 24);
    }

    QLabel *m_label = nullptr;
    QColor m_background;
    QTimer m_timer;
};

SnackBar *snackBarOf(QWidget *anchor, bool create)
{
    if (!anchor) return nullptr;
    QWidget *window = anchor->window();
    // The name must match the one set in the constructor. Searching direct children only keeps a
    // bar inside a nested dialog from being taken for this window's.
    auto *bar = window->findChild<SnackBar *>(QStringLiteral("snackBar"), Qt::FindDirectChildrenOnly);
    if (!bar && create) bar = new SnackBar(window);
    return bar;
}

} // namespace

void showSnackBar(QWidget *anchor, const QString &text, const QColor &background, int durationMs,
                  const QColor &textColor)
{
    if (auto *bar = snackBarOf(anchor, true)) bar->showMessage(text, background, durationMs, textColor);
}

void showSnackBar(QWidget *anchor, const QString &text, int durationMs)
{
    if (!anchor) return;
    const bool dark = AppColors::isDark(anchor);
    showSnackBar(anchor, text, QColor::fromRgba(tones::popup.in(dark)), durationMs,
                 QColor::fromRgba(dark ? tones::popupText.dark : tones::textMain.light));
}

QString currentSnackBarText(QWidget *anchor)
{
    auto *bar = snackBarOf(anchor, false);
    return bar ? bar->text() : QString();
}

} // namespace olv::ui
