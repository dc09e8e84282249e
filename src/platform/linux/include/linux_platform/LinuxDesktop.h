#pragma once

#include "platform/Platform.h"

#include <memory>

namespace qm {

class AtspiAccessibility;
class AtspiPermission;
class QtClipboard;
class QtClock;
class QtTextMeasurement;
class StdoutDiagnostics;
class X11Connection;
class X11GlobalShortcut;
class X11Workspace;
class XTestKeyEvents;

// The real desktop: one instance of every service, for the life of the program. Needs a
// QApplication. The defaults and the secret store are made elsewhere and only referred to.
class LinuxDesktop {
public:
    LinuxDesktop(DefaultsStore& defaults, SecretStore& secrets);
    ~LinuxDesktop();
    LinuxDesktop(const LinuxDesktop&) = delete;
    LinuxDesktop& operator=(const LinuxDesktop&) = delete;

    Platform platform();

    AtspiAccessibility& accessibility();
    X11Workspace& workspace();
    X11Connection& x11();
    XTestKeyEvents& keys();
    X11GlobalShortcut& shortcut();
    QtClipboard& clipboard();
    QtClock& clock();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace qm
