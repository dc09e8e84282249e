#include "SimServices.h"

namespace qm::sim {

class SimDefaults final : public DefaultsStore {
public:
    explicit SimDefaults(SimDesktop& d) : d_(d) {}
    std::optional<QJsonValue> object(const QString& key) const override
    {
        auto it = d_.defaults_.constFind(key);
        if (it == d_.defaults_.constEnd()) return std::nullopt;
        return *it;
    }
    void setObject(const QString& key, const QJsonValue& value) override
    {
        d_.defaults_.insert(key, value);
        ++d_.defaultsWrites_;
    }
    void removeObject(const QString& key) override
    {
        d_.defaults_.remove(key);
        ++d_.defaultsWrites_;
    }

private:
    SimDesktop& d_;
};

std::unique_ptr<DefaultsStore> makeSimDefaults(SimDesktop& d) { return std::make_unique<SimDefaults>(d); }

} // namespace qm::sim
