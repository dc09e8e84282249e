#pragma once

namespace qm {

class CorrectionViewModel;

// What the shell needs of the floating panel: built hidden around the one view model at launch,
// and shown without activating us after each trigger.
class PanelPresenter {
public:
    virtual ~PanelPresenter() = default;
    virtual void setUp(CorrectionViewModel& viewModel) = 0;
    virtual void showWithoutActivating() = 0;
};

} // namespace qm
