#pragma once

#include "platform/GlobalShortcut.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace qm::session_rules {

// What kind of desktop session we run in, decided once at start.
//  x11          - an X server of its own: the active window, key grabs and XTest reach every program;
//  wayland      - a Wayland compositor we can talk to (its Xwayland, if any, serves X11 programs only);
//  xwaylandOnly - a Wayland session of which we reach only Xwayland: X11 requests reach X11 programs,
//                 never the native ones, and no X11 window is active while a native one has the focus;
//  none         - no display at all (tests, a broken session).
enum class SessionType { x11, wayland, xwaylandOnly, none };

struct SessionFacts {
    bool waylandReachable = false; // a Wayland socket that accepts us
    bool x11Reachable = false;     // an X server that accepts us
    bool x11IsXwayland = false;    // that X server announces the XWAYLAND extension
    QString xdgSessionType;        // XDG_SESSION_TYPE as the login manager set it ("wayland", "x11", "")
};

SessionType detectSession(const SessionFacts& facts);

// The desktop by XDG_CURRENT_DESKTOP (a colon-separated list, most specific first).
enum class Desktop { gnome, kde, wlroots, other };
Desktop desktopFrom(const QString& xdgCurrentDesktop);

// How each need is met. One place decides; LinuxDesktop makes the matching services.
enum class ShortcutPath {
    x11Grab,        // a passive grab on the root window
    portal,         // the GlobalShortcuts portal
    desktopCommand, // the desktop binds its own shortcut to quillmate-trigger (or `quillmate --trigger`)
};
enum class TargetPath {
    activeWindow,        // the window manager's active window
    accessibilityFocus,  // the program that owns the AT-SPI focus
};
enum class KeysPath {
    xtest,        // every program
    xtestXwayland, // X11 programs only
    virtualKeyboard, // the compositor's virtual-keyboard protocol
    remoteDesktop,   // the RemoteDesktop portal (XTest for X11 programs)
    none,
};
enum class ClipboardPath {
    qtClipboard, // through the X server's selections (on Wayland, through whatever Qt can reach)
    dataControl, // the compositor's data-control protocol, without the keyboard focus
};
enum class PanelPath {
    x11Window, // a floating tool window placed by hints
    qtWindow,  // whatever the compositor does with a Qt window
};

struct SessionPaths {
    SessionType session = SessionType::none;
    Desktop desktop = Desktop::other;
    ShortcutPath shortcut = ShortcutPath::desktopCommand;
    TargetPath target = TargetPath::accessibilityFocus;
    KeysPath keys = KeysPath::none;
    ClipboardPath clipboard = ClipboardPath::qtClipboard;
    PanelPath panel = PanelPath::qtWindow;
};

struct DesktopOffers {
    bool globalShortcutsPortal = false;
};

SessionPaths choosePaths(SessionType session, Desktop desktop, const DesktopOffers& offers);

// A shortcut as the GlobalShortcuts portal's preferred trigger ("CTRL+ALT+SHIFT+G"): the stored
// modifiers (command is Ctrl, control is the logo key) and the key's XKB keysym name. Empty without a key.
QString portalTrigger(std::uint32_t carbonModifiers, const QString& keysymName);

// How a shortcut the GlobalShortcuts portal reported bound stands, from the keys the desktop's shortcut
// daemon gave it (KDE's kglobalaccel: Qt key codes, 0 for an empty slot, no slot at all for a shortcut
// it does not know); nothing where no daemon answered. KDE's portal names the keys asked for even when
// another of its shortcuts holds them and ours got none.
ShortcutRegistration portalShortcutRegistration(const std::optional<QList<int>>& daemonKeys);

// Those keys as the desktop shows them ("Ctrl+Alt+Shift+G"; several joined by ", ").
QString daemonKeysText(const QList<int>& daemonKeys);

// Programs on the accessibility bus that are part of the desktop, not the user's: the shell and the
// portals' dialogs, KDE's wallet. They never count as the program the user works in.
bool isDesktopComponent(const QString& accessibleName);

// The one diagnostic line that says which paths are in use:
// "Quillmate: Session: wayland (KDE); shortcut: portal; target: accessibility focus; keys: ...".
QString describe(const SessionPaths& paths);

// What cannot work on this desktop and why, one plain sentence each, for the settings window.
QStringList limitations(const SessionPaths& paths);

} // namespace qm::session_rules
