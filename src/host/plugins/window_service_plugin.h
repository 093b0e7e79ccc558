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
    QWidget *window() override;
    void setContent(QWidget *content) override;

    static void applyOptions(QWidget *window, const platform::WindowOptions &options);

private:
    QPointer<QMainWindow> m_window;
};

} // namespace olv::host
