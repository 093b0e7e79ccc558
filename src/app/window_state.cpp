/*
 * Turns the window's placement into settings JSON and back, and stores it after the window has
 * moved, been resized or changed state. Those events start one shared timer whose timeout calls
 * storeNow; a close calls it directly. storeNow compares the current placement with m_last, so an
 * unchanged one causes no write, and hands both setting updates to a coroutine that may outlive
 * the keeper.
 */
#include "window_state.h"

#include "core/async/detached_task.h"
#include "core/services/storage_service.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace olv {

namespace window_state {

std::optional<platform::WindowPlacement> fromSettings(const Json &settings)
{
    if (!settings.is_object()) return std::nullopt;
    const auto geometry = settings.find("window_geometry");
    if (geometry == settings.end() || !geometry->is_object()) return std::nullopt;
    const auto number = [&](const char *key) -> std::optional<int> {
        const auto it = geometry->find(key);
        if (it == geometry->end() || !it->is_number_integer()) return std::nullopt;
        const auto v = it->get<long long>();
        // Checked while still 64 bits wide, so the cast below keeps the value: 3000000000 is
        // refused instead of wrapping. Negative positions pass, as a screen left of the main one
        // needs them.
        if (v < -1000000 || v > 1000000) return std::nullopt;
        return int(v);
    };
    const auto x = number("x"), y = number("y"), w = number("width"), h = number("height");
    if (!x || !y || !w || !h || *w <= 0 || *h <= 0) return std::nullopt;
    platform::WindowPlacement placement;
    placement.geometry = QRect(*x, *y, *w, *h);
    const auto maximized = settings.find("window_maximized");
    // A missing or non-boolean flag counts as not maximised and leaves the geometry usable. The
    // type test must come first, because get throws on a mismatch.
    placement.maximized = maximized != settings.end() && maximized->is_boolean() && maximized->get<bool>();
    return placement;
}

Json geometryToJson(const QRect &geometry)
{
    Json j = Json::object();
    j["x"] = geometry.x();
    j["y"] = geometry.y();
    j["width"] = geometry.width();
    j["height"] = geometry.height();
    return j;
}

} // namespace window_state

WindowStateKeeper::WindowStateKeeper(platform::WindowService *windows, std::shared_ptr<StorageService> storage)
    : QObject(windows ? windows->window() : nullptr), m_windows(windows), m_storage(std::move(storage))
{
    setObjectName(QStringLiteral("windowStateKeeper"));
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMs);
    connect(&m_settle, &QTimer::timeout, this, &WindowStateKeeper::storeNow);
    // Where the window starts counts as written: only what the user changes is stored.
    if (m_windows) m_last = m_windows->placement();
    if (QWidget *w = m_windows ? m_windows->window() : nullptr) w->installEventFilter(this);
}

WindowStateKeeper::~WindowStateKeeper() = default;

bool WindowStateKeeper::eventFilter(QObject *, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    // Each event restarts the timer, so a long drag ends in one store, 400 ms after its last move.
    case QEvent::WindowStateChange: m_settle.start(); break;
    case QEvent::Close: storeNow(); break;
    default: break;
    }
    return false;
}

void WindowStateKeeper::storeNow()
{
    m_settle.stop();
    if (!m_windows || !m_storage) return;
    const platform::WindowPlacement now = m_windows->placement();
    if (!now.geometry.isValid() || now == m_last) return;
    m_last = now;
    // Everything is passed as a parameter and nothing captured: parameters are copied into the
    // coroutine's frame, while captures would die with this temporary lambda at the first
    // suspension.
    [](QPointer<WindowStateKeeper> self, std::shared_ptr<StorageService> storage,
       platform::WindowPlacement placement) -> DetachedTask {
        try {
            co_await storage->updateSetting(QStringLiteral("window_geometry"),
                                            window_state::geometryToJson(placement.geometry));
            co_await storage->updateSetting(QStringLiteral("window_maximized"), Json(placement.maximized));
        } catch (...) {
            // Storage writes report no failure; nothing else can throw here.
        }
        // Null when the keeper was destroyed while the writes were under way.
        if (self) Q_EMIT self->stored();
    }(this, m_storage, now);
}

} // namespace olv
