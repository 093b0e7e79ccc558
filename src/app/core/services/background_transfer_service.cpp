#include "core/services/background_transfer_service.h"

namespace olv {

BackgroundTransferService::BackgroundTransferService(platform::NotificationService *notifications)
    : m_notifications(notifications)
{
}

QCoro::Task<void> BackgroundTransferService::initialise()
{
    // The desktop notification service needs no set-up of its own: notices
    // carry their presentation (silent or alert) with them.
    m_initialised = true;
    co_return;
}

QCoro::Task<bool> BackgroundTransferService::requestBackgroundPermissions()
{
    co_await initialise();
    if (!m_notifications) co_return true;
    co_return co_await m_notifications->requestPermission();
}

QCoro::Task<void> BackgroundTransferService::showProgressNotification(QString body, int id, int percent,
                                                                      QString title)
{
    if (!m_initialised || !m_notifications) co_return;
    platform::Notification n;
    n.id = id;
    n.title = std::move(title);
    n.body = std::move(body);
    n.progressPercent = percent;
    // Progress is updated quietly (low urgency, no sound); the completion
    // notice that replaces it is the one that alerts.
    n.silent = true;
    co_await m_notifications->show(n);
}

QCoro::Task<void> BackgroundTransferService::showCompletionNotification(QString fileName, int id, QString title)
{
    if (!m_initialised || !m_notifications) co_return;
    platform::Notification n;
    n.id = id;
    n.title = std::move(title);
    n.body = std::move(fileName);
    n.silent = false;
    co_await m_notifications->show(n);
}

} // namespace olv
