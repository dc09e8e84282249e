#include "SimServices.h"

namespace qm::sim {

class SimDiagnostics final : public Diagnostics {
public:
    explicit SimDiagnostics(SimDesktop& d) : m_desktop(d) {}
    void line(const QString& text) override { m_desktop.m_diagnostics.push_back(text); }

private:
    SimDesktop& m_desktop;
};

std::unique_ptr<Diagnostics> makeSimDiagnostics(SimDesktop& d) { return std::make_unique<SimDiagnostics>(d); }

} // namespace qm::sim
