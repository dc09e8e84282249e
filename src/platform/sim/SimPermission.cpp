/*
 * Reports the desktop's trust flag and counts permission requests and settings openings. Opening
 * settings always reports success and never changes the trust flag.
 */
#include "SimServices.h"

namespace qm::sim {

class SimPermission final : public AccessibilityPermission {
public:
    explicit SimPermission(SimDesktop& d) : d_(d) {}
    bool isTrusted() override { return d_.accessibilityTrusted; }
    void request() override { ++d_.permissionRequests; }
    bool openSettings() override
    {
        ++d_.settingsOpened;
        return true;
    }

private:
    SimDesktop& d_;
};

std::unique_ptr<AccessibilityPermission> makeSimPermission(SimDesktop& d) { return std::make_unique<SimPermission>(d); }

} // namespace qm::sim
