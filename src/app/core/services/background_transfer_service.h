#pragma once

#include "platform/notification_service.h"

#include <QCoroTask>
#include <QString>

namespace olv {

// Progress and completion notices of transfers, over the platform's
// notification service. The root makes one for the run and hands it to the
// transfer controller; notices asked for before initialisation has finished
// are dropped.
class BackgroundTransferService {
public:
    // notifications: the platform's notification service (none: every
    // notice is dropped).
    explicit BackgroundTransferService(platform::NotificationService *notifications);

    QCoro::Task<void> initialise();
    QCoro::Task<bool> requestBackgroundPermissions();
    QCoro::Task<void> showProgressNotification(QString body, int id, int percent, QString title);
    QCoro::Task<void> showCompletionNotification(QString fileName, int id, QString title);

    bool isInitialised() const { return m_initialised; }

private:
    platform::NotificationService *m_notifications;
    bool m_initialised = false;
};

} // namespace olv
