/*
 * Checks the pure rules behind Linux session handling: which session kind a set of facts means,
 * which desktop a desktop-name string names, which path each feature takes for a session and
 * desktop, and how a shortcut and the daemon's answer become portal text. Every test is a table of
 * cases run through one free function, with a reason streamed into each expectation so a failure
 * names its case. Nothing here touches a real display, so the rules can be checked on any machine.
 */
#include "linux_platform/SessionRules.h"

#include <gtest/gtest.h>

namespace qm::session_rules {
namespace {

TEST(SessionDetection, TellsX11FromWaylandAndXwaylandOnly)
{
    struct Case {
        SessionFacts facts;
        SessionType expected;
        const char* why;
    };
    // The facts are positional; going by the stated reasons, a reachable Wayland socket makes the
    // session wayland whatever the login says, an X server that reports itself as Xwayland makes
    // it xwaylandOnly, and with neither server reachable it is none even when the login names a
    // type.
    const Case cases[] = {
        {{false, true, false, QStringLiteral("x11")}, SessionType::x11, "an X server of its own"},
        {{false, true, false, QString()}, SessionType::x11, "no login type, plain X server"},
        {{true, true, true, QStringLiteral("wayland")}, SessionType::wayland, "compositor and its Xwayland"},
        {{true, false, false, QStringLiteral("wayland")}, SessionType::wayland, "compositor without Xwayland"},
        {{true, false, false, QString()}, SessionType::wayland, "a reachable socket decides, not the login"},
        {{false, true, true, QString()}, SessionType::xwaylandOnly, "the server says it is Xwayland"},
        {{false, true, false, QStringLiteral("Wayland")}, SessionType::xwaylandOnly, "the login says Wayland"},
        {{false, false, false, QStringLiteral("wayland")}, SessionType::none, "nothing reachable"},
        {{false, false, false, QStringLiteral("x11")}, SessionType::none, "DISPLAY gone"},
    };
    for (const Case& c : cases) EXPECT_EQ(detectSession(c.facts), c.expected) << c.why;
}

TEST(SessionDetection, ReadsTheDesktopFromTheMostSpecificName)
{
    struct Case {
        const char* value;
        Desktop expected;
    };
    // Colon-separated lists are expected to resolve to GNOME whenever a GNOME-family name appears
    // anywhere in them, and an empty or unknown name falls back to other rather than failing.
    const Case cases[] = {
        {"GNOME", Desktop::gnome},         {"ubuntu:GNOME", Desktop::gnome}, {"GNOME-Classic:GNOME", Desktop::gnome},
        {"KDE", Desktop::kde},             {"sway", Desktop::wlroots},       {"Hyprland", Desktop::wlroots},
        {"XFCE", Desktop::other},          {"", Desktop::other},             {"Unity:Unity7:ubuntu", Desktop::gnome},
        {"X-Cinnamon", Desktop::other},
    };
    for (const Case& c : cases) EXPECT_EQ(desktopFrom(QString::fromLatin1(c.value)), c.expected) << c.value;
}

TEST(SessionPathChoice, X11KeepsItsPathsAndWaylandNeverGrabsOnXwayland)
{
    // On X11 the portal is ignored even when offered, so every path stays on X11 mechanisms.
    const SessionPaths x11 = choosePaths(SessionType::x11, Desktop::gnome, DesktopOffers{true});
    EXPECT_EQ(x11.shortcut, ShortcutPath::x11Grab); // a portal does not replace a grab that works
    EXPECT_EQ(x11.target, TargetPath::activeWindow);
    EXPECT_EQ(x11.keys, KeysPath::xtest);
    EXPECT_EQ(x11.panel, PanelPath::x11Window);

    // Xwayland-only sessions get the same choices as Wayland: the portal shortcut when offered, a
    // desktop command otherwise, and accessibility focus in place of the active window.
    for (const SessionType session : {SessionType::wayland, SessionType::xwaylandOnly}) {
        const SessionPaths withPortal = choosePaths(session, Desktop::kde, DesktopOffers{true});
        EXPECT_EQ(withPortal.shortcut, ShortcutPath::portal);
        EXPECT_EQ(withPortal.target, TargetPath::accessibilityFocus);
        EXPECT_EQ(withPortal.keys, KeysPath::xtestXwayland);
        const SessionPaths without = choosePaths(session, Desktop::gnome, DesktopOffers{false});
        EXPECT_EQ(without.shortcut, ShortcutPath::desktopCommand);
        EXPECT_EQ(without.target, TargetPath::accessibilityFocus);
    }
    EXPECT_EQ(choosePaths(SessionType::none, Desktop::other, {}).keys, KeysPath::none);
}

TEST(SessionPathChoice, OneLineNamesEveryPath)
{
    // The description is compared as exact text, so any change to a path's wording or the field
    // order breaks this test.
    EXPECT_EQ(describe(choosePaths(SessionType::wayland, Desktop::kde, DesktopOffers{true})),
              QStringLiteral("Quillmate: Session: wayland (KDE); shortcut: portal; target: accessibility focus; "
                             "keys: xtest, X11 programs only; clipboard: qt; panel: qt window"));
    EXPECT_EQ(describe(choosePaths(SessionType::x11, Desktop::other, {})),
              QStringLiteral("Quillmate: Session: x11 (other desktop); shortcut: x11 grab; target: active window; "
                             "keys: xtest; clipboard: qt; panel: x11 window"));
}

TEST(SessionPathChoice, TheShortcutAsThePortalsTrigger)
{
    struct Case {
        std::uint32_t modifiers;
        const char* key;
        const char* expected;
    };
    // The trigger always lists modifiers as CTRL, ALT, SHIFT, LOGO, whatever order their bits
    // have; a single-letter key is upper-cased ("g" to "G") while named keys such as "space" and
    // "F5" stay as given.
    const Case cases[] = {
        {0x100 | 0x800 | 0x200, "g", "CTRL+ALT+SHIFT+G"}, // the default, in the order desktops show it
        {0x1000 | 0x200, "F5", "SHIFT+LOGO+F5"},         // control is the logo key here
        {0x800, "space", "ALT+space"},
        {0, "F12", "F12"},
        {0x100, "", ""}, // no key: nothing to bind
    };
    for (const Case& c : cases)
        EXPECT_EQ(portalTrigger(c.modifiers, QString::fromLatin1(c.key)), QString::fromLatin1(c.expected)) << c.expected;
}

TEST(SessionPathChoice, APortalShortcutWorksOnlyWithKeysFromTheDaemon)
{
    const int ctrlAltShiftG = (Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_G).toCombined();
    const int ctrlF1 = (Qt::CTRL | Qt::Key_F1).toCombined();
    struct Case {
        const char* name;
        std::optional<QList<int>> keys;
        ShortcutRegistration expected;
        const char* text;
    };
    // No answer and an empty list both count as registered; only a list made up entirely of zero
    // slots means the desktop holds the shortcut, and any non-zero entry, even after a zero,
    // counts as registered.
    const Case cases[] = {
        {"no daemon to ask", std::nullopt, ShortcutRegistration::registered, ""},
        {"a shortcut the daemon does not know", QList<int>{}, ShortcutRegistration::registered, ""},
        {"an empty slot (KDE 5.27's answer)", QList<int>{0}, ShortcutRegistration::heldByDesktop, ""},
        {"four empty slots", QList<int>{0, 0, 0, 0}, ShortcutRegistration::heldByDesktop, ""},
        {"the keys asked for", QList<int>{ctrlAltShiftG}, ShortcutRegistration::registered, "Ctrl+Alt+Shift+G"},
        {"a key after an empty slot", QList<int>{0, ctrlF1}, ShortcutRegistration::registered, "Ctrl+F1"},
        {"two keys", QList<int>{ctrlF1, ctrlAltShiftG}, ShortcutRegistration::registered, "Ctrl+F1, Ctrl+Alt+Shift+G"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(portalShortcutRegistration(c.keys), c.expected) << c.name;
        // Zero slots are dropped from the text and the rest are joined with ", ", so an answer
        // with no real key gives empty text.
        EXPECT_EQ(daemonKeysText(c.keys.value_or(QList<int>{})), QString::fromLatin1(c.text)) << c.name;
    }
}

TEST(SessionPathChoice, TheDesktopsOwnProgramsAreNeverTheTarget)
{
    // Matching is by exact process name: an empty name and "Firefox" both count as ordinary
    // programs.
    for (const char* name : {"gnome-shell", "plasmashell", "xdg-desktop-portal-kde", "xdg-desktop-portal-gtk", "kwin_wayland",
                             "kwalletd5"})
        EXPECT_TRUE(isDesktopComponent(QString::fromLatin1(name))) << name;
    for (const char* name : {"mousepad", "gedit", "gnome-text-editor", "qm-test-editor", "", "Firefox"})
        EXPECT_FALSE(isDesktopComponent(QString::fromLatin1(name))) << name;
}

} // namespace
} // namespace qm::session_rules
