#pragma once

#include "platform/notification_service.h"

#include <QDBusConnection>
#include <QHash>
#include <QSet>

#include <optional>

namespace olv::host {

// Desktop notifications over org.freedesktop.Notifications. The server picks
// its own ids: ours are mapped to the server's so that a notice replaces the
// earlier one of the same id (replaces_id). Without a notification server
// every notice is dropped.
class DBusNotifications : public platform::NotificationService {
public:
    // On the session bus.
    DBusNotifications();
    explicit DBusNotifications(const QDBusConnection &bus);

    QString registrarName() const override { return QStringLiteral("notifications"); }
    QCoro::Task<bool> requestPermission() override;
    QCoro::Task<void> show(const platform::Notification &notification) override;
    QCoro::Task<void> cancel(int id) override;

private:
    // The session bus is first asked for when a notice is shown: connecting
    // to it has no place before the first window is painted.
    QDBusConnection &bus();

    std::optional<QDBusConnection> m_bus;
    QHash<int, uint> m_serverIds;
    // Ids with a Notify call under way, and the newest notice asked for
    // meanwhile (sent once the server has answered with its id).
    QSet<int> m_inFlight;
    QHash<int, platform::Notification> m_next;
};

} // namespace olv::host
