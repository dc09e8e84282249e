/*
 * Answers workspace queries from the desktop's program records. Only running programs are listed,
 * in the order they were added, each as a snapshot whose active flag is computed from the
 * frontmost program. Activation follows each program's acceptsActivation, becomesActive and
 * activationDelay settings. The calls concerning the program itself only count or record for
 * tests.
 */
#include "SimServices.h"

namespace qm::sim {

class SimWorkspace final : public Workspace {
public:
    explicit SimWorkspace(SimDesktop& d) : d_(d) {}

    std::optional<RunningApplication> frontmostApplication() override
    {
        if (!d_.frontmost_) return std::nullopt;
        return d_.snapshot(d_.app(*d_.frontmost_));
    }
    std::vector<RunningApplication> runningApplications() override
    {
        std::vector<RunningApplication> list;
        for (ProcessId pid : d_.appOrder_)
            if (d_.apps_.at(pid).running) list.push_back(d_.snapshot(d_.apps_.at(pid)));
        return list;
    }
    std::optional<RunningApplication> runningApplication(ProcessId pid) override
    {
        auto it = d_.apps_.find(pid);
        if (it == d_.apps_.end() || !it->second.running) return std::nullopt;
        return d_.snapshot(it->second);
    }
    // Returns true for an accepted activation even when the program does not come forward. A
    // delayed activation checks again that the program is running when it comes due. Observers
    // hear about an activation only when it actually lands.
    bool activate(ProcessId pid) override
    {
        auto it = d_.apps_.find(pid);
        if (it == d_.apps_.end() || !it->second.running || !it->second.acceptsActivation) return false;
        if (!it->second.becomesActive) return true;
        if (it->second.activationDelay.count() <= 0) {
            d_.setFrontmost(pid);
        } else {
            d_.clock_.schedule(it->second.activationDelay, [this, pid] {
                if (d_.apps_.at(pid).running) d_.setFrontmost(pid);
            });
        }
        return true;
    }
    QString ownBundleIdentifier() override { return d_.ownBundleIdentifier; }
    void activateSelf() override { ++d_.activateSelfCount_; }
    void hideSelf() override { ++d_.hideSelfCount_; }
    // Every URL is recorded, even an invalid one. The result only tells whether it was valid.
    bool openURL(const QUrl& url) override
    {
        d_.openedURLs_.push_back(url);
        return url.isValid();
    }
    // Observers accumulate. The interface offers no way to remove one.
    void observeActivations(ActivationObserver observer) override { d_.observers_.push_back(std::move(observer)); }

private:
    SimDesktop& d_;
};

std::unique_ptr<Workspace> makeSimWorkspace(SimDesktop& d) { return std::make_unique<SimWorkspace>(d); }

} // namespace qm::sim
