#include "SimServices.h"

#include "core/SerialTurns.h"

namespace qm::sim {

class SimKeyEvents final : public KeyEvents {
public:
    static constexpr Milliseconds keyHold{5}; // from key-down to key-up

    explicit SimKeyEvents(SimDesktop& d) : d_(d) {}
    QCoro::Task<void> press(KeyPress key, ProcessId target) override
    {
        const auto turn = co_await turns_.next();
        d_.keyLog_.push_back({key, target, d_.clock_.nowPrecise()});
        co_await d_.clock_.workFor(keyHold);
        d_.pressKey(key, target);
    }

private:
    SimDesktop& d_;
    SerialTurns turns_;
};

std::unique_ptr<KeyEvents> makeSimKeyEvents(SimDesktop& d) { return std::make_unique<SimKeyEvents>(d); }

} // namespace qm::sim
