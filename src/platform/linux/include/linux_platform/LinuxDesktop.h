#pragma once

#include "linux_platform/SessionRules.h"
#include "platform/Platform.h"

#include <memory>

namespace qm {

class AtspiAccessibility;
class AtspiPermission;
class LinuxWorkspace;
class QtClipboard;
class QtClock;
class QtTextMeasurement;
class StdoutDiagnostics;
class X11Connection;
class XTestKeyEvents;

// The real desktop: one instance of every service, for the life of the program. Needs a
// QApplication. The defaults and the secret store are made elsewhere and only referred to.
// The session is detected here, once, and the services that fit it are chosen here alone.
class LinuxDesktop {
public:
    LinuxDesktop(DefaultsStore& defaults, SecretStore& secrets);
    ~LinuxDesktop();
    LinuxDesktop(const LinuxDesktop&) = delete;
    LinuxDesktop& operator=(const LinuxDesktop&) = delete;

    Platform platform();
    // The paths chosen for this session.
    const session_rules::SessionPaths& paths() const;

    AtspiAccessibility& accessibility();
    LinuxWorkspace& workspace();
    X11Connection& x11();
    XTestKeyEvents& keys();
    GlobalShortcut& shortcut();
    QtClipboard& clipboard();
    QtClock& clock();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// What the session looks like from here: which display servers accept us.
session_rules::SessionFacts sessionFacts(X11Connection& x);

} // namespace qm
