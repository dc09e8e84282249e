#pragma once

#include "capture/AccessibilityManager.h"

#include <cstdint>

namespace qm {

// The shortcut's presses in the order they came. Each captures in its turn, and only the newest
// press's capture is handed on: an older capture that ends after a newer press came is dropped, and
// a press still waiting for its turn when a newer one comes is skipped, so a burst of presses costs
// the capture under way and one more.
class TriggerSequence {
public:
    struct Outcome {
        // False when a newer press came meanwhile: this one shows nothing.
        bool newest = false;
        std::optional<CaptureTarget> target;
    };

    explicit TriggerSequence(AccessibilityManager& engine) : m_engine(engine) {}

    QCoro::Task<Outcome> capture(std::optional<RunningApplication> frontmost);
    // A press that may not capture (no accessibility permission) still is the newest: the captures
    // under way are dropped.
    void pressWithoutCapture() { ++m_presses; }

private:
    AccessibilityManager& m_engine;
    std::uint64_t m_presses = 0;
};

} // namespace qm
