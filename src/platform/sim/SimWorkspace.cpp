#include "SimServices.h"

namespace qm::sim {

class SimWorkspace final : public Workspace {
public:
    explicit SimWorkspace(SimDesktop& d) : m_desktop(d) {}

    std::optional<RunningApplication> frontmostApplication() override
    {
        if (!m_desktop.m_frontmost) return std::nullopt;
        return m_desktop.snapshot(m_desktop.app(*m_desktop.m_frontmost));
    }
    std::vector<RunningApplication> runningApplications() override
    {
        std::vector<RunningApplication> list;
        for (ProcessId pid : m_desktop.m_appOrder)
            if (m_desktop.m_apps.at(pid).running) list.push_back(m_desktop.snapshot(m_desktop.m_apps.at(pid)));
        return list;
    }
    std::optional<RunningApplication> runningApplication(ProcessId pid) override
    {
        auto it = m_desktop.m_apps.find(pid);
        if (it == m_desktop.m_apps.end() || !it->second.running) return std::nullopt;
        return m_desktop.snapshot(it->second);
    }
    bool activate(ProcessId pid) override
    {
        auto it = m_desktop.m_apps.find(pid);
        if (it == m_desktop.m_apps.end() || !it->second.running || !it->second.acceptsActivation) return false;
        if (!it->second.becomesActive) return true;
        if (it->second.activationDelay.count() <= 0) {
            m_desktop.setFrontmost(pid);
        } else {
            m_desktop.m_clock.schedule(it->second.activationDelay, [this, pid] {
                if (m_desktop.m_apps.at(pid).running) m_desktop.setFrontmost(pid);
            });
        }
        return true;
    }
    QString ownBundleIdentifier() override { return m_desktop.ownBundleIdentifier; }
    void activateSelf() override { ++m_desktop.m_activateSelfCount; }
    void hideSelf() override { ++m_desktop.m_hideSelfCount; }
    bool openURL(const QUrl& url) override
    {
        m_desktop.m_openedURLs.push_back(url);
        return url.isValid();
    }
    void observeActivations(ActivationObserver observer) override { m_desktop.m_observers.push_back(std::move(observer)); }

private:
    SimDesktop& m_desktop;
};

std::unique_ptr<Workspace> makeSimWorkspace(SimDesktop& d) { return std::make_unique<SimWorkspace>(d); }

} // namespace qm::sim
