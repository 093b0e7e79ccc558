#include "plugins/credential_store_plugin.h"

#include "platform/platform_error.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <qt6keychain/keychain.h>

#include <coroutine>
#include <memory>

namespace olv::host {

namespace {

struct JobDeleter {
    void operator()(QKeychain::Job *job) const { job->deleteLater(); }
};
template <typename J>
using JobPtr = std::unique_ptr<J, JobDeleter>;

// Starts a job and resumes the awaiting coroutine once it has finished. The
// resumption is posted to the event loop, so the coroutine never runs (and
// never deletes the job) inside the job's own signal emission, and the
// single-shot connection cannot resume it twice.
class JobFinished {
public:
    explicit JobFinished(QKeychain::Job *job) : m_job(job) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        QObject::connect(
            m_job, &QKeychain::Job::finished, m_job,
            [waiter](QKeychain::Job *) {
                QMetaObject::invokeMethod(QCoreApplication::instance(), [waiter] { waiter.resume(); },
                                          Qt::QueuedConnection);
            },
            Qt::SingleShotConnection);
        m_job->start();
    }
    void await_resume() const noexcept {}

private:
    QKeychain::Job *m_job;
};

template <typename J>
JobPtr<J> makeJob(const QString &service, const QString &key)
{
    JobPtr<J> job(new J(service));
    job->setAutoDelete(false);
    // Never fall back to an unencrypted file when no keyring is there.
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

[[noreturn]] void fail(const QKeychain::Job &job, const char *what)
{
    throw platform::PlatformError(QStringLiteral("Credential store: could not %1 a secret: %2")
                                      .arg(QLatin1String(what), job.errorString()));
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(QString service) : m_service(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::readSecret(const QString &key)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_service, key);
    co_await JobFinished(job.get());
    switch (job->error()) {
    case QKeychain::NoError:
        co_return std::optional<QString>(job->textData());
    case QKeychain::EntryNotFound:
        co_return std::nullopt;
    default:
        fail(*job, "read");
    }
}

QCoro::Task<void> KeychainCredentialStore::writeSecret(const QString &key, const QString &secret)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(m_service, key);
    job->setTextData(secret);
    co_await JobFinished(job.get());
    if (job->error() != QKeychain::NoError) fail(*job, "store");
}

QCoro::Task<void> KeychainCredentialStore::deleteSecret(const QString &key)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(m_service, key);
    co_await JobFinished(job.get());
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) fail(*job, "delete");
}

} // namespace olv::host
