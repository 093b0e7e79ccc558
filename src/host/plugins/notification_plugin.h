#pragma once

#include "platform/notification_service.h"

namespace olv::host {

// Desktop notifications over org.freedesktop.Notifications.
class DBusNotifications : public platform::NotificationService {
public:
    QString registrarName() const override { return QStringLiteral("notifications"); }
    QCoro::Task<bool> requestPermission() override;
    QCoro::Task<void> show(const platform::Notification &notification) override;
    QCoro::Task<void> cancel(int id) override;
};

} // namespace olv::host
