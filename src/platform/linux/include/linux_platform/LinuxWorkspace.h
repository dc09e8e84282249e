#pragma once

#include "platform/Workspace.h"

namespace qm {

// The workspace of a Linux session, which can name the frontmost program's process without
// describing it (the accessibility layer asks for it on every focus query).
class LinuxWorkspace : public Workspace {
public:
    virtual std::optional<ProcessId> frontmostPid() = 0;
};

} // namespace qm
