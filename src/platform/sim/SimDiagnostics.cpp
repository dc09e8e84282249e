/*
 * Appends every diagnostic line to the desktop's list in the order it arrives, for tests to assert
 * on.
 */
#include "SimServices.h"

namespace qm::sim {

class SimDiagnostics final : public Diagnostics {
public:
    explicit SimDiagnostics(SimDesktop& d) : d_(d) {}
    void line(const QString& text) override { d_.diagnostics_.push_back(text); }

private:
    SimDesktop& d_;
};

std::unique_ptr<Diagnostics> makeSimDiagnostics(SimDesktop& d) { return std::make_unique<SimDiagnostics>(d); }

} // namespace qm::sim
