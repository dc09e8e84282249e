#include "linux_platform/LinuxDesktop.h"

#include "linux_platform/AtspiAccessibility.h"
#include "linux_platform/DataControlClipboard.h"
#include "linux_platform/PortalKeys.h"
#include "linux_platform/QtScreens.h"
#include "linux_platform/QtServices.h"
#include "linux_platform/VirtualKeyboardKeys.h"
#include "linux_platform/WaylandConnection.h"
#include "linux_platform/X11Connection.h"
#include "linux_platform/X11Input.h"
#include "linux_platform/X11Workspace.h"
#include "linux_platform/XwaylandKeys.h"

#include <QStringList>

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
    QtClipboard clipboard{[this] { return x.serverTime(); }, [this] { return x.selectionOwnerPid("PRIMARY"); }};
    QtTextMeasurement textMeasurement;
    QtHtmlDocumentReader htmlReader;
    AtspiPermission permission;
    StdoutDiagnostics diagnostics;
    QtScreens screens{x};

    // On Wayland: what the compositor lets us use in place of X11's keys and clipboard.
    std::unique_ptr<WaylandConnection> wayland;
    std::unique_ptr<VirtualKeyboardKeys> virtualKeys;
    std::unique_ptr<DataControlClipboard> dataControl;
    std::unique_ptr<PortalKeys> portalKeys;
    std::unique_ptr<XwaylandKeys> xwaylandKeys;
    KeyEvents* chosenKeys = &keys;
    Clipboard* chosenClipboard = &clipboard;

    Impl(DefaultsStore& d, SecretStore& s) : defaults(d), secrets(s) { chooseWaylandServices(); }

    void chooseWaylandServices()
    {
        if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return;
        wayland = std::make_unique<WaylandConnection>();
        QStringList paths;
        if (wayland->connected()) {
            virtualKeys = std::make_unique<VirtualKeyboardKeys>(*wayland, clock);
            dataControl = std::make_unique<DataControlClipboard>(*wayland);
        }
        if (virtualKeys && virtualKeys->available()) {
            chosenKeys = virtualKeys.get();
            paths << QStringLiteral("keys: virtual keyboard");
        } else {
            portalKeys = std::make_unique<PortalKeys>(clock, defaults);
            KeyEvents* native = portalKeys->offered() ? portalKeys.get() : nullptr;
            xwaylandKeys = std::make_unique<XwaylandKeys>(keys, native, [this] { return workspace.frontmostPid(); });
            chosenKeys = xwaylandKeys.get();
            paths << (native ? QStringLiteral("keys: remote desktop")
                             : QStringLiteral("keys: Xwayland programs only (no virtual keyboard, no remote desktop portal)"));
        }
        if (dataControl && dataControl->available()) {
            chosenClipboard = dataControl.get();
            paths << QStringLiteral("clipboard: data control");
        } else {
            paths << QStringLiteral("clipboard: Xwayland");
        }
        diagnostics.line(QStringLiteral("Quillmate: Wayland ") + paths.join(QStringLiteral(", ")));
    }
};

LinuxDesktop::LinuxDesktop(DefaultsStore& defaults, SecretStore& secrets)
    : d(std::make_unique<Impl>(defaults, secrets))
{
}

LinuxDesktop::~LinuxDesktop() = default;

Platform LinuxDesktop::platform()
{
    return Platform{d->accessibility, *d->chosenKeys, d->workspace,  *d->chosenClipboard, d->clock,
                    d->defaults,      d->secrets,     d->shortcut,   d->textMeasurement, d->htmlReader,
                    d->permission,    d->diagnostics, d->screens};
}

AtspiAccessibility& LinuxDesktop::accessibility() { return d->accessibility; }
X11Workspace& LinuxDesktop::workspace() { return d->workspace; }
X11Connection& LinuxDesktop::x11() { return d->x; }
XTestKeyEvents& LinuxDesktop::keys() { return d->keys; }
X11GlobalShortcut& LinuxDesktop::shortcut() { return d->shortcut; }
QtClipboard& LinuxDesktop::clipboard() { return d->clipboard; }
QtClock& LinuxDesktop::clock() { return d->clock; }

} // namespace qm
