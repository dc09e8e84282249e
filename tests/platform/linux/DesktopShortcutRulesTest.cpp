// How the shortcut is set up where Quillmate cannot bind one, and what the settings window says
// cannot work, from the session's paths.
#include "core/DesktopTrigger.h"
#include "core/TriggerCommand.h"
#include "linux_platform/DesktopShortcutRules.h"
#include "linux_platform/SessionRules.h"

#include <gtest/gtest.h>

namespace qm::desktop_shortcut_rules {
namespace {

using namespace session_rules;

// The modifier bits given to the spelling and setup functions, combined with | in the cases.
constexpr std::uint32_t ctrl = 0x100, shift = 0x200, alt = 0x800, logo = 0x1000;

// GNOME writes the modifiers in the order Control, Alt, Shift, Super. Sway writes them as Ctrl,
// Mod1, Shift, Mod4, joined by '+'. The input order of the bits plays no part.
TEST(DesktopShortcutSpelling, EachDesktopSpellsTheKeysItsOwnWay)
{
    struct Case {
        std::uint32_t modifiers;
        const char* keysym;
        const char* gnome;
        const char* sway;
    };
    const Case cases[] = {
        {ctrl | alt | shift, "g", "<Control><Alt><Shift>g", "Ctrl+Mod1+Shift+g"},
        {ctrl | alt | shift, "G", "<Control><Alt><Shift>g", "Ctrl+Mod1+Shift+g"}, // a letter is named by its lower case
        {logo | shift, "F5", "<Shift><Super>F5", "Shift+Mod4+F5"},
        {alt, "space", "<Alt>space", "Mod1+space"},
        {ctrl, "", "", ""}, // no key: nothing to bind
    };
    for (const Case& c : cases) {
        // The expected text is echoed on failure to identify the row.
        EXPECT_EQ(gnomeAccelerator(c.modifiers, QString::fromLatin1(c.keysym)), QString::fromLatin1(c.gnome)) << c.gnome;
        EXPECT_EQ(swayBinding(c.modifiers, QString::fromLatin1(c.keysym)), QString::fromLatin1(c.sway)) << c.sway;
    }
}

// Modifier aliases are equal (Primary or Ctrl with Control, Mod1 with Alt, Mod4 with Super), their
// order is ignored, and the key is compared without regard to case.
TEST(DesktopShortcutSpelling, AcceleratorsCompareByTheirKeysNotTheirSpelling)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"<Control><Alt><Shift>g", "<Primary><Shift><Alt>G", true},
        {"<Ctrl><Mod1>g", "<Control><Alt>g", true},
        {"<Super>t", "<Mod4>t", true},
        {"<Control><Alt>g", "<Control><Alt><Shift>g", false},
        {"<Control>g", "<Control>h", false},
        {"", "", false}, // a cleared shortcut clashes with nothing
    };
    for (const Case& c : cases)
        EXPECT_EQ(sameAccelerator(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.same) << c.a << " / " << c.b;
}

TEST(DesktopShortcutSetupChoice, FollowsTheShortcutPathAndTheDesktop)
{
    // Passed through word for word into any command or config line that setupFor builds.
    const QString trigger = QStringLiteral("dbus-send --session x");
    struct Case {
        SessionType session;
        Desktop desktop;
        bool portal;
        DesktopShortcutSetup expected;
        const char* why;
    };
    // Empty expected setups are the paths where something else binds the key. GNOME gets a custom
    // shortcut. Sway gets a bindsym line that execs the trigger. Any other desktop gets the
    // command to bind by hand.
    const Case cases[] = {
        {SessionType::x11, Desktop::gnome, false, {}, "the X11 grab binds it"},
        {SessionType::wayland, Desktop::kde, true, {}, "the portal binds it"},
        {SessionType::wayland, Desktop::gnome, false, {DesktopShortcutKind::gnomeCustom, {}}, "GNOME 43"},
        {SessionType::xwaylandOnly, Desktop::gnome, false, {DesktopShortcutKind::gnomeCustom, {}}, "GNOME, Xwayland only"},
        {SessionType::wayland, Desktop::wlroots, false,
         {DesktopShortcutKind::configLine, QStringLiteral("bindsym Ctrl+Mod1+Shift+g exec dbus-send --session x")}, "sway"},
        {SessionType::wayland, Desktop::kde, false, {DesktopShortcutKind::command, trigger}, "KDE without its portal"},
        {SessionType::wayland, Desktop::other, false, {DesktopShortcutKind::command, trigger}, "an unknown compositor"},
        {SessionType::none, Desktop::gnome, false, {}, "no display: nothing to bind"},
    };
    for (const Case& c : cases) {
        // The path is chosen from the session, the desktop and the portal offer, and then the
        // setup is derived from it for Ctrl+Alt+Shift+g.
        const SessionPaths paths = choosePaths(c.session, c.desktop, DesktopOffers{c.portal});
        EXPECT_EQ(setupFor(paths, ctrl | alt | shift, QStringLiteral("g"), trigger), c.expected) << c.why;
    }
    // Without a recorded shortcut sway has no line to show yet.
    const SessionPaths sway = choosePaths(SessionType::wayland, Desktop::wlroots, {});
    EXPECT_EQ(setupFor(sway, 0, QString(), trigger), (DesktopShortcutSetup{DesktopShortcutKind::configLine, {}}));
}

