#pragma once

#include "core/AppIdentity.h"
#include "linux_platform/LinuxWorkspace.h"

#include <QHash>

#include <memory>

namespace qm {

class X11Connection;

// Our reverse-DNS identifier: built in, so it is never absent.
inline const QString ownApplicationId = QString::fromLatin1(AppIdentity::bundleIdentifier);

// The workspace from the window manager's EWMH properties: the active window's process is the
// frontmost application; identity comes from the window and the desktop files.
class X11Workspace final : public LinuxWorkspace {
public:
    explicit X11Workspace(X11Connection& x);
    ~X11Workspace() override;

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
