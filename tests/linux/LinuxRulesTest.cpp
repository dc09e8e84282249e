/*
 * Checks, case by case against tables and with no desktop running, the pure helpers that convert
 * text offsets, read menu key notations in two styles, sort clipboard formats, map stored key
 * codes to X keysyms, read desktop entry files and find a sandboxed application's id in a cgroup
 * line. Each helper takes plain strings or numbers and returns a value, so the tests share no
 * state and can run in any order.
 */
#include "linux_platform/LinuxRules.h"

#include "platform/Accessibility.h"

#include <X11/keysym.h>

#include <gtest/gtest.h>

namespace qm::linux_rules {
namespace {

using Bits = std::int64_t;
// Aliases for the modifier bits so that expected bindings read as sums such as cmd | shift. In the
// cases below, Control, Primary and Ctrl all come out as command, and Super and Meta as control.
constexpr Bits cmd = MenuModifierBits::command;
constexpr Bits shift = MenuModifierBits::shift;
constexpr Bits alt = MenuModifierBits::option;
constexpr Bits super = MenuModifierBits::control;

TEST(LinuxOffsets, ConvertBetweenCodePointsAndUtf16Units)
{
    // Units per character: a 1, é 1, 😀 2, b 1, 👋 2, so 5 code points span 7 UTF-16 units.
    const QString text = QStringLiteral("aé😀b👋");
    struct Case {
        std::int64_t codePoints;
        std::int64_t utf16;
    };
    // Both directions agree on character boundaries; past the end they count on one for one.
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{3, 4}, Case{4, 5}, Case{5, 7}, Case{7, 9}, Case{-1, -1}}) {
        // Traced: 3 code points (a, é, 😀) end at unit 4, and 5 end at unit 7. Past the end each
        // extra point is one unit, so 7 points give 9 units. A negative offset is passed through
        // unchanged.
        EXPECT_EQ(utf16FromCodePoints(text, c.codePoints), c.utf16) << c.codePoints;
        EXPECT_EQ(codePointsFromUtf16(text, c.utf16), c.codePoints) << c.utf16;
    }
    // An offset between the two halves of the emoji counts to the emoji's start.
    EXPECT_EQ(codePointsFromUtf16(text, 3), 2);
    // A lone surrogate is one code point of one unit.
    const QString broken = QString(QChar(0xD83D)) + QStringLiteral("x");
    // The high surrogate with no partner counts as one code point of one unit, so "x" starts at 1
    // and the whole string counts 2 both ways.
    EXPECT_EQ(utf16FromCodePoints(broken, 1), 1);
    EXPECT_EQ(codePointsFromUtf16(broken, 2), 2);
}

// GTK menu strings hold a mnemonic and a menu path before the last ';', and the shortcut comes
// after it. An empty last part means there is no shortcut. Qt strings join modifiers with '+'.
TEST(LinuxMenuKeyBinding, ParsesGtkAndQtNotations)
{
    struct Case {
        const char* binding;
        std::optional<MenuKeyBinding> expected;
    };
    // Taken together, these cases show that a trailing "+" is the key itself, that any unknown
    // modifier in either notation rejects the whole binding, and that in a Qt list separated by
    // ';' the last entry is the shortcut.
    const Case cases[] = {
        {"p;<Alt>e:p;<Primary>v", MenuKeyBinding{QStringLiteral("v"), cmd}},
        {"w;<Alt>f:w;<Primary><Shift>n", MenuKeyBinding{QStringLiteral("n"), cmd | shift}},
        {"o;<Alt>e:r:o;<Primary><Alt>u", MenuKeyBinding{QStringLiteral("u"), cmd | alt}},
        {"d;<Alt>e:d;Delete", MenuKeyBinding{QStringLiteral("Delete"), 0}},
        {"u;<Alt>e:m:u;<Alt>Up", MenuKeyBinding{QStringLiteral("Up"), alt}},
        {"<Alt>e;<Alt>e;", std::nullopt}, // a menu with a mnemonic only
        {"h;<Alt>f:e:h;", std::nullopt},
        {"", std::nullopt},
        {"<Control>c", MenuKeyBinding{QStringLiteral("c"), cmd}},
        {"<Super>c", MenuKeyBinding{QStringLiteral("c"), super}},
        {"Ctrl+C", MenuKeyBinding{QStringLiteral("C"), cmd}},
        {"Ctrl+Shift+Z", MenuKeyBinding{QStringLiteral("Z"), cmd | shift}},
        {"Meta+Alt+K", MenuKeyBinding{QStringLiteral("K"), super | alt}},
        {"Ctrl++", MenuKeyBinding{QStringLiteral("+"), cmd}},
        {"F11", MenuKeyBinding{QStringLiteral("F11"), 0}},
        {"Alt+C;Ctrl+C", MenuKeyBinding{QStringLiteral("C"), cmd}}, // mnemonic first, shortcut last
        {"Hyper+Bogus+C", std::nullopt},
        {"<Bogus>c", std::nullopt},
    };
    // The binding text is echoed on failure, so a failing row can be found in the table.
    for (const Case& c : cases)
        EXPECT_EQ(parseMenuKeyBinding(QString::fromUtf8(c.binding)), c.expected) << c.binding;
}

