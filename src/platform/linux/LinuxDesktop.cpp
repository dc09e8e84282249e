#include "linux_platform/LinuxDesktop.h"

#include "linux_platform/AtspiAccessibility.h"
#include "linux_platform/FocusWorkspace.h"
#include "linux_platform/KWinFocus.h"
#include "linux_platform/LinuxDesktopSetup.h"
#include "core/DesktopTrigger.h"
#include "linux_platform/PortalGlobalShortcut.h"
#include "linux_platform/DataControlClipboard.h"
#include "linux_platform/PortalKeys.h"
#include "linux_platform/QtScreens.h"
#include "linux_platform/QtServices.h"
#include "linux_platform/SwayFocus.h"
#include "linux_platform/VirtualKeyboardKeys.h"
#include "linux_platform/WaylandConnection.h"
#include "linux_platform/X11ClipboardReader.h"
#include "linux_platform/X11Connection.h"
#include "linux_platform/X11Input.h"
#include "linux_platform/X11Workspace.h"
#include "linux_platform/XwaylandKeys.h"

#include <QGuiApplication>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace qm {

using namespace session_rules;

namespace {

// The socket of WAYLAND_DISPLAY (a name in XDG_RUNTIME_DIR, or a full path) accepts a connection.
bool waylandSocketAccepts()
{
    const QByteArray name = qgetenv("WAYLAND_DISPLAY");
    if (name.isEmpty()) return false;
    const QByteArray path = name.startsWith('/') ? name : qgetenv("XDG_RUNTIME_DIR") + '/' + name;
    sockaddr_un address{};
    if (path.size() >= static_cast<qsizetype>(sizeof address.sun_path)) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

} // namespace

SessionFacts sessionFacts(X11Connection& x)
{
    SessionFacts facts;
    facts.waylandReachable = waylandSocketAccepts();
    facts.x11Reachable = x.isOpen();
    facts.x11IsXwayland = x.isXwayland();
    facts.xdgSessionType = qEnvironmentVariable("XDG_SESSION_TYPE");
    return facts;
}

struct LinuxDesktop::Impl {
    DefaultsStore& defaults;
    SecretStore& secrets;
    X11Connection x; // on Wayland, Xwayland: it serves the X11 programs
    StdoutDiagnostics diagnostics;
    SessionPaths paths = choosePaths(detectSession(sessionFacts(x)),
                                     desktopFrom(qEnvironmentVariable("XDG_CURRENT_DESKTOP")), DesktopOffers{});
    std::unique_ptr<LinuxWorkspace> workspace;
    AtspiAccessibility accessibility{[this] { return workspace->frontmostPid(); }};
    QtClock clock;
    XTestKeyEvents keys{x, clock};
    std::unique_ptr<GlobalShortcut> shortcut;
    X11ClipboardReader clipboardReader{x};
    QtClipboard clipboard{[this] { return x.serverTime(); }, [this] { return x.selectionOwnerPid("PRIMARY"); },
                          [this](Milliseconds limit) { return clipboardReader.readText(limit); },
                          [this](auto onChange) { return clipboardReader.watchOwners(std::move(onChange)); }};
    QtTextMeasurement textMeasurement;
    QtHtmlDocumentReader htmlReader;
    AtspiPermission permission;
    // Where the user works, on the desktops that tell it (see chooseWaylandServices).
    std::unique_ptr<SwayFocus> swayFocus;
    QtScreens screens{x, [this]() -> std::optional<QPoint> {
        if (swayFocus) return swayFocus->focusedPoint();
        return kwinFocus ? kwinFocus->focusedPoint() : std::nullopt;
    }};

    // On Wayland: the compositor's own ways to send keys and to reach the clipboard.
    std::unique_ptr<WaylandConnection> wayland;
    std::unique_ptr<KWinFocus> kwinFocus; // on the connection above: goes before it
    std::unique_ptr<VirtualKeyboardKeys> virtualKeys;
    std::unique_ptr<DataControlClipboard> dataControl;
    std::unique_ptr<PortalKeys> portalKeys;
    std::unique_ptr<XwaylandKeys> xwaylandKeys;
    KeyEvents* chosenKeys = &keys;
    Clipboard* chosenClipboard = &clipboard;
    LinuxDesktopSetup desktopSetup{paths, DesktopTrigger::commandLineForThisProgram()};

