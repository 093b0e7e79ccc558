#pragma once

#include "core/sync/folder_compare.h"
#include "core/sync/sync_plan.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QTreeView;

namespace olv {

class CompareController;
class CompareModel;
struct AppScope;

// The comparison of two folders as a page over the window (like the preview
// page): one list of the differences with the kind of each as an icon and a
// word, the sizes and times of both sides, a filter by kind, check boxes to
// leave rows out, and the totals per direction. "Synchronise…" shows what a
// synchronisation in the chosen direction would do (its deletes in red,
// counted) and starts it on Start.
class CompareView : public QWidget {
    Q_OBJECT

public:
    // The controller is the view's (it becomes its child).
    CompareView(CompareController *controller, QWidget *parent);

    CompareController *controller() const { return m_controller; }
    CompareModel *model() const { return m_model; }
    // The plan for the direction and options chosen now.
    SyncPlan currentPlan() const;

    // Shows the page over parent's window and starts the compare.
    static CompareView *open(QWidget *parent, const AppScope &scope, CompareSide left, CompareSide right);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QWidget *buildTopBar();
    QWidget *buildListPage();
    QWidget *buildPreviewPage();
    void showPhase();
    void refreshFilter();
    void refreshTotals();
    void showPreview();
    void refreshColors();

    CompareController *m_controller;
    CompareModel *m_model;
    QStackedWidget *m_pages = nullptr;
    QLabel *m_status = nullptr;
    QProgressBar *m_progress = nullptr;
    QToolButton *m_cancel = nullptr;
    QPushButton *m_again = nullptr;
    QCheckBox *m_contents = nullptr;
    QList<QToolButton *> m_filters;
    QTreeView *m_list = nullptr;
    QLabel *m_totals = nullptr;
    QComboBox *m_direction = nullptr;
    QCheckBox *m_deleteExtra = nullptr;
    QLabel *m_deleteCount = nullptr;
    QPushButton *m_syncButton = nullptr;
    // The preview page.
    QLabel *m_previewSummary = nullptr;
    QTreeView *m_previewList = nullptr;
    QPushButton *m_start = nullptr;
    SyncPlan m_previewPlan;
};

} // namespace olv
