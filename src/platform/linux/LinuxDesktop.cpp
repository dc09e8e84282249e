#include "linux_platform/LinuxDesktop.h"

#include "linux_platform/AtspiAccessibility.h"
#include "linux_platform/QtScreens.h"
#include "linux_platform/QtServices.h"
#include "linux_platform/X11ClipboardReader.h"
#include "linux_platform/X11Connection.h"
#include "linux_platform/X11Input.h"
#include "linux_platform/X11Workspace.h"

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
    X11ClipboardReader clipboardReader{x};
    QtClipboard clipboard{[this] { return x.serverTime(); }, [this] { return x.selectionOwnerPid("PRIMARY"); },
                          [this](Milliseconds limit) { return clipboardReader.readText(limit); }};
    QtTextMeasurement textMeasurement;
    QtHtmlDocumentReader htmlReader;
    AtspiPermission permission;
    StdoutDiagnostics diagnostics;
    QtScreens screens{x};

    Impl(DefaultsStore& d, SecretStore& s) : defaults(d), secrets(s) {}
};

LinuxDesktop::LinuxDesktop(DefaultsStore& defaults, SecretStore& secrets)
    : d(std::make_unique<Impl>(defaults, secrets))
{
}

LinuxDesktop::~LinuxDesktop() = default;

Platform LinuxDesktop::platform()
{
    return Platform{d->accessibility, d->keys,        d->workspace,  d->clipboard,   d->clock,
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
