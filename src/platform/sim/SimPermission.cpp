#include "SimServices.h"

namespace qm::sim {

class SimPermission final : public AccessibilityPermission {
public:
    explicit SimPermission(SimDesktop& d) : m_desktop(d) {}
    bool isTrusted() override { return m_desktop.accessibilityTrusted; }
    void request() override { ++m_desktop.permissionRequests; }
    bool openSettings() override
    {
        ++m_desktop.settingsOpened;
        return true;
    }

private:
    SimDesktop& m_desktop;
};

std::unique_ptr<AccessibilityPermission> makeSimPermission(SimDesktop& d) { return std::make_unique<SimPermission>(d); }

} // namespace qm::sim
