#pragma once

#include "core/storage/json.h"
#include "platform/window_service.h"

#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>

namespace olv {

class StorageService;

// The main window's place across runs, in the settings: "window_geometry"
// ({"x", "y", "width", "height"}: the window's area when neither maximised
// nor minimised) and "window_maximized".
namespace window_state {
// The placement the settings keep, or nothing when they keep none that can
// be used.
std::optional<platform::WindowPlacement> fromSettings(const Json &settings);
Json geometryToJson(const QRect &geometry);
} // namespace window_state

// Keeps the window's placement in the settings: once the window has been
// still for a moment after a move, a resize, maximising or restoring, and
// when it closes. Lives as long as the window it watches.
class WindowStateKeeper : public QObject {
    Q_OBJECT
public:
    static constexpr int kSettleMs = 400;

    WindowStateKeeper(platform::WindowService *windows, std::shared_ptr<StorageService> storage);
    ~WindowStateKeeper() override;

    // Writes the placement now if it differs from the one written last.
    void storeNow();

Q_SIGNALS:
    // A placement was written (tests wait on it).
    void stored();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    platform::WindowService *m_windows;
    // Shared with writes under way, which may outlive the keeper.
    std::shared_ptr<StorageService> m_storage;
    QTimer m_settle;
    std::optional<platform::WindowPlacement> m_last;
};

} // namespace olv
