#pragma once

#include "platform/plugin.h"

#include <QColor>
#include <QCoroTask>
#include <QRect>
#include <QSize>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace olv::platform {

enum class TitleBarStyle { normal, hidden };

// Where a window is: its frame when neither maximised nor minimised (the
// window's area without the decorations the desktop adds, in the desktop's
// coordinates) and whether it is maximised.
struct WindowPlacement {
    QRect geometry;
    bool maximized = false;
    bool operator==(const WindowPlacement &) const = default;
};

struct WindowOptions {
    QString title;
    QSize size;
    bool center = false;
    QSize minimumSize;
    QColor backgroundColor;
    TitleBarStyle titleBarStyle = TitleBarStyle::normal;
    bool windowButtonVisibility = true;
    // Where the window was left in an earlier run: when given, it replaces
    // size and center, moved onto a screen that shows it (a place on no
    // screen that exists now starts centred on the primary screen).
    std::optional<WindowPlacement> placement;
};

// The application's native main window.
class WindowService : public virtual Plugin {
public:
    virtual QCoro::Task<void> ensureInitialized() = 0;
    // Applies the options once the window can be shown, then calls ready.
    // Returns at once.
    virtual void waitUntilReadyToShow(const WindowOptions &options, std::function<void()> ready) = 0;
    virtual QCoro::Task<void> show() = 0;
    virtual QCoro::Task<void> focus() = 0;
    // Where the window is now (what to keep for the next run).
    virtual WindowPlacement placement() const = 0;
    // The window whose content the application draws.
    virtual QWidget *window() = 0;
    virtual void setContent(QWidget *content) = 0;
};

} // namespace olv::platform