TEST(GnomeCustomShortcuts, RecognisesOursAndLeavesTheUsersAlone)
{
    // The settings path under which the user's own custom shortcuts are stored, one per subfolder.
    const QString base = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/");
    const QString busCall = DesktopTrigger::commandLine(TriggerCommand::dbusSendArguments(QStringLiteral("dbus-send")));
    const CustomShortcut terminal{base + u"custom0/"_qs, u"Terminal"_qs, u"kgx"_qs, u"<Super>t"_qs};
    const CustomShortcut ours{QString::fromLatin1(ownPath), u"Quillmate"_qs, busCall, u"<Control><Alt><Shift>g"_qs};
    const CustomShortcut byHand{base + u"custom1/"_qs, u"fix text"_qs, u"/usr/bin/quillmate --trigger"_qs, u"<Super>g"_qs};
    // The same bus call with the program replaced by a full path: everything after the first space
    // of busCall.
    const CustomShortcut byHandBus{base + u"custom2/"_qs, u"q"_qs, u"/usr/bin/dbus-send "_qs + busCall.section(u' ', 1), u"<Super>q"_qs};
    // The trigger command followed by more commands on the same line.
    const CustomShortcut lookalike{base + u"custom3/"_qs, u"other"_qs, u"quillmate --trigger; rm -rf ~"_qs, u"<Super>x"_qs};

    struct Case {
        std::vector<CustomShortcut> shortcuts;
        std::optional<std::size_t> own;
        const char* why;
    };
    const Case cases[] = {
        {{}, std::nullopt, "no custom shortcuts"},
        {{terminal}, std::nullopt, "only the user's"},
        {{terminal, ours}, 1, "ours at our path"},
        {{byHand, ours}, 1, "our path wins over a hand-made one"},
        {{terminal, byHand}, 1, "made by hand from README: quillmate --trigger"},
        {{terminal, byHandBus}, 1, "made by hand: the bus call with a full path"},
        {{lookalike}, std::nullopt, "a longer command is not ours"},
    };
    // ownShortcut gives the index of ours. A shortcut at ownPath comes first, or else one whose
    // command is a trigger command line.
    for (const Case& c : cases) EXPECT_EQ(ownShortcut(c.shortcuts), c.own) << c.why;

    // The user's own shortcut on the same keys is a clash; ours on them is not.
    EXPECT_EQ(clash({terminal, ours}, u"<Primary><Shift><Alt>g"_qs), std::nullopt);
    // "<Super>T" matches the terminal's "<Super>t" because the key's case is ignored.
    const auto taken = clash({terminal, ours}, u"<Super>T"_qs);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->name, u"Terminal"_qs);
}

TEST(GnomeCustomShortcuts, SettingsValuesSurviveTheTextForm)
{
    const QStringList paths{u"/org/a/custom0/"_qs, u"/org/a/quillmate/"_qs};
    // Printing and parsing a list gives the same paths back, and an empty list gives an empty
    // list.
    EXPECT_EQ(parseStringList(printStringList(paths)), paths);
    EXPECT_EQ(parseStringList(printStringList({})), QStringList());
    // The typed empty array that the settings text form prints for an empty list.
    EXPECT_EQ(parseStringList(u"@as []"_qs), QStringList());
    // A trailing newline, as a command's output ends, is accepted.
    EXPECT_EQ(parseStringList(u"['/a/', '/b/']\n"_qs), (QStringList{u"/a/"_qs, u"/b/"_qs}));
    EXPECT_EQ(parseStringList(u"not a list"_qs), std::nullopt);
    // Quotes, a backslash, non-ASCII text and the empty string must all survive printing and
    // parsing.
    for (const QString& text : {u"it's \"quoted\" \\ here"_qs, u"Grüße ✓"_qs, QString()})
        EXPECT_EQ(parseString(printString(text)), text) << text.toStdString();
    EXPECT_EQ(parseString(u"'<Control><Alt><Shift>g'"_qs), u"<Control><Alt><Shift>g"_qs);
    // A string with no closing quote is rejected rather than cut short.
    EXPECT_EQ(parseString(u"'unterminated"_qs), std::nullopt);
}

