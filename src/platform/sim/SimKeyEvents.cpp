/*
 * Delivers simulated key presses one at a time. Each press waits its turn and is refused if keys
 * are unavailable or the key cannot be pressed. Otherwise it is logged with its start time and
 * acts on the desktop once the key hold has passed.
 */
#include "SimServices.h"

#include "core/SerialTurns.h"

namespace qm::sim {

class SimKeyEvents final : public KeyEvents {
public:
    static constexpr Milliseconds keyHold{5}; // from key-down to key-up

    explicit SimKeyEvents(SimDesktop& d) : m_desktop(d) {}
    QCoro::Task<KeyDelivery> press(KeyPress key, ProcessId target) override
    {
        // Holding the turn across workFor keeps two presses from overlapping. The availability
        // checks run after the turn is granted, so they see the state at that moment.
        const auto turn = co_await m_turns.next();
        if (m_desktop.keysUnavailable) co_return KeyDelivery::unavailable;
        if (m_desktop.unpressableKeys.contains(key)) co_return KeyDelivery::unpressable;
        m_desktop.m_keyLog.push_back({key, target, m_desktop.m_clock.nowPrecise()});
        co_await m_desktop.m_clock.workFor(keyHold);
        m_desktop.pressKey(key, target);
        co_return KeyDelivery::sent;
    }
    bool canReach(ProcessId) override { return !m_desktop.keysUnavailable; }

private:
    SimDesktop& m_desktop;
    SerialTurns m_turns;
};

std::unique_ptr<KeyEvents> makeSimKeyEvents(SimDesktop& d) { return std::make_unique<SimKeyEvents>(d); }

} // namespace qm::sim
