#pragma once

#include "platform/KeyEvents.h"

#include <functional>
#include <optional>

namespace qm {

// On a Wayland desktop XTest reaches programs of Xwayland, and only them: a press goes through XTest
// while the target owns the active X window, else through the compositor's own way (`native`, a
// portal) when there is one, else it is not sent.
class XwaylandKeys final : public KeyEvents {
public:
    using ActiveXClient = std::function<std::optional<ProcessId>()>;
    XwaylandKeys(KeyEvents& xtest, KeyEvents* native, ActiveXClient active)
        : m_xtest(xtest), m_native(native), m_active(std::move(active))
    {
    }

    QCoro::Task<KeyDelivery> press(KeyPress key, ProcessId target) override
    {
        if (KeyEvents* keys = route(target)) co_return co_await keys->press(key, target);
        co_return KeyDelivery::unavailable;
    }
    bool canReach(ProcessId target) override { return route(target) != nullptr; }

private:
    KeyEvents* route(ProcessId target)
    {
        if (m_active() == target && m_xtest.canReach(target)) return &m_xtest;
        if (m_native && m_native->canReach(target)) return m_native;
        return nullptr;
    }

    KeyEvents& m_xtest;
    KeyEvents* m_native;
    ActiveXClient m_active;
};

} // namespace qm
