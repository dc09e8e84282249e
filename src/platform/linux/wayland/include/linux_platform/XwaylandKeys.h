#pragma once

#include "platform/KeyEvents.h"

#include <functional>
#include <optional>

namespace qm {

// On a Wayland desktop without a key protocol of ours, XTest still reaches programs of Xwayland, and
// only them: a press goes out only while the target owns the active X window, else it is not sent.
class XwaylandKeys final : public KeyEvents {
public:
    using ActiveXClient = std::function<std::optional<ProcessId>()>;
    XwaylandKeys(KeyEvents& xtest, ActiveXClient active) : m_xtest(xtest), m_active(std::move(active)) {}

    QCoro::Task<KeyDelivery> press(KeyPress key, ProcessId target) override
    {
        if (!canReach(target)) co_return KeyDelivery::unavailable;
        co_return co_await m_xtest.press(key, target);
    }
    bool canReach(ProcessId target) override { return m_active() == target && m_xtest.canReach(target); }

private:
    KeyEvents& m_xtest;
    ActiveXClient m_active;
};

} // namespace qm
