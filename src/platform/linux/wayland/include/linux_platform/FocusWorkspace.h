#pragma once

#include "linux_platform/LinuxWorkspace.h"

#include <functional>
#include <memory>
#include <optional>

namespace qm {

class AtspiAccessibility;

// The workspace where no window manager tells us the active window (Wayland): the frontmost program
// is the one that owns the accessibility focus, our own windows left out. No program may bring
// another to the front there, so activation succeeds only for the program already in front.
class FocusWorkspace final : public LinuxWorkspace {
public:
    // The owner of Xwayland's active window, where one of its windows has the keyboard focus: X11
    // programs without accessibility (xterm) are in front then, which the accessibility focus never tells.
    using XwaylandFocus = std::function<std::optional<ProcessId>()>;
    explicit FocusWorkspace(AtspiAccessibility& accessibility, XwaylandFocus xwaylandFocus = {});
    ~FocusWorkspace() override;

    std::optional<RunningApplication> frontmostApplication() override;
    std::vector<RunningApplication> runningApplications() override;
    std::optional<RunningApplication> runningApplication(ProcessId pid) override;
    bool activate(ProcessId pid) override;
    QString ownBundleIdentifier() override;
    void activateSelf() override;
    void hideSelf() override;
    bool openURL(const QUrl& url) override;
    void observeActivations(ActivationObserver observer) override;

    std::optional<ProcessId> frontmostPid() override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace qm
