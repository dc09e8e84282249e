/*
 * Stores, reads and deletes byte secrets in the desktop keyring through QtKeychain jobs, each
 * wrapped in a coroutine that returns a SecretStatus. Every operation first checks that the
 * keyring's D-Bus service is registered or can be started. It then hands a job to runJob, which
 * awaits the job's finished signal within the store's time-out, and statusOf folds the outcome
 * into success, notFound or failure. replace and remove read the item first, so each costs two
 * keyring round trips.
 */
#include "linux_platform/SecretServiceStore.h"

#include "linux_platform/LinuxRules.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QCoroSignal>
#include <QPointer>

#include <qt6keychain/keychain.h>

#include <memory>

namespace qm {

namespace {

// The defaults, not finished and OtherError, stand for a job that timed out or vanished.
struct JobOutcome {
    bool finished = false;
    QKeychain::Error error = QKeychain::OtherError;
    QByteArray data;
};

// Starts the job and suspends until it ends or the time-out passes; a job that outlives the wait
// deletes itself when it ends.
QCoro::Task<JobOutcome> runJob(QKeychain::Job* job, std::chrono::milliseconds timeout)
{
    job->setAutoDelete(true);
    // Refuses the library's insecure fallback storage, so with no keyring the job fails rather
    // than keeping the secret elsewhere.
    job->setInsecureFallback(false);
    QPointer<QKeychain::Job> guard(job);
    // Subscribing before start means a job that finishes at once still wakes the wait; ended comes
    // back empty when the time-out passes.
    auto finished = qCoro(job, &QKeychain::Job::finished, timeout);
    job->start();
    const std::optional<QKeychain::Job*> ended = co_await std::move(finished);
    JobOutcome outcome;
    // A time-out, or a job already deleted, leaves the outcome unfinished, which statusOf maps to
    // failure.
    if (!ended || !guard) co_return outcome;
    outcome.finished = true;
    outcome.error = (*ended)->error();
    if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(*ended)) outcome.data = read->binaryData();
    co_return outcome;
}

SecretStatus statusOf(const JobOutcome& outcome)
{
    if (!outcome.finished) return SecretStatus::failure;
    if (outcome.error == QKeychain::NoError) return SecretStatus::success;
    if (outcome.error == QKeychain::EntryNotFound) return SecretStatus::notFound;
    return SecretStatus::failure;
}

} // namespace

SecretServiceStore::SecretServiceStore(std::chrono::milliseconds timeout) : m_timeout(timeout) {}

bool SecretServiceStore::isServiceAvailable()
{
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (!bus) return false;
    const auto present = [bus](const QString& name) {
        return bus->isServiceRegistered(name).value() || bus->activatableServiceNames().value().contains(name);
    };
    // Ask after the store the library will use, not one it passes over.
    const QString kwallet5 = linux_rules::keyringServiceName(linux_rules::KeyringBackend::kwallet5);
    // Whether kwallet5 is present feeds the choice of backend; the answer is whether that chosen
    // backend's service is on the session bus or can be started.
    const auto backend = linux_rules::keyringBackend(linux_rules::SessionEnvironment::current(), present(kwallet5));
    return present(linux_rules::keyringServiceName(backend));
}

QCoro::Task<SecretRead> SecretServiceStore::find(QString service, QString account)
{
    if (!isServiceAvailable()) co_return SecretRead{SecretStatus::failure, {}};
    auto* job = new QKeychain::ReadPasswordJob(service);
    job->setKey(account);
    const JobOutcome outcome = co_await runJob(job, m_timeout);
    const SecretStatus status = statusOf(outcome);
    // Bytes are passed on only with success; notFound and failure carry an empty array.
    co_return SecretRead{status, status == SecretStatus::success ? outcome.data : QByteArray()};
}

QCoro::Task<SecretStatus> SecretServiceStore::write(QString service, QString account, QByteArray data)
{
    if (!isServiceAvailable()) co_return SecretStatus::failure;
    auto* job = new QKeychain::WritePasswordJob(service);
    job->setKey(account);
    job->setBinaryData(data); // kept as base64, so any bytes survive
    const SecretStatus status = statusOf(co_await runJob(job, m_timeout));
    // A write has no item to miss, so a notFound from it is reported as failure.
    co_return status == SecretStatus::notFound ? SecretStatus::failure : status;
}

QCoro::Task<SecretStatus> SecretServiceStore::replace(QString service, QString account, QByteArray data)
{
    // The Secret Service only knows "store"; an update is a store over an item that exists.
    const SecretRead existing = co_await find(service, account);
    // notFound or failure from the read is returned as it is, so replacing an absent item never
    // creates it.
    if (existing.status != SecretStatus::success) co_return existing.status;
    co_return co_await write(service, account, data);
}

QCoro::Task<SecretStatus> SecretServiceStore::add(QString service, QString account, QByteArray data)
{
    return write(std::move(service), std::move(account), std::move(data));
}

QCoro::Task<SecretStatus> SecretServiceStore::remove(QString service, QString account)
{
    // Clearing an absent item succeeds silently, so look first to tell "not found" apart.
    const SecretRead existing = co_await find(service, account);
    if (existing.status != SecretStatus::success) co_return existing.status;
    auto* job = new QKeychain::DeletePasswordJob(service);
    job->setKey(account);
    const SecretStatus status = statusOf(co_await runJob(job, m_timeout));
    // find has just seen the item; if it is gone by the time the delete runs, the goal is met, so
    // notFound counts as success.
    co_return status == SecretStatus::notFound ? SecretStatus::success : status;
}

} // namespace qm
