/*
 * Creates the main window, applies its options and works out where a saved window goes on the
 * screens present now. waitUntilReadyToShow() defers to the event loop, which runs applyOptions()
 * and then the caller's callback. applyOptions() asks placeOnScreens() for the rectangle when a
 * valid saved geometry is given. The window is held through a QPointer, which turns null if the
 * window is destroyed elsewhere.
 */
#include "plugins/window_service_plugin.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace olv::host {

QtWindowService::QtWindowService() : m_window(new QMainWindow) {}

QtWindowService::~QtWindowService() { delete m_window.data(); }

QCoro::Task<void> QtWindowService::ensureInitialized() { co_return; }

namespace {

// How much of a window's top must show on a screen for the user to grab it.
constexpr int kTitleStrip = 32;
constexpr int kGrip = 120;

QRect shrunkInto(QRect r, const QRect &area, const QSize &minimum)
{
    // The minimum is applied last and so wins over the screen: 3000x2000 on a 1920x1040 area gives
    // 1920x1040, but 2000x1040 with a minimum of 2000x600.
    r.setSize(r.size().boundedTo(area.size()).expandedTo(minimum));
    return r;
}

} // namespace

QRect QtWindowService::placeOnScreens(const QRect &saved, const QList<QRect> &screens, const QRect &primary,
                                      const QSize &minimum)
{
    const QRect strip(saved.left(), saved.top(), saved.width(), std::min(kTitleStrip, saved.height()));
    for (const QRect &area : screens) {
        const QRect shown = strip.intersected(area);
        // At least 120 pixels of width (or the whole of a narrower window) and half the strip's
        // height must show. On a 1920 wide screen at 0, an 800 wide window at x = 1850 shows 70
        // and is passed over; at x = 1700 it shows 220 and stays.
        if (shown.width() < std::min(kGrip, saved.width()) || shown.height() < strip.height() / 2) continue;
        QRect r = shrunkInto(saved, area, minimum);
        if (r.size() != saved.size()) {
            // It no longer fits where it was: inside the screen, as far as it goes.
            r.moveRight(std::min(r.right(), area.right()));
            r.moveBottom(std::min(r.bottom(), area.bottom()));
            // Left and top are corrected after right and bottom, so a window whose minimum exceeds
            // the screen keeps its top-left corner visible and overflows to the right and below.
            r.moveLeft(std::max(r.left(), area.left()));
            r.moveTop(std::max(r.top(), area.top()));
        }
        return r;
    }
    QRect r = shrunkInto(QRect(QPoint(0, 0), saved.size()), primary, minimum);
    r.moveCenter(primary.center());
    return r;
}

void QtWindowService::applyOptions(QWidget *window, const platform::WindowOptions &o)
{
    window->setWindowTitle(o.title);
    window->setMinimumSize(o.minimumSize);
    if (o.placement && o.placement->geometry.isValid()) {
        QList<QRect> screens;
        for (QScreen *s : QGuiApplication::screens()) screens << s->availableGeometry();
        QScreen *primary = QGuiApplication::primaryScreen();
        const QRect primaryArea = primary ? primary->availableGeometry() : QRect(QPoint(0, 0), o.size);
        window->setGeometry(placeOnScreens(o.placement->geometry, screens, primaryArea, o.minimumSize));
        if (o.placement->maximized) window->setWindowState(window->windowState() | Qt::WindowMaximized);
    } else {
        window->resize(o.size);
    }
    QPalette pal = window->palette();
    pal.setColor(QPalette::Window, o.backgroundColor);
    window->setPalette(pal);
    window->setAutoFillBackground(true);
    Qt::WindowFlags flags = window->windowFlags();
    if (o.titleBarStyle == platform::TitleBarStyle::hidden) flags |= Qt::FramelessWindowHint;
    if (o.windowButtonVisibility)
        flags |= Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;
    // Qt hides a visible window when its flags change, so show() has to come after this.
    window->setWindowFlags(flags);
    if (o.center && !(o.placement && o.placement->geometry.isValid())) {
        QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            QRect frame(QPoint(0, 0), o.size);
            frame.moveCenter(screen->availableGeometry().center());
            window->move(frame.topLeft());
        }
    }
}

void QtWindowService::waitUntilReadyToShow(const platform::WindowOptions &options, std::function<void()> ready)
{
    // The window is ready once the event loop runs.
    QPointer<QMainWindow> window = m_window;
    // The window is the timer's context object: if it is destroyed first, the callback is not run.
    // The options are copied because the caller's reference may have ended by then.
    QTimer::singleShot(0, window, [window, options, ready = std::move(ready)]() {
        if (!window) return;
        applyOptions(window, options);
        if (ready) ready();
    });
}

QCoro::Task<void> QtWindowService::show()
{
    if (m_window) m_window->show();
    co_return;
}

QCoro::Task<void> QtWindowService::focus()
{
    if (m_window) {
        m_window->raise();
        m_window->activateWindow();
    }
    co_return;
}

platform::WindowPlacement QtWindowService::placement() const
{
    // The empty placement has an invalid geometry, which applyOptions() treats as no saved place.
    if (!m_window) return {};
    return {m_window->normalGeometry(), m_window->isMaximized()};
}

QWidget *QtWindowService::window() { return m_window; }

void QtWindowService::setContent(QWidget *content)
{
    // QMainWindow takes ownership of the content and deletes the central widget it replaces.
    if (m_window) m_window->setCentralWidget(content);
}

} // namespace olv::host
