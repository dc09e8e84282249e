#include "SimServices.h"

namespace qm::sim {

class SimSecrets final : public SecretStore {
public:
    explicit SimSecrets(SimDesktop& d) : m_desktop(d) {}
    QCoro::Task<SecretRead> find(QString service, QString account) override
    {
        co_await latency();
        if (!m_desktop.secretStoreAvailable) co_return SecretRead{SecretStatus::failure, {}};
        auto it = m_desktop.m_secrets.find({service, account});
        if (it == m_desktop.m_secrets.end()) co_return SecretRead{SecretStatus::notFound, {}};
        co_return SecretRead{SecretStatus::success, it->second};
    }
    QCoro::Task<SecretStatus> replace(QString service, QString account, QByteArray data) override
    {
        co_await latency();
        if (!m_desktop.secretStoreAvailable) co_return SecretStatus::failure;
        auto it = m_desktop.m_secrets.find({service, account});
        if (it == m_desktop.m_secrets.end()) co_return SecretStatus::notFound;
        it->second = data;
        co_return SecretStatus::success;
    }
    QCoro::Task<SecretStatus> add(QString service, QString account, QByteArray data) override
    {
        co_await latency();
        if (!m_desktop.secretStoreAvailable) co_return SecretStatus::failure;
        if (!m_desktop.m_secrets.emplace(std::pair{service, account}, data).second) co_return SecretStatus::failure;
        co_return SecretStatus::success;
    }
    QCoro::Task<SecretStatus> remove(QString service, QString account) override
    {
        co_await latency();
        if (!m_desktop.secretStoreAvailable) co_return SecretStatus::failure;
        co_return m_desktop.m_secrets.erase({service, account}) ? SecretStatus::success : SecretStatus::notFound;
    }

private:
    // Without a latency an operation completes at once, without suspending.
    QCoro::Task<void> latency()
    {
        if (m_desktop.secretStoreLatency.count() > 0) co_await m_desktop.m_clock.workFor(m_desktop.secretStoreLatency);
    }

    SimDesktop& m_desktop;
};

std::unique_ptr<SecretStore> makeSimSecrets(SimDesktop& d) { return std::make_unique<SimSecrets>(d); }

} // namespace qm::sim