// Kept: MIME types and other names with a slash. Not kept: upper-case X selection targets, and
// formats in the application/x-qt, application/x-gtk and chromium namespaces. Empty text is not
// kept.
TEST(LinuxClipboardFormats, KeepsDataFormatsOnly)
{
    const std::pair<const char*, bool> cases[] = {
        {"text/plain", true},
        {"text/plain;charset=utf-8", true},
        {"text/html", true},
        {"image/png", true},
        {"text/uri-list", true},
        {"x-special/gnome-copied-files", true},
        {"TARGETS", false},
        {"MULTIPLE", false},
        {"TIMESTAMP", false},
        {"SAVE_TARGETS", false},
        {"UTF8_STRING", false},
        {"COMPOUND_TEXT", false},
        {"application/x-qt-image", false},
        {"application/x-qt-windows-mime;value=\"x\"", false},
        {"chromium/x-web-custom-data", false},
        {"application/x-gtk-text-buffer-rich-text", false},
        {"", false},
    };
    // Each row is one format string and whether it is kept.
    for (const auto& [format, kept] : cases) EXPECT_EQ(isSnapshotFormat(QString::fromUtf8(format)), kept) << format;
}

// The stored codes map to keysyms by the key's position, for example 0x05 gives g and 0x7E gives
// the Up arrow.
TEST(LinuxShortcutKeys, MapsStoredKeyCodesToKeysyms)
{
    EXPECT_EQ(keysymForCarbonKeyCode(0x05), static_cast<unsigned long>(XK_g));
    EXPECT_EQ(keysymForCarbonKeyCode(0x00), static_cast<unsigned long>(XK_a));
    EXPECT_EQ(keysymForCarbonKeyCode(0x1D), static_cast<unsigned long>(XK_0));
    EXPECT_EQ(keysymForCarbonKeyCode(0x31), static_cast<unsigned long>(XK_space));
    EXPECT_EQ(keysymForCarbonKeyCode(0x7A), static_cast<unsigned long>(XK_F1));
    EXPECT_EQ(keysymForCarbonKeyCode(0x7E), static_cast<unsigned long>(XK_Up));
    EXPECT_EQ(keysymForCarbonKeyCode(0x0A), 0ul); // the ISO section key: none on an ANSI map
    // Codes without a mapping give 0 and do not fail, up to the largest 32-bit value.
    EXPECT_EQ(keysymForCarbonKeyCode(0x7F), 0ul);
    EXPECT_EQ(keysymForCarbonKeyCode(0xFFFFFFFF), 0ul);
}

TEST(LinuxDesktopFiles, ReadTheEntryAndItsLocalizedName)
{
    // This input has a comment line, spaces around '=' in StartupWMClass, and a second group whose
    // Name must not replace the entry's own.
    const QByteArray file = "# comment\n[Desktop Entry]\nName=Mousepad\nName[de]=Mauspad\nName[pt_BR]=Bloco\n"
                            "StartupWMClass = Mousepad\nExec=mousepad %U\n[Desktop Action new]\nName=New Window\n";
    // Only the [Desktop Entry] group is read, so Name stays "Mousepad" and not "New Window".
    const auto entry = parseDesktopEntry(file);
    EXPECT_EQ(entry.value(QStringLiteral("Name")), QStringLiteral("Mousepad"));
    EXPECT_EQ(entry.value(QStringLiteral("StartupWMClass")), QStringLiteral("Mousepad"));
    // "de_DE.UTF-8" has no exact key, so the encoding and then the country are dropped, which
    // finds Name[de]. "pt_BR" matches exactly. "fr_FR" and an empty locale fall back to plain
    // Name.
    EXPECT_EQ(localizedDesktopName(entry, QStringLiteral("de_DE.UTF-8")), QStringLiteral("Mauspad"));
    EXPECT_EQ(localizedDesktopName(entry, QStringLiteral("pt_BR")), QStringLiteral("Bloco"));
    EXPECT_EQ(localizedDesktopName(entry, QStringLiteral("fr_FR")), QStringLiteral("Mousepad"));
    EXPECT_EQ(localizedDesktopName(entry, QString()), QStringLiteral("Mousepad"));
    // A file without a [Desktop Entry] group has no name at all, not even a fallback.
    EXPECT_EQ(localizedDesktopName(parseDesktopEntry("[Other]\nName=x\n"), QStringLiteral("C")), std::nullopt);
}

TEST(LinuxFlatpak, FindsTheApplicationIdInTheCgroup)
{
    // The id is read from the scope name, between "app-flatpak-" and the trailing
    // "-<number>.scope".
    EXPECT_EQ(flatpakIdFromCgroup("0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
                                  "app-flatpak-org.gnome.TextEditor-12345.scope\n"),
              QStringLiteral("org.gnome.TextEditor"));
    // A session scope names no application, so the result is empty.
    EXPECT_EQ(flatpakIdFromCgroup("0::/user.slice/user-1000.slice/session-2.scope\n"), std::nullopt);
}

} // namespace
} // namespace qm::linux_rules
