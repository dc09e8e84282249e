/*
 * Keeps secrets in the desktop's map, keyed by the (service, account) pair, and applies an
 * optional virtual latency first. Availability is checked after the latency, so a test can flip it
 * while a call is pending. An unavailable store answers failure for every operation.
 */
#include "SimServices.h"

namespace qm::sim {

class SimSecrets final : public SecretStore {
public:
    explicit SimSecrets(SimDesktop& d) : d_(d) {}
    QCoro::Task<SecretRead> find(QString service, QString account) override
    {
        co_await latency();
        if (!d_.secretStoreAvailable) co_return SecretRead{SecretStatus::failure, {}};
        auto it = d_.secrets_.find({service, account});
        if (it == d_.secrets_.end()) co_return SecretRead{SecretStatus::notFound, {}};
        co_return SecretRead{SecretStatus::success, it->second};
    }
    // Only updates an existing entry. A missing one gives notFound and is not created.
    QCoro::Task<SecretStatus> replace(QString service, QString account, QByteArray data) override
    {
        co_await latency();
        if (!d_.secretStoreAvailable) co_return SecretStatus::failure;
        auto it = d_.secrets_.find({service, account});
        if (it == d_.secrets_.end()) co_return SecretStatus::notFound;
        it->second = data;
        co_return SecretStatus::success;
    }
    // A key that already exists gives failure rather than notFound, and the stored data stays
    // unchanged.
    QCoro::Task<SecretStatus> add(QString service, QString account, QByteArray data) override
    {
        co_await latency();
        if (!d_.secretStoreAvailable) co_return SecretStatus::failure;
        if (!d_.secrets_.emplace(std::pair{service, account}, data).second) co_return SecretStatus::failure;
        co_return SecretStatus::success;
    }
    QCoro::Task<SecretStatus> remove(QString service, QString account) override
    {
        co_await latency();
        if (!d_.secretStoreAvailable) co_return SecretStatus::failure;
        // erase returns how many entries it removed, so a missing key gives notFound.
        co_return d_.secrets_.erase({service, account}) ? SecretStatus::success : SecretStatus::notFound;
    }

private:
    // Without a latency an operation completes at once, without suspending.
    QCoro::Task<void> latency()
    {
        if (d_.secretStoreLatency.count() > 0) co_await d_.clock_.workFor(d_.secretStoreLatency);
    }

    SimDesktop& d_;
};

std::unique_ptr<SecretStore> makeSimSecrets(SimDesktop& d) { return std::make_unique<SimSecrets>(d); }

} // namespace qm::sim
