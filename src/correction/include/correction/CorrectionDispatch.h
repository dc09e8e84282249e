#pragma once

#include "capture/CaptureTarget.h"
#include "platform/Workspace.h"

#include <optional>
#include <variant>

namespace qm {

class CorrectionViewModel;

// What the shortcut hands to the correction: the program in front at the press, and the selection
// captured before the panel was shown (absent when capture failed).
struct TriggerCorrectionContext {
    std::optional<RunningApplication> preferredApp;
    std::optional<CaptureTarget> capturedTarget;
};

// The objects a "TriggerCorrection" may carry; anything else (monostate) is ignored.
using TriggerCorrectionObject = std::variant<std::monostate, TriggerCorrectionContext, CaptureTarget, RunningApplication>;

// Where "TriggerCorrection" and "ResetCorrectionUI" arrive; turns them into calls on the view model.
// Runs started here go on by themselves: the call returns at their first await.
class CorrectionDispatch {
public:
    explicit CorrectionDispatch(CorrectionViewModel& viewModel) : m_viewModel(viewModel) {}

    void triggerCorrection(const TriggerCorrectionObject& object);
    void resetCorrectionUI();

private:
    void startChecking(std::optional<CaptureTarget> target, std::optional<RunningApplication> preferredApp);

    CorrectionViewModel& m_viewModel;
};

} // namespace qm
