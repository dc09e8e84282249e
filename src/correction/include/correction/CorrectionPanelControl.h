#pragma once

namespace qm {

// What the view model may do to the floating panel.
class CorrectionPanelControl {
public:
    virtual ~CorrectionPanelControl() = default;
    // Hides the panel (it stays alive and is shown again by the next trigger).
    virtual void orderOut() = 0;
};

} // namespace qm
