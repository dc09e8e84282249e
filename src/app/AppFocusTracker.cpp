#include "app/AppFocusTracker.h"

namespace qm {

void AppFocusTracker::start()
{
    if (m_started) return;
    m_started = true;
    // Lives as long as the program; the observer is never removed.
    m_workspace.observeActivations([this](const RunningApplication& app) {
        // Compared as optional strings: a program without an identifier is another program.
        const std::optional<QString> ours = m_workspace.ownBundleIdentifier();
        if (app.bundleIdentifier != ours) m_lastNonQuillmatePID = app.pid;
    });
}

} // namespace qm
