#pragma once

namespace qm {

class CaptureHotkeyRecorder;
class CorrectionViewModel;

// What the shell needs of the floating panel: built hidden around the one view model at launch (its
// hint follows the shortcut's registration), and shown without activating us after each trigger.
class PanelPresenter {
public:
    virtual ~PanelPresenter() = default;
    virtual void setUp(CorrectionViewModel& viewModel, const CaptureHotkeyRecorder& hotkey) = 0;
    virtual void showWithoutActivating() = 0;
};

} // namespace qm
