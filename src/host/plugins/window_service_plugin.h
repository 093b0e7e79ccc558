#pragma once

#include "platform/window_service.h"

#include <QMainWindow>
#include <QPointer>

namespace olv::host {

// The main window: a QMainWindow whose central widget the application fills.
class QtWindowService : public platform::WindowService {
public:
    QtWindowService();
    ~QtWindowService() override;

    QString registrarName() const override { return QStringLiteral("window_service"); }
    QCoro::Task<void> ensureInitialized() override;
    void waitUntilReadyToShow(const platform::WindowOptions &options, std::function<void()> ready) override;
    QCoro::Task<void> show() override;
    QCoro::Task<void> focus() override;
    platform::WindowPlacement placement() const override;
    QWidget *window() override;
    void setContent(QWidget *content) override;

    static void applyOptions(QWidget *window, const platform::WindowOptions &options);

    // Where a window left at `saved` goes on the screens there are now
    // (their available areas, the primary's among them): where it was when
    // the strip along its top, where the title bar is, shows on one of them
    // (made no larger than that screen); otherwise, at its size (made no
    // larger than the primary screen), centred on the primary screen. Never
    // smaller than minimum.
    static QRect placeOnScreens(const QRect &saved, const QList<QRect> &screens, const QRect &primary,
                                const QSize &minimum);

private:
    QPointer<QMainWindow> m_window;
};

} // namespace olv::host
