#include "plugins/window_service_plugin.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace olv::host {

QtWindowService::QtWindowService() : m_window(new QMainWindow) {}

QtWindowService::~QtWindowService() { delete m_window.data(); }

QCoro::Task<void> QtWindowService::ensureInitialized() { co_return; }

void QtWindowService::applyOptions(QWidget *window, const platform::WindowOptions &o)
{
    window->setWindowTitle(o.title);
    window->setMinimumSize(o.minimumSize);
    window->resize(o.size);
    QPalette pal = window->palette();
    pal.setColor(QPalette::Window, o.backgroundColor);
    window->setPalette(pal);
    window->setAutoFillBackground(true);
    Qt::WindowFlags flags = window->windowFlags();
    if (o.titleBarStyle == platform::TitleBarStyle::hidden) flags |= Qt::FramelessWindowHint;
    if (o.windowButtonVisibility)
        flags |= Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;
    window->setWindowFlags(flags);
    if (o.center) {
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

QWidget *QtWindowService::window() { return m_window; }

void QtWindowService::setContent(QWidget *content)
{
    if (m_window) m_window->setCentralWidget(content);
}

} // namespace olv::host
