#include "core/SerialTurns.h"

namespace qm {

SerialTurns::Turn::~Turn()
{
    if (!state_) return; // moved from
    if (state_->waiting.empty()) {
        state_->held = false;
        return;
    }
    // The turn passes straight to the next in line, so nobody can slip in between.
    const std::coroutine_handle<> next = state_->waiting.front();
    state_->waiting.pop_front();
    next.resume();
}

} // namespace qm
