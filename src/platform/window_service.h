#pragma once

#include "platform/plugin.h"

#include <QColor>
#include <QCoroTask>
#include <QSize>
#include <QString>
#include <functional>

class QWidget;

namespace olv::platform {

enum class TitleBarStyle { normal, hidden };

struct WindowOptions {
    QString title;
    QSize size;
    bool center = false;
    QSize minimumSize;
    QColor backgroundColor;
    TitleBarStyle titleBarStyle = TitleBarStyle::normal;
    bool windowButtonVisibility = true;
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
    // The window whose content the application draws.
    virtual QWidget *window() = 0;
    virtual void setContent(QWidget *content) = 0;
};

} // namespace olv::platform
