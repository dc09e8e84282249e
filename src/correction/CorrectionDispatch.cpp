/*
 * Routes a trigger object to the view model. A context with a captured target starts checking that
 * target with its preferred app, while a context whose capture came back empty shows a capture
 * failure for that app. A bare target or a bare application starts checking with the other side
 * absent.
 */
#include "correction/CorrectionDispatch.h"

#include "correction/CorrectionViewModel.h"

namespace qm {

void CorrectionDispatch::triggerCorrection(const TriggerCorrectionObject& object)
{
    if (const auto* context = std::get_if<TriggerCorrectionContext>(&object)) {
        // No captured target means the capture failed, and the failure is shown in place of a
        // check.
        if (!context->capturedTarget)
            m_viewModel.showCaptureFailure(context->preferredApp);
        else
            startChecking(context->capturedTarget, context->preferredApp);
    } else if (const auto* target = std::get_if<CaptureTarget>(&object)) {
        // An object that is none of the three alternatives does nothing.
        startChecking(*target, std::nullopt);
    } else if (const auto* app = std::get_if<RunningApplication>(&object)) {
        startChecking(std::nullopt, *app);
    }
}

void CorrectionDispatch::resetCorrectionUI()
{
    // Clears the view model's state, which empties the panel through its stateChanged signal.
    m_viewModel.reset();
}

void CorrectionDispatch::startChecking(std::optional<CaptureTarget> target,
                                       std::optional<RunningApplication> preferredApp)
{
    // The task runs on by itself after its first await; it never throws.
    m_viewModel.processSelection(std::move(target), std::move(preferredApp));
}

} // namespace qm
