#pragma once

#include "platform/Workspace.h"

#include <optional>

namespace qm {

// Remembers the last program other than ourselves that became active: where a trigger from our own
// window (the settings window, the tray popup) should read the selection.
class AppFocusTracker {
public:
    explicit AppFocusTracker(Workspace& workspace) : m_workspace(workspace) {}

    // Installs the one activation observer; later calls do nothing.
    void start();
    bool isStarted() const { return m_started; }
    std::optional<ProcessId> lastNonQuillmatePID() const { return m_lastNonQuillmatePID; }

private:
    Workspace& m_workspace;
    bool m_started = false;
    std::optional<ProcessId> m_lastNonQuillmatePID;
};

} // namespace qm
