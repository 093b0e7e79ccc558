/*
 * Runs one compare or one synchronisation at a time for a pair of folders and reports each step by
 * signal. A compare fills the row list and moves the phase from comparing to compared or failed; a
 * synchronisation is accepted only in the compared phase and ends with a fresh compare. Both run
 * as detached coroutines that may outlive this object, so they hold a QPointer to it and test it
 * after an await before touching members.
 */
#include "features/compare/compare_controller.h"

#include "core/async/detached_task.h"
#include "core/errors.h"
#include "core/ssh/sftp_service.h"
#include "features/compare/folder_sync.h"
#include "features/transfer/transfer_bloc.h"

namespace olv {

CompareController::CompareController(SftpService *sftp, TransferBloc *transfers, CompareSide left, CompareSide right,
                                     QObject *parent)
    : QObject(parent), m_sftp(sftp), m_transfers(transfers), m_left(std::move(left)), m_right(std::move(right))
{
    // The loop goes over pointers so that it changes the members themselves: a side without its
    // own SFTP or SSH service gets the shared one.
    for (CompareSide *s : {&m_left, &m_right}) {
        if (!s->sftp) s->sftp = sftp;
        if (!s->ssh && sftp) s->ssh = sftp->sshService();
    }
}

CompareController::~CompareController()
{
    // The running compare shares ownership of this flag, so it can still read it after the
    // controller is gone.
    if (m_cancelled) m_cancelled->store(true);
    if (m_sync) m_sync->cancel();
}

void CompareController::setPhase(Phase phase)
{
    m_phase = phase;
    Q_EMIT phaseChanged();
}

void CompareController::compare(bool contents)
{
    if (m_phase == Phase::comparing || m_phase == Phase::syncing) return;
    m_lastContents = contents;
    // The pointer and the flag are parameters, not captures: parameters are copied into the
    // coroutine frame, while captures would die with the temporary lambda at the first suspension.
    [](QPointer<CompareController> self, bool contents) -> DetachedTask {
        if (!self) co_return;
        try {
            co_await self->runCompare(contents);
        } catch (...) {
        }
    }(QPointer<CompareController>(this), contents);
}

QCoro::Task<void> CompareController::runCompare(bool contents)
{
    QPointer<CompareController> self(this);
    const int generation = ++m_generation;
    m_cancelled = std::make_shared<std::atomic_bool>(false);
    m_error.clear();
    setPhase(Phase::comparing);
    CompareOptions options;
    options.compareContents = contents;
    options.cancelled = m_cancelled;
    options.progress = [self](const QString &phase, qint64 done, qint64 total) {
        if (self) Q_EMIT self->progressed(phase, done, total);
    };
    QList<CompareRow> rows;
    QString error;
    try {
        rows = co_await compareFolders(m_left, m_right, options);
    } catch (const std::exception &e) {
        error = errorText(e);
    }
    // The self test must come first, because m_generation is a member. A run numbered 1 that ends
    // after run 2 has started drops its result here.
    if (!self || generation != m_generation) co_return;
    if (!error.isEmpty()) {
        m_error = options.cancelled->load() ? tr("Cancelled") : error;
        setPhase(Phase::failed);
        co_return;
    }
    m_rows = std::move(rows);
    setPhase(Phase::compared);
}

void CompareController::synchronise(SyncPlan plan)
{
    if (m_phase != Phase::compared || !canSynchronise()) return;
    [](QPointer<CompareController> self, SyncPlan plan) -> DetachedTask {
        if (!self) co_return;
        try {
            co_await self->runSync(std::move(plan));
        } catch (...) {
        }
    }(QPointer<CompareController>(this), std::move(plan));
}

QCoro::Task<void> CompareController::runSync(SyncPlan plan)
{
    QPointer<CompareController> self(this);
    m_error.clear();
    m_syncReport.clear();
    // The controller owns the sync as its child, so destroying the controller in the middle of a
    // run destroys it too.
    auto *sync = new FolderSync(m_sftp, m_transfers, this);
    m_sync = sync;
    connect(sync, &FolderSync::progressed, this, &CompareController::syncProgressed);
    setPhase(Phase::syncing);
    FolderSync::Outcome outcome;
    QString error;
    try {
        outcome = co_await sync->run(m_left, m_right, std::move(plan));
    } catch (const std::exception &e) {
        error = errorText(e);
    }
    if (!self) co_return;
    sync->deleteLater();
    QStringList parts;
    parts << tr("%1 copied").arg(outcome.copied);
    if (outcome.deleted > 0) parts << tr("%1 deleted").arg(outcome.deleted);
    if (outcome.failed > 0) parts << tr("%1 failed").arg(outcome.failed);
    if (outcome.cancelled) parts << tr("cancelled");
    m_syncReport = parts.join(QStringLiteral(", "));
    // An exception replaces the counts altogether; otherwise just the first error goes below them,
    // as in "12 copied, 1 failed" and then its text.
    if (!error.isEmpty()) m_syncReport = error;
    else if (!outcome.errors.isEmpty()) m_syncReport += QStringLiteral("\n") + outcome.errors.first();
    // What the folders hold now.
    m_phase = Phase::compared;
    const QString report = m_syncReport;
    co_await runCompare(m_lastContents);
    if (self) m_syncReport = report;
    if (self) Q_EMIT phaseChanged();
}

void CompareController::cancel()
{
    if (m_phase == Phase::comparing && m_cancelled) m_cancelled->store(true);
    if (m_phase == Phase::syncing && m_sync) m_sync->cancel();
}

} // namespace olv
