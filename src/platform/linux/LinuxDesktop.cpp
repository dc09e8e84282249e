#include "linux_platform/LinuxDesktop.h"

#include "linux_platform/AtspiAccessibility.h"
#include "linux_platform/QtServices.h"
#include "linux_platform/X11Connection.h"
#include "linux_platform/X11Input.h"
#include "linux_platform/X11Workspace.h"

#include <QGuiApplication>
#include <QWidget>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <cstdint>

namespace qm {

struct LinuxDesktop::Impl {
    DefaultsStore& defaults;
    SecretStore& secrets;
    X11Connection x;
    X11Workspace workspace{x};
    AtspiAccessibility accessibility{[this] { return workspace.frontmostPid(); }};
    QtClock clock;
    XTestKeyEvents keys{x, clock};
    X11GlobalShortcut shortcut{x};
    QtClipboard clipboard;
    QtTextMeasurement textMeasurement;
    AtspiPermission permission;
    StdoutDiagnostics diagnostics;

    Impl(DefaultsStore& d, SecretStore& s) : defaults(d), secrets(s) {}
};

LinuxDesktop::LinuxDesktop(DefaultsStore& defaults, SecretStore& secrets)
    : d(std::make_unique<Impl>(defaults, secrets))
{
}

LinuxDesktop::~LinuxDesktop() = default;

Platform LinuxDesktop::platform()
{
    return Platform{d->accessibility, d->keys,  d->workspace,       d->clipboard,  d->clock,       d->defaults,
                    d->secrets,       d->shortcut, d->textMeasurement, d->permission, d->diagnostics};
}

AtspiAccessibility& LinuxDesktop::accessibility() { return d->accessibility; }
X11Workspace& LinuxDesktop::workspace() { return d->workspace; }
X11Connection& LinuxDesktop::x11() { return d->x; }
XTestKeyEvents& LinuxDesktop::keys() { return d->keys; }
X11GlobalShortcut& LinuxDesktop::shortcut() { return d->shortcut; }
QtClipboard& LinuxDesktop::clipboard() { return d->clipboard; }
QtClock& LinuxDesktop::clock() { return d->clock; }

void LinuxDesktop::prepareFloatingWindow(QWidget& window)
{
    makeNonActivatingToolWindow(window);
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !d->x.display()) return;
    // Sent on Qt's own connection: it orders the property after the window's creation and before
    // its mapping, so the window manager places it on every workspace from the start. On our
    // connection it could reach the server before the window exists.
    const std::uint32_t all = 0xFFFFFFFFU;
    xcb_connection_t* connection = x11->connection();
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window.winId()),
                        static_cast<xcb_atom_t>(d->x.atom("_NET_WM_DESKTOP")), XCB_ATOM_CARDINAL, 32, 1, &all);
    xcb_flush(connection);
}

} // namespace qm
