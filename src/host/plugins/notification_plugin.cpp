/*
 * Sends notices to the desktop's notification server over D-Bus and remembers which server id
 * belongs to which of ours. show keeps one Notify call per id under way: a notice asked for
 * meanwhile waits in m_next, and the loop of the running show sends it after the reply. cancel
 * drops the waiting notice and closes the shown one through the same id map.
 */
#include "plugins/notification_plugin.h"

#include <QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

namespace olv::host {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
constexpr int kCallTimeoutMs = 5000;

QDBusMessage notifyMessage(const platform::Notification &n, uint replacesId)
{
    QVariantMap hints;
    // Urgency: 0 low, 1 normal.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(n.silent ? 0 : 1)));
    if (n.silent) hints.insert(QStringLiteral("suppress-sound"), true);
    if (n.progressPercent) hints.insert(QStringLiteral("value"), *n.progressPercent);
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // A replacesId of 0 asks for a new notice; the final -1 leaves the display time to the server.
    m << QStringLiteral("SFTP Olvaran") << replacesId << QString() << n.title << n.body << QStringList() << hints
      << int(-1);
    return m;
}
} // namespace

DBusNotifications::DBusNotifications() = default;

DBusNotifications::DBusNotifications(const QDBusConnection &bus) : m_bus(bus) {}

QDBusConnection &DBusNotifications::bus()
{
    if (!m_bus) m_bus.emplace(QDBusConnection::sessionBus());
    return *m_bus;
}

// Nothing to ask on this platform: notices are always allowed.
QCoro::Task<bool> DBusNotifications::requestPermission() { co_return true; }

QCoro::Task<void> DBusNotifications::show(const platform::Notification &notification)
{
    if (!bus().isConnected()) co_return;
    const int id = notification.id;
    if (m_inFlight.contains(id)) {
        // Sent when the call under way has told us the server's id; only
        // the newest notice matters.
        m_next.insert(id, notification);
        co_return;
    }
    m_inFlight.insert(id);
    platform::Notification current = notification;
    // If B and then C are asked for while A's call runs, C overwrites B in m_next. The loop then
    // sends C with the server id from A's reply, so C replaces A on screen and B is never sent.
    for (;;) {
        const QDBusPendingCall call = bus().asyncCall(notifyMessage(current, m_serverIds.value(id, 0)), kCallTimeoutMs);
        const QDBusMessage reply = co_await call;
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            m_serverIds.insert(id, reply.arguments().first().toUInt());
        // An error (no notification server) drops the notice.
        auto next = m_next.constFind(id);
        if (next == m_next.cend()) break;
        current = *next;
        m_next.erase(next);
    }
    // Nothing is awaited between finding m_next empty and this line, so no notice can be queued in
    // between and left behind.
    m_inFlight.remove(id);
}

QCoro::Task<void> DBusNotifications::cancel(int id)
{
    m_next.remove(id);
    const auto it = m_serverIds.constFind(id);
    if (it == m_serverIds.cend() || !bus().isConnected()) co_return;
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
    m << *it;
    // The message already holds its own copy of the server's id. With the entry gone, a later show
    // of this id starts again from 0.
    m_serverIds.erase(it);
    const QDBusPendingCall call = bus().asyncCall(m, kCallTimeoutMs);
    co_await call;
}

} // namespace olv::host
