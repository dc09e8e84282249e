/*
 * Keeps at most one global shortcut on the desktop. A new registration drops the old one first, so
 * a combination that is taken leaves nothing registered.
 */
#include "SimServices.h"

namespace qm::sim {

class SimShortcut final : public GlobalShortcut {
public:
    explicit SimShortcut(SimDesktop& d) : m_desktop(d) {}
    ShortcutRegistration registerShortcut(const KeyCombination& combination, std::function<void()> onKeyDown) override
    {
        unregisterShortcut();
        // The taken set is keyed by the (key code, modifiers) pair.
        if (m_desktop.takenShortcuts.count({combination.carbonKeyCode, combination.carbonModifiers}))
            return ShortcutRegistration::taken;
        m_desktop.m_shortcut = combination;
        m_desktop.m_shortcutHandler = std::move(onKeyDown);
        return ShortcutRegistration::registered;
    }
    void observeSettled(std::function<void(ShortcutRegistration)> observer) override
    {
        // Only one settle observer is kept. A later one replaces the earlier.
        m_desktop.m_shortcutSettled = std::move(observer);
    }
    void unregisterShortcut() override
    {
        m_desktop.m_shortcut.reset();
        m_desktop.m_shortcutHandler = nullptr;
    }

private:
    SimDesktop& m_desktop;
};

std::unique_ptr<GlobalShortcut> makeSimShortcut(SimDesktop& d) { return std::make_unique<SimShortcut>(d); }

} // namespace qm::sim
