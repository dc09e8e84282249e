#include "core/SerialTurns.h"

namespace qm {

SerialTurns::Turn::~Turn()
{
    if (!m_state) return; // moved from
    if (m_state->waiting.empty()) {
        m_state->held = false;
        return;
    }
    // The turn passes straight to the next in line, so nobody can slip in between.
    const std::coroutine_handle<> next = m_state->waiting.front();
    m_state->waiting.pop_front();
    next.resume();
}

} // namespace qm
