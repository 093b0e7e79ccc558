#pragma once

#include "app_scope.h"

#include <QCoroTask>
#include <QUrl>
#include <QWidget>

class QLabel;

namespace olv {

// The About window: logo, name, version line, thanks, the donation panel and
// a close button. Modal over the main window: it covers the window with a
// scrim and a click outside its box closes it, as does Escape.
class SftpAboutDialog : public QWidget {
    Q_OBJECT
public:
    SftpAboutDialog(const AppScope &scope, QWidget *window);

    // Opens the dialog over parent's window; completes when it has closed.
    static QCoro::Task<void> show(QWidget *parent, const AppScope &scope);

    // "Versi {version} • 9 Maret 2026", with "..." until the app
    // information service has answered.
    static QString versionLine(const QString &version);

    // The donation page, a setting of the build (OLV_DONATION_URL).
    static QUrl donationUrl();

    void open();

Q_SIGNALS:
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void placeBox();
    void readVersion();
    void openDonationPage();

    AppScope m_scope;
    QWidget *m_box;
    QLabel *m_version;
};

} // namespace olv