// A shortcut made by hand from README, in any form it gave, is ours to update; a look-alike is not.
TEST(TriggerCommandLine, KnowsItsOwnForms)
{
    const QString bus = DesktopTrigger::commandLine(TriggerCommand::dbusSendArguments(QStringLiteral("dbus-send")));
    // The exact bus call that the desktop shortcut runs.
    EXPECT_EQ(bus, u"dbus-send --session --type=method_call --dest=org.quillmate.Quillmate /org/quillmate/Quillmate "
                   "org.quillmate.Quillmate.Trigger"_qs);
    struct Case {
        QString line;
        bool ours;
    };
    // Ours: the bus call with or without a full path, the helper program from any install prefix
    // (including paths with spaces or an apostrophe, once quoted by commandLine), and quillmate
    // --trigger with doubled spaces. Not ours: a stray leading quote, another option, extra
    // commands, another destination or an empty line.
    const Case cases[] = {
        {bus, true},
        {u"/usr/bin/"_qs + bus, true},
        {u"/usr/libexec/quillmate/quillmate-trigger"_qs, true},
        {DesktopTrigger::commandLine({u"/home/ada/My Apps/libexec/quillmate/quillmate-trigger"_qs}), true},
        {DesktopTrigger::commandLine({u"/home/o'brien/libexec/quillmate/quillmate-trigger"_qs}), true},
        {u"'/usr/bin/quillmate --trigger"_qs, false},
        {u"quillmate --trigger"_qs, true},
        {u"/usr/bin/quillmate  --trigger"_qs, true},
        {u"quillmate --reset"_qs, false},
        {u"quillmate-trigger --now; rm -rf ~"_qs, false},
        {u"dbus-send --session --dest=org.other.App /x y.Trigger"_qs, false},
        {QString(), false},
    };
    for (const Case& c : cases) EXPECT_EQ(TriggerCommand::isTriggerCommandLine(c.line), c.ours) << c.line.toStdString();
}

TEST(DesktopLimitations, SayWhatCannotWorkFromThePathsChosen)
{
    struct Case {
        SessionType session;
        Desktop desktop;
        bool portal;
        KeysPath keys;
        ClipboardPath clipboard;
        PanelPath panel;
        std::vector<const char*> mentions; // a word of each sentence, in order
    };
    // Each mentions entry is one word expected in each sentence, in order. An empty list means
    // limitations returns no sentences for that row.
    const Case cases[] = {
        {SessionType::x11, Desktop::gnome, false, KeysPath::xtest, ClipboardPath::qtClipboard, PanelPath::x11Window, {}},
        {SessionType::wayland, Desktop::kde, true, KeysPath::remoteDesktop, ClipboardPath::dataControl, PanelPath::x11Window, {}},
        {SessionType::wayland, Desktop::wlroots, false, KeysPath::virtualKeyboard, ClipboardPath::dataControl,
         PanelPath::x11Window, {"global shortcut"}},
        {SessionType::wayland, Desktop::gnome, false, KeysPath::xtestXwayland, ClipboardPath::qtClipboard,
         PanelPath::x11Window, {"global shortcut", "press keys", "clipboard"}},
        {SessionType::wayland, Desktop::gnome, false, KeysPath::remoteDesktop, ClipboardPath::qtClipboard,
         PanelPath::qtWindow, {"global shortcut", "clipboard", "panel"}},
        {SessionType::xwaylandOnly, Desktop::other, false, KeysPath::xtestXwayland, ClipboardPath::qtClipboard,
         PanelPath::x11Window, {"X11 part", "global shortcut", "press keys"}},
        {SessionType::wayland, Desktop::other, false, KeysPath::none, ClipboardPath::dataControl, PanelPath::x11Window,
         {"global shortcut", "cannot press keys"}},
        {SessionType::none, Desktop::other, false, KeysPath::none, ClipboardPath::qtClipboard, PanelPath::qtWindow,
         {"No display"}},
    };
    for (const Case& c : cases) {
        SessionPaths paths = choosePaths(c.session, c.desktop, DesktopOffers{c.portal});
        // The chosen paths are overridden afterwards, so that combinations choosePaths might not
        // produce can still be checked.
        paths.keys = c.keys;
        paths.clipboard = c.clipboard;
        paths.panel = c.panel;
        const QStringList notes = limitations(paths);
        // The count is checked first, and describe(paths) shows on failure which combination went
        // wrong.
        ASSERT_EQ(notes.size(), qsizetype(c.mentions.size())) << describe(paths).toStdString();
        // Sentence i must contain mentions[i], so both the order of the sentences and their count
        // matter.
        for (std::size_t i = 0; i < c.mentions.size(); ++i)
            EXPECT_TRUE(notes[qsizetype(i)].contains(QString::fromLatin1(c.mentions[i]))) << notes[qsizetype(i)].toStdString();
    }
}

} // namespace
} // namespace qm::desktop_shortcut_rules
