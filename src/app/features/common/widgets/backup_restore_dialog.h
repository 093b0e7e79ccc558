#pragma once

#include "app_scope.h"

#include <QCoroTask>
#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;

namespace olv {

class OneShot;

// One modal dialog with two modes. Backup writes the saved connections,
// bookmarks and settings as one JSON file the user places; restore merges a
// chosen backup file into the stored configuration and reloads the explorer.
// It covers the window (a click outside the box closes it, as does Escape)
// and keeps the rest of the window out of reach while open.
class BackupRestoreDialog : public QWidget {
    Q_OBJECT
public:
    // Opens the dialog over parent's window; completes when it closes.
    static QCoro::Task<void> show(QWidget *parent, const AppScope &scope, bool isRestore = false);

    BackupRestoreDialog(const AppScope &scope, bool isRestore, QWidget *window);
    ~BackupRestoreDialog() override;

    bool isRestore() const { return m_isRestore; }
    // The main button's action (also run by a click on it).
    QCoro::Task<void> _handleAction();

    // The box in the middle, in this widget's coordinates.
    QRect boxRect() const;

Q_SIGNALS:
    void finished();
    // The action ended (success, failure or cancelled chooser): for tests.
    void actionDone();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void _showSnackBar(const QString &message, bool failure);
    void refreshColors();
    void layoutBox();

    AppScope m_scope;
    bool m_isRestore;
    bool m_closed = false;
    QWidget *m_box = nullptr;
    QLabel *m_icon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_description = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_action = nullptr;
    std::shared_ptr<OneShot> m_closedShot;
};

} // namespace olv
