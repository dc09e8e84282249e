/*
 * Backs the defaults service with the desktop's in-memory hash. Reads look keys up directly. Every
 * assignment or removal bumps the desktop's write counter, even when it stores an unchanged value
 * or removes a key that is absent.
 */
#include "SimServices.h"

namespace qm::sim {

class SimDefaults final : public DefaultsStore {
public:
    explicit SimDefaults(SimDesktop& d) : m_desktop(d) {}
    std::optional<QJsonValue> object(const QString& key) const override
    {
        auto it = m_desktop.m_defaults.constFind(key);
        if (it == m_desktop.m_defaults.constEnd()) return std::nullopt;
        return *it;
    }
    void setObject(const QString& key, const QJsonValue& value) override
    {
        ++m_desktop.m_defaultsWrites;
        m_desktop.m_defaults.insert(key, value);
    }
    void removeObject(const QString& key) override
    {
        ++m_desktop.m_defaultsWrites;
        m_desktop.m_defaults.remove(key);
    }

private:
    SimDesktop& m_desktop;
};

std::unique_ptr<DefaultsStore> makeSimDefaults(SimDesktop& d) { return std::make_unique<SimDefaults>(d); }

} // namespace qm::sim
