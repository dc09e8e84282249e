/*
 * Pure rules that turn facts about the Linux session into the ways Quillmate reaches other
 * programs, and into text describing them. detectSession and desktopFrom classify the display
 * server and the desktop. choosePaths maps those, plus what the desktop offers, to a SessionPaths,
 * and describe and limitations render that SessionPaths as a log line and as notes for the user.
 * The remaining helpers build a global shortcuts portal trigger string, read a shortcut daemon's
 * key slots, and recognise desktop processes by accessible name.
 */
#include "linux_platform/SessionRules.h"

#include <QKeySequence>
#include <QStringList>

#include <algorithm>

namespace qm::session_rules {

SessionType detectSession(const SessionFacts& facts)
{
    // A reachable Wayland display wins even when X11 is reachable too, so Xwayland under Wayland
    // never yields x11.
    if (facts.waylandReachable) return SessionType::wayland;
    if (!facts.x11Reachable) return SessionType::none;
    // An X server inside a Wayland session serves only X11 programs, whether it says so or the login does.
    if (facts.x11IsXwayland || facts.xdgSessionType.compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0)
        return SessionType::xwaylandOnly;
    return SessionType::x11;
}

Desktop desktopFrom(const QString& xdgCurrentDesktop)
{
    // The first recognised name in the colon-separated list wins: "ubuntu:GNOME" gives gnome,
    // while "X-Cinnamon" or an empty string gives other.
    for (const QString& name : xdgCurrentDesktop.split(u':', Qt::SkipEmptyParts)) {
        const QString n = name.trimmed().toLower();
        if (n == QLatin1String("gnome") || n == QLatin1String("gnome-classic") || n == QLatin1String("ubuntu"))
            return Desktop::gnome;
        if (n == QLatin1String("kde")) return Desktop::kde;
        if (n == QLatin1String("sway") || n == QLatin1String("wlroots") || n == QLatin1String("hyprland")
            || n == QLatin1String("river") || n == QLatin1String("wayfire"))
            return Desktop::wlroots;
    }
    return Desktop::other;
}

SessionPaths choosePaths(SessionType session, Desktop desktop, const DesktopOffers& offers)
{
    // clipboard is never set here, so it keeps SessionPaths' default; for none, panel keeps its
    // default too.
    SessionPaths p;
    p.session = session;
    p.desktop = desktop;
    switch (session) {
    case SessionType::x11:
        p.shortcut = ShortcutPath::x11Grab;
        p.target = TargetPath::activeWindow;
        p.keys = KeysPath::xtest;
        p.panel = PanelPath::x11Window;
        break;
    case SessionType::wayland:
    case SessionType::xwaylandOnly:
        // A grab on Xwayland sees keys only while an X11 window has the focus: never the way in.
        p.shortcut = offers.globalShortcutsPortal ? ShortcutPath::portal : ShortcutPath::desktopCommand;
        p.target = TargetPath::accessibilityFocus;
        p.keys = KeysPath::xtestXwayland;
        p.panel = session == SessionType::xwaylandOnly ? PanelPath::x11Window : PanelPath::qtWindow;
        break;
    case SessionType::none:
        p.shortcut = ShortcutPath::desktopCommand;
        p.target = TargetPath::accessibilityFocus;
        p.keys = KeysPath::none;
        break;
    }
    return p;
}

QString portalTrigger(std::uint32_t carbonModifiers, const QString& keysymName)
{
    // An empty keysym yields an empty trigger, whatever the modifiers.
    if (keysymName.isEmpty()) return {};
    // Bits as GlobalShortcut.h stores them; the order is the one desktops show.
    constexpr std::uint32_t command = 0x100, shift = 0x200, option = 0x800, control = 0x1000;
    QStringList parts;
    // Bits other than these four are ignored. Example: 0x300 (command and shift) with "a" gives
    // "CTRL+SHIFT+A"; 0x1000 with "F5" gives "LOGO+F5", since only single characters are
    // upper-cased.
    if (carbonModifiers & command) parts << QStringLiteral("CTRL");
    if (carbonModifiers & option) parts << QStringLiteral("ALT");
    if (carbonModifiers & shift) parts << QStringLiteral("SHIFT");
    if (carbonModifiers & control) parts << QStringLiteral("LOGO");
    parts << (keysymName.size() == 1 ? keysymName.toUpper() : keysymName);
    return parts.join(u'+');
}

ShortcutRegistration portalShortcutRegistration(const std::optional<QList<int>>& daemonKeys)
{
    // Nobody to ask, or a daemon that knows no such shortcut (it files it under another name): the
    // portal's word stands. A shortcut it knows has at least one slot, 0 when empty.
    if (!daemonKeys || daemonKeys->isEmpty()) return ShortcutRegistration::registered;
    // Example: nullopt or {} gives registered, {0} or {0, 0} gives heldByDesktop, and any non-zero
    // slot gives registered.
    const bool anyKey = std::any_of(daemonKeys->begin(), daemonKeys->end(), [](int key) { return key != 0; });
    return anyKey ? ShortcutRegistration::registered : ShortcutRegistration::heldByDesktop;
}

QString daemonKeysText(const QList<int>& daemonKeys)
{
    QStringList texts;
    // Empty slots are skipped, so a list of zeros yields an empty string; each other key is
    // rendered as portable text and the texts are joined with ", ".
    for (const int key : daemonKeys)
        if (key != 0) texts << QKeySequence(key).toString(QKeySequence::PortableText);
    return texts.join(QStringLiteral(", "));
}

bool isDesktopComponent(const QString& accessibleName)
{
    // Letter case and surrounding spaces are ignored; the prefix tests also match suffixed names
    // such as "xdg-desktop-portal-gnome" or "kwalletd6".
    const QString n = accessibleName.trimmed().toLower();
    return n == QLatin1String("gnome-shell") || n == QLatin1String("plasmashell") || n == QLatin1String("kwin_wayland")
        || n.startsWith(QLatin1String("xdg-desktop-portal"))
        // KDE's wallet: no window until it prompts, yet its element was taken for the focus owner.
        || n.startsWith(QLatin1String("kwalletd"));
}

namespace {

// Each text overload returns an empty string for a value outside its enum's listed cases, rather
// than falling off the end of the function.
QString text(SessionType s)
{
    switch (s) {
    case SessionType::x11: return QStringLiteral("x11");
    case SessionType::wayland: return QStringLiteral("wayland");
    case SessionType::xwaylandOnly: return QStringLiteral("xwayland only");
    case SessionType::none: return QStringLiteral("no display");
    }
    return {};
}

QString text(Desktop d)
{
    switch (d) {
    case Desktop::gnome: return QStringLiteral("GNOME");
    case Desktop::kde: return QStringLiteral("KDE");
    case Desktop::wlroots: return QStringLiteral("wlroots");
    case Desktop::other: return QStringLiteral("other desktop");
    }
    return {};
}

QString text(ShortcutPath s)
{
    switch (s) {
    case ShortcutPath::x11Grab: return QStringLiteral("x11 grab");
    case ShortcutPath::portal: return QStringLiteral("portal");
    case ShortcutPath::desktopCommand: return QStringLiteral("desktop shortcut running quillmate-trigger");
    }
    return {};
}

QString text(TargetPath t)
{
    switch (t) {
    case TargetPath::activeWindow: return QStringLiteral("active window");
    case TargetPath::accessibilityFocus: return QStringLiteral("accessibility focus");
    }
    return {};
}

QString text(KeysPath k)
{
    switch (k) {
    case KeysPath::xtest: return QStringLiteral("xtest");
    case KeysPath::xtestXwayland: return QStringLiteral("xtest, X11 programs only");
    case KeysPath::virtualKeyboard: return QStringLiteral("virtual keyboard");
    case KeysPath::remoteDesktop: return QStringLiteral("remote desktop");
    case KeysPath::none: return QStringLiteral("none");
    }
    return {};
}

QString text(ClipboardPath c)
{
    switch (c) {
    case ClipboardPath::qtClipboard: return QStringLiteral("qt");
    case ClipboardPath::dataControl: return QStringLiteral("data control");
    }
    return {};
}

QString text(PanelPath p)
{
    switch (p) {
    case PanelPath::x11Window: return QStringLiteral("x11 window");
    case PanelPath::qtWindow: return QStringLiteral("qt window");
    }
    return {};
}

} // namespace

QString describe(const SessionPaths& p)
{
    // Each field goes through its text overload; clipboard is printed too, though choosePaths
    // leaves it at its default.
    return QStringLiteral("Quillmate: Session: %1 (%2); shortcut: %3; target: %4; keys: %5; clipboard: %6; panel: %7")
        .arg(text(p.session), text(p.desktop), text(p.shortcut), text(p.target), text(p.keys), text(p.clipboard),
             text(p.panel));
}

QStringList limitations(const SessionPaths& p)
{
    // With no display every other note is moot, so this single note is returned early.
    if (p.session == SessionType::none)
        return {QStringLiteral("No display was found, so Quillmate can neither read nor change the text of other programs.")};
    // Notes pile up in a fixed order. Example: a wayland session without the shortcuts portal and
    // with qtClipboard collects four notes, for the desktop command, the xtestXwayland keys, the
    // clipboard and the qt window panel, while an x11 session as choosePaths builds it collects
    // none.
    QStringList notes;
    if (p.session == SessionType::xwaylandOnly)
        notes << QStringLiteral("Quillmate reaches only the X11 part of this Wayland session: it reads and writes the text "
                                "of Wayland programs through accessibility alone.");
    if (p.shortcut == ShortcutPath::desktopCommand)
        notes << QStringLiteral("This desktop does not let programs set a global shortcut, so the shortcut recorded here "
                                "does nothing until the desktop's own keyboard settings run Quillmate (below).");
    switch (p.keys) {
    case KeysPath::xtestXwayland:
        notes << QStringLiteral("This desktop lets Quillmate press keys (copy, paste) only in X11 programs. Other programs "
                                "are corrected through accessibility; those that do not offer their text that way cannot be.");
        break;
    case KeysPath::none:
        notes << QStringLiteral("Quillmate cannot press keys on this desktop, so programs that do not offer their text "
                                "through accessibility cannot be corrected.");
        break;
    case KeysPath::xtest:
    case KeysPath::virtualKeyboard:
    case KeysPath::remoteDesktop: break;
    }
    // Only a plain wayland session gets this note; xwaylandOnly already has its own.
    if (p.session == SessionType::wayland && p.clipboard == ClipboardPath::qtClipboard)
        notes << QStringLiteral("This desktop does not let a program use the clipboard while another one has the keyboard "
                                "focus. Quillmate goes through the X11 clipboard, which Wayland programs see only through "
                                "the desktop's bridge.");
    if (p.panel == PanelPath::qtWindow)
        notes << QStringLiteral("This desktop decides where Quillmate's panel appears, so it may not show beside the selection.");
    return notes;
}

} // namespace qm::session_rules
