#pragma once

#include "capture/CaptureTarget.h"
#include "platform/Workspace.h"

#include <optional>

namespace qm {

// What the shell needs of the correction workflow: the panel built hidden around the one view
// model, a captured selection handed over, a reset, and the panel shown without activating us.
class CorrectionFront {
public:
    virtual ~CorrectionFront() = default;
    virtual void setUp() = 0;
    virtual void triggerCorrection(std::optional<RunningApplication> preferredApp,
                                   std::optional<CaptureTarget> capturedTarget) = 0;
    virtual void resetCorrection() = 0;
    virtual void showPanelWithoutActivating() = 0;
};

// The update check behind "Check for Updates...".
class UpdateChecking {
public:
    virtual ~UpdateChecking() = default;
    virtual bool canCheckForUpdates() const = 0;
    virtual void checkForUpdates() = 0;
};

} // namespace qm
