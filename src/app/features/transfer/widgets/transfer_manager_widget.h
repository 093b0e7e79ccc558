#pragma once

#include "app_scope.h"
#include "core/models/transfer_task.h"
#include "features/transfer/widgets/conflict_dialog.h"

#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

class QAction;
class QLabel;
class QListView;
class QStackedWidget;
class QToolButton;
class QVariantAnimation;

namespace olv {

struct TransferState;
class TransferListModel;

// The collapsible panel along the bottom of the page: a header with the task
// counts and the "Bg Permission" and "Clear done" buttons, and the list of
// every transfer task with its progress, status, retry and cancel. It
// redraws from the transfer controller's states and changes nothing itself:
// every action is an event to the controller.
class TransferManagerWidget : public QWidget {
    Q_OBJECT
public:
    // The expanded height at first; the user may drag it (the page keeps
    // it in the settings file), down to kMinExpandedHeight.
    static constexpr int kExpandedHeight = 220;
    static constexpr int kMinExpandedHeight = 120;
    static constexpr int kCollapsedHeight = 39;

    TransferManagerWidget(const AppScope &scope, QWidget *parent = nullptr);
    ~TransferManagerWidget() override;

    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    int expandedHeight() const { return m_expandedHeight; }
    void setExpandedHeight(int height);
    // The question shown now, if any.
    ConflictDialog *conflictDialog() const { return m_conflictDialog; }
    TransferListModel *model() const { return m_model; }
    QListView *listView() const { return m_list; }

    // Where the retry or cancel button of a row is, in the list's viewport
    // (empty when the row has none): for tests and the accessibility layer.
    QRect retryButtonRect(int row) const;
    QRect cancelButtonRect(int row) const;

    // Applies one published state at once. The subscription goes through
    // scheduleState: at most one state per frame reaches the list, the
    // newest; progress of many tasks within one frame is drawn together.
    void applyState(const TransferState &state);
    void scheduleState(const TransferState &state);
    static constexpr int kFrameMs = 16;

Q_SIGNALS:
    void expandedChanged(bool expanded);
    // A question about an existing file opened (for tests and pictures).
    void conflictShown(ConflictDialog *dialog);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void buildHeader();
    void refreshHeader();
    void refreshColors();
    void toggle() { setExpanded(!m_expanded); }
    void sendRetry(const QString &taskId);
    void sendCancel(const QString &taskId);
    void sendResume(const QString &taskId);
    // Opens the oldest waiting question, and closes one withdrawn meanwhile.
    void showConflicts();

    AppScope m_scope;
    bool m_expanded = true;
    int m_expandedHeight = kExpandedHeight;
    double m_totalSpeed = 0;
    ConflictPolicy m_policy = ConflictPolicy::ask;
    QAction *m_keepTimesAction = nullptr;
    QList<TransferConflict> m_conflicts;
    QPointer<ConflictDialog> m_conflictDialog;
    QTimer *m_frame = nullptr;
    std::unique_ptr<TransferState> m_pending;
    TransferListModel *m_model = nullptr;

    QWidget *m_header = nullptr;
    QWidget *m_arrow = nullptr;
    QLabel *m_transferIcon = nullptr;
    QLabel *m_title = nullptr;
    QWidget *m_runningChip = nullptr;
    QWidget *m_waitingChip = nullptr;
    QToolButton *m_permission = nullptr;
    QToolButton *m_clearDone = nullptr;
    QLabel *m_totalSpeedLabel = nullptr;
    QToolButton *m_policyButton = nullptr;
    QStackedWidget *m_body = nullptr;
    QLabel *m_empty = nullptr;
    QListView *m_list = nullptr;
    QVariantAnimation *m_heightAnimation = nullptr;
    QVariantAnimation *m_arrowAnimation = nullptr;
    class RowDelegate;
    RowDelegate *m_delegate = nullptr;
};

} // namespace olv
