/*
 * Numbers each press, then captures through the engine; the outcome says whether a later press
 * arrived meanwhile.
 */
#include "capture/TriggerSequence.h"

namespace qm {

QCoro::Task<TriggerSequence::Outcome> TriggerSequence::capture(std::optional<RunningApplication> frontmost)
{
    const std::uint64_t press = ++m_presses;
    // Stays true only until a later press or pressWithoutCapture bumps the count; the engine asks
    // it when the capture's turn comes.
    const auto newest = [this, press] { return press == m_presses; };
    std::optional<CaptureTarget> target = co_await m_engine.captureSelectedText(std::move(frontmost), newest);
    co_return Outcome{newest(), std::move(target)};
}

} // namespace qm