    Impl(DefaultsStore& d, SecretStore& s) : defaults(d), secrets(s)
    {
        chooseWaylandServices();
        // Without any display the X11 services stand in: they answer nothing, as they always did.
        if (paths.target == TargetPath::activeWindow || paths.session == SessionType::none)
            workspace = std::make_unique<X11Workspace>(x);
        else
            workspace = std::make_unique<FocusWorkspace>(accessibility, [this] {
                // The program in front is asked for on each trigger, before the capture: KWin is asked
                // then where the user works, and its answer is there when the panel is placed.
                if (kwinFocus) kwinFocus->refresh();
                return xwaylandFocus();
            });
        if (paths.shortcut == ShortcutPath::x11Grab || paths.session == SessionType::none) {
            shortcut = std::make_unique<X11GlobalShortcut>(x);
            diagnostics.line(describe(paths));
            return;
        }
        // Whether the desktop has a shortcut portal is known once it answered: the line waits for it.
        shortcut = std::make_unique<PortalGlobalShortcut>(
            [this](bool portal) {
                const SessionPaths chosen = paths;
                paths = choosePaths(paths.session, paths.desktop, DesktopOffers{portal});
                paths.keys = chosen.keys;
                paths.clipboard = chosen.clipboard;
                paths.panel = chosen.panel;
                diagnostics.line(describe(paths));
            },
            [this](const QString& text) { diagnostics.line(text); });
    }

    // The program whose X11 window has the keyboard focus, where one has.
    std::optional<ProcessId> xwaylandFocus()
    {
        const auto window = x.activeWindow();
        return window ? x.windowPid(*window) : std::nullopt;
    }

    // On Wayland: what the compositor lets us use in place of X11's keys and clipboard.
    void chooseWaylandServices()
    {
        if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return;
        wayland = std::make_unique<WaylandConnection>();
        if (wayland->connected()) {
            virtualKeys = std::make_unique<VirtualKeyboardKeys>(*wayland, clock);
            dataControl = std::make_unique<DataControlClipboard>(
                *wayland, std::chrono::milliseconds(1000), [this](ProcessId owner) { return clipboard.selectionOwnedBy(owner); });
        }
        if (virtualKeys && virtualKeys->available()) {
            chosenKeys = virtualKeys.get();
            paths.keys = KeysPath::virtualKeyboard;
        } else {
            portalKeys = std::make_unique<PortalKeys>(clock, defaults,
                                                      [this](ProcessId pid) { return accessibility.focusedElement(pid); });
            KeyEvents* native = portalKeys->offered() ? portalKeys.get() : nullptr;
            // XTest only while Xwayland's own active window is the target's: the accessibility focus
            // names native programs too, which XTest never reaches.
            xwaylandKeys = std::make_unique<XwaylandKeys>(keys, native, [this] { return xwaylandFocus(); });
            chosenKeys = xwaylandKeys.get();
            paths.keys = native ? KeysPath::remoteDesktop : KeysPath::xtestXwayland;
        }
        if (dataControl && dataControl->available()) {
            chosenClipboard = dataControl.get();
            paths.clipboard = ClipboardPath::dataControl;
        }
        // Sway tells any client through its socket which monitor has the focus, and KWin over D-Bus
        // when asked. GNOME 43 tells none (its window list answers only the shell's own tools): there
        // the primary screen stands in.
        if (const QString sway = qEnvironmentVariable("SWAYSOCK"); !sway.isEmpty())
            swayFocus = std::make_unique<SwayFocus>(sway);
        else if (paths.desktop == Desktop::kde && wayland->connected())
            kwinFocus = std::make_unique<KWinFocus>(*wayland);
        // Our windows are X11 windows on Xwayland where it runs (see chooseQtPlatform).
        if (QGuiApplication::platformName() == QLatin1String("xcb")) paths.panel = PanelPath::x11Window;
    }
};

LinuxDesktop::LinuxDesktop(DefaultsStore& defaults, SecretStore& secrets)
    : d(std::make_unique<Impl>(defaults, secrets))
{
}

LinuxDesktop::~LinuxDesktop() = default;

Platform LinuxDesktop::platform()
{
    return Platform{d->accessibility, *d->chosenKeys, *d->workspace, *d->chosenClipboard, d->clock,
                    d->defaults,      d->secrets,     *d->shortcut,  d->textMeasurement, d->htmlReader,
                    d->permission,    d->diagnostics, d->screens};
}

const SessionPaths& LinuxDesktop::paths() const { return d->paths; }
AtspiAccessibility& LinuxDesktop::accessibility() { return d->accessibility; }
LinuxWorkspace& LinuxDesktop::workspace() { return *d->workspace; }
X11Connection& LinuxDesktop::x11() { return d->x; }
XTestKeyEvents& LinuxDesktop::keys() { return d->keys; }
GlobalShortcut& LinuxDesktop::shortcut() { return *d->shortcut; }
DesktopSetup& LinuxDesktop::desktopSetup() { return d->desktopSetup; }
QtClipboard& LinuxDesktop::clipboard() { return d->clipboard; }
QtClock& LinuxDesktop::clock() { return d->clock; }

} // namespace qm
