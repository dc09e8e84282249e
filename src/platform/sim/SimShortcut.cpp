#include "SimServices.h"

namespace qm::sim {

class SimShortcut final : public GlobalShortcut {
public:
    explicit SimShortcut(SimDesktop& d) : d_(d) {}
    ShortcutRegistration registerShortcut(const KeyCombination& combination, std::function<void()> onKeyDown) override
    {
        unregisterShortcut();
        if (d_.takenShortcuts.count({combination.carbonKeyCode, combination.carbonModifiers}))
            return ShortcutRegistration::taken;
        d_.shortcut_ = combination;
        d_.shortcutHandler_ = std::move(onKeyDown);
        return ShortcutRegistration::registered;
    }
    void unregisterShortcut() override
    {
        d_.shortcut_.reset();
        d_.shortcutHandler_ = nullptr;
    }

private:
    SimDesktop& d_;
};

std::unique_ptr<GlobalShortcut> makeSimShortcut(SimDesktop& d) { return std::make_unique<SimShortcut>(d); }

} // namespace qm::sim
