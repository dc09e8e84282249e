#include "linux_platform/SecretServiceStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEventLoop>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <memory>

namespace qm {

namespace {

const QString secretServiceName = QStringLiteral("org.freedesktop.secrets");

struct JobOutcome {
    bool finished = false;
    QKeychain::Error error = QKeychain::OtherError;
    QByteArray data;
};

// Starts the job and waits for it; a job that outlives the wait deletes itself when it ends.
JobOutcome runJob(QKeychain::Job* job, std::chrono::milliseconds timeout)
{
    auto outcome = std::make_shared<JobOutcome>();
    QEventLoop loop;
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    QObject::connect(job, &QKeychain::Job::finished, &loop, [outcome, &loop](QKeychain::Job* finished) {
        outcome->finished = true;
        outcome->error = finished->error();
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished)) outcome->data = read->binaryData();
        loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    job->start();
    if (!outcome->finished) loop.exec(QEventLoop::ExcludeUserInputEvents);
    return *outcome;
}

SecretStatus statusOf(const JobOutcome& outcome)
{
    if (!outcome.finished) return SecretStatus::failure;
    if (outcome.error == QKeychain::NoError) return SecretStatus::success;
    if (outcome.error == QKeychain::EntryNotFound) return SecretStatus::notFound;
    return SecretStatus::failure;
}

} // namespace

SecretServiceStore::SecretServiceStore(std::chrono::milliseconds timeout) : m_timeout(timeout)
{
    // QtKeychain would otherwise pick KWallet's own protocol on KDE; we speak only the Secret Service.
    qputenv("QTKEYCHAIN_BACKEND", "libsecret");
}

bool SecretServiceStore::isServiceAvailable()
{
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (!bus) return false;
    if (bus->isServiceRegistered(secretServiceName).value()) return true;
    return bus->activatableServiceNames().value().contains(secretServiceName);
}

SecretRead SecretServiceStore::find(const QString& service, const QString& account)
{
    if (!isServiceAvailable()) return {SecretStatus::failure, {}};
    auto* job = new QKeychain::ReadPasswordJob(service);
    job->setKey(account);
    const JobOutcome outcome = runJob(job, m_timeout);
    const SecretStatus status = statusOf(outcome);
    return {status, status == SecretStatus::success ? outcome.data : QByteArray()};
}

SecretStatus SecretServiceStore::write(const QString& service, const QString& account, const QByteArray& data)
{
    if (!isServiceAvailable()) return SecretStatus::failure;
    auto* job = new QKeychain::WritePasswordJob(service);
    job->setKey(account);
    job->setBinaryData(data); // kept as base64, so any bytes survive
    const SecretStatus status = statusOf(runJob(job, m_timeout));
    return status == SecretStatus::notFound ? SecretStatus::failure : status;
}

SecretStatus SecretServiceStore::replace(const QString& service, const QString& account, const QByteArray& data)
{
    // The Secret Service only knows "store"; an update is a store over an item that exists.
    const SecretRead existing = find(service, account);
    if (existing.status != SecretStatus::success) return existing.status;
    return write(service, account, data);
}

SecretStatus SecretServiceStore::add(const QString& service, const QString& account, const QByteArray& data)
{
    return write(service, account, data);
}

SecretStatus SecretServiceStore::remove(const QString& service, const QString& account)
{
    // Clearing an absent item succeeds silently, so look first to tell "not found" apart.
    const SecretRead existing = find(service, account);
    if (existing.status != SecretStatus::success) return existing.status;
    auto* job = new QKeychain::DeletePasswordJob(service);
    job->setKey(account);
    const SecretStatus status = statusOf(runJob(job, m_timeout));
    return status == SecretStatus::notFound ? SecretStatus::success : status;
}

} // namespace qm
