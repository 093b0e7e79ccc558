#include "plugins/notification_plugin.h"

namespace olv::host {

QCoro::Task<bool> DBusNotifications::requestPermission() { co_return true; }

// Notices are dropped until the D-Bus side is in place.
QCoro::Task<void> DBusNotifications::show(const platform::Notification &) { co_return; }

QCoro::Task<void> DBusNotifications::cancel(int) { co_return; }

} // namespace olv::host
