#pragma once

#include "platform/plugin.h"

#include <QCoroTask>
#include <QString>
#include <optional>

namespace olv::platform {

struct Notification {
    int id = 0;              // a notice with the same id replaces the earlier one
    QString title;
    QString body;
    std::optional<int> progressPercent; // 0..100 for progress notices
    bool silent = false;     // no sound, low urgency
};

// Desktop notifications. Failures (no notification server) are swallowed by
// the implementation: a notice that cannot be shown is dropped.
class NotificationService : public virtual Plugin {
public:
    virtual QCoro::Task<bool> requestPermission() = 0;
    virtual QCoro::Task<void> show(const Notification &notification) = 0;
    virtual QCoro::Task<void> cancel(int id) = 0;
};

} // namespace olv::platform
