/*
 * Table-driven checks of the pure Linux rules. They cover how text offsets convert between code
 * points, UTF-16 units and Gecko's padded count, and how a text change shrinks to one edit that
 * keeps surrogate pairs whole. They also cover how the unit of an insert is probed, how menu key
 * bindings, clipboard formats, key codes, xkb options, desktop entries and cgroups are read, and
 * which keyring store is chosen. Each test feeds literal inputs to one function and compares the
 * result. Where a function has an inverse, the test also checks the way back.
 */
#include "linux_platform/LinuxRules.h"

#include "platform/Accessibility.h"

#include <X11/keysym.h>

#include <gtest/gtest.h>

namespace qm::linux_rules {
namespace {

using Bits = std::int64_t;
constexpr Bits cmd = MenuModifierBits::command;
constexpr Bits shift = MenuModifierBits::shift;
constexpr Bits alt = MenuModifierBits::option;
// Super and Meta are expected as the control bit, while Control, Ctrl and Primary are expected as
// the command bit.
constexpr Bits super = MenuModifierBits::control;

TEST(LinuxOffsets, ConvertBetweenCodePointsAndUtf16Units)
{
    // 5 code points but 7 UTF-16 units: each emoji takes two units.
    const QString text = QStringLiteral("aé😀b👋");
    struct Case {
        std::int64_t codePoints;
        std::int64_t utf16;
    };
    // Both directions agree on character boundaries; past the end they count on one for one.
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{3, 4}, Case{4, 5}, Case{5, 7}, Case{7, 9}, Case{-1, -1}}) {
        // Code point 3 lies after a, é and the first emoji, so 1+1+2 = 4 units. Code point 7 is
        // two past the 5-point end, so it maps to 7+2 = 9.
        EXPECT_EQ(utf16FromCodePoints(text, c.codePoints), c.utf16) << c.codePoints;
        EXPECT_EQ(codePointsFromUtf16(text, c.utf16), c.codePoints) << c.utf16;
    }
    // An offset between the two halves of the emoji counts to the emoji's start.
    EXPECT_EQ(codePointsFromUtf16(text, 3), 2);
    // A lone surrogate is one code point of one unit.
    const QString broken = QString(QChar(0xD83D)) + QStringLiteral("x");
    // The unpaired high surrogate counts as one code point, so code point 1 maps to unit 1 rather
    // than 2.
    EXPECT_EQ(utf16FromCodePoints(broken, 1), 1);
    EXPECT_EQ(codePointsFromUtf16(broken, 2), 2);
}

TEST(LinuxOffsets, TheUnitIsReadOffWhatTheElementAnswers)
{
    // Gecko's form adds U+FEFF after each character beyond U+FFFF. Read that way, the text has 15
    // code points and 17 UTF-16 units.
    const QString text = QStringLiteral("Ça 😀 wörld, 👋");          // 13 code points, 15 UTF-16 units
    const QString padded = QStringLiteral("Ça 😀\uFEFF wörld, 👋\uFEFF"); // as Gecko reads it
    struct Case {
        QString read;
        std::int64_t count;
        OffsetUnit unit;
    };
    // offsetUnitOf compares the count the element reports with the counts the read text gives in
    // each unit. "plain é" fits both code points and UTF-16 (7 each), and code points wins that
    // tie.
    const Case cases[] = {
        {text, 13, OffsetUnit::codePoints}, // GTK, whatever the toolkit's name
        {text, 15, OffsetUnit::utf16},      // Qt, and LibreOffice that calls itself "gtk"
        {padded, 15, OffsetUnit::geckoPadded},
        {padded, 17, OffsetUnit::utf16},    // a U+FEFF of the user's own in a UTF-16 program
        {text, 99, OffsetUnit::codePoints}, // an answer that fits neither: the AT-SPI convention
        {QStringLiteral("plain é"), 7, OffsetUnit::codePoints},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(offsetUnitOf(c.read, c.count), c.unit) << c.read.toStdString() << c.count;
        // And back: the count each unit gives, where the answer fitted one.
        if (c.count != 99) {
            // The 99 case is skipped because no unit yields that count.
            EXPECT_EQ(characterCount(c.read, c.unit), c.count) << c.read.toStdString();
        }
    }
    // When no character lies beyond U+FFFF, every unit gives the same count, so the answer cannot
    // decide the unit.
    EXPECT_FALSE(decidesOffsetUnit(QStringLiteral("plain é")));
    EXPECT_TRUE(decidesOffsetUnit(text));

    // geckoPadded drops only the U+FEFF that follows an astral character. utf16 keeps the read
    // text whole.
    EXPECT_EQ(textInUnit(padded, OffsetUnit::geckoPadded), text);
    EXPECT_EQ(textInUnit(padded, OffsetUnit::utf16), padded);
    const QString ownMarks = QStringLiteral("\uFEFFa\uFEFF"); // not after a character beyond U+FFFF: the user's
    EXPECT_EQ(textInUnit(ownMarks, OffsetUnit::geckoPadded), ownMarks);

    // "wörld" and the final emoji, in each unit, map to the same UTF-16 offsets and back.
    struct Offsets {
        OffsetUnit unit;
        std::int64_t wStart, wEnd, end;
    };
    for (const Offsets& o : {Offsets{OffsetUnit::codePoints, 5, 10, 13}, Offsets{OffsetUnit::utf16, 6, 11, 15},
                             Offsets{OffsetUnit::geckoPadded, 6, 11, 15}}) {
        // In code points "wörld" starts at 5 (Ç, a, space, emoji, space), but in UTF-16 it starts
        // at 6. The end is 13 against 15. geckoPadded offsets equal the UTF-16 ones because emoji
        // plus padding counts two.
        EXPECT_EQ(utf16FromElementOffset(text, o.unit, o.wStart), 6);
        EXPECT_EQ(utf16FromElementOffset(text, o.unit, o.wEnd), 11);
        EXPECT_EQ(utf16FromElementOffset(text, o.unit, o.end), 15);
        EXPECT_EQ(elementOffsetFromUtf16(text, o.unit, 6), o.wStart);
        EXPECT_EQ(elementOffsetFromUtf16(text, o.unit, 15), o.end);
        // Confirms that UTF-16 offset 6, length 5, really is "wörld".
        EXPECT_EQ(text.mid(6, 5), QStringLiteral("wörld"));
    }
}

// Offsets near a known place are converted from the stretch of text read from there alone.
TEST(LinuxOffsets, AStretchReadFromAKnownPlaceConvertsTheOffsetsInIt)
{
    // The stretch is 5 code points and 7 UTF-16 units. The emoji sit at units 0–1 and 5–6.
    const QString stretch = QStringLiteral("😀 wö👋");
    const QString padded = QStringLiteral("😀\uFEFF wö👋\uFEFF");
    struct Case {
        const char* name;
        QString read;
        OffsetUnit unit;
        std::int64_t utf16;
        std::optional<std::int64_t> units;
    };
    // elementUnitsInto counts element units from the stretch's start up to a UTF-16 offset. For
    // GTK, offset 2 is 1 code point and 7 is 5. An offset inside a pair, beyond 7 or negative
    // gives no answer.
    const Case cases[] = {
        {"GTK after the emoji", stretch, OffsetUnit::codePoints, 2, 1},
        {"GTK at the end", stretch, OffsetUnit::codePoints, 7, 5},
        {"Qt after the emoji", stretch, OffsetUnit::utf16, 2, 2},
        {"Gecko after the emoji", padded, OffsetUnit::geckoPadded, 2, 2},
        {"Gecko at the end", padded, OffsetUnit::geckoPadded, 7, 7},
        {"inside the first emoji", stretch, OffsetUnit::codePoints, 1, std::nullopt},
        {"inside the last emoji", stretch, OffsetUnit::utf16, 6, std::nullopt},
        {"inside, padded", padded, OffsetUnit::geckoPadded, 1, std::nullopt},
        {"past the stretch", stretch, OffsetUnit::codePoints, 8, std::nullopt},
        {"before it", stretch, OffsetUnit::codePoints, -1, std::nullopt},
        {"at its start", stretch, OffsetUnit::codePoints, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(elementUnitsInto(c.read, c.unit, c.utf16), c.units) << c.name;
}

// minimalEdit returns start, removed count and inserted text. The edit always spans at least the
// selection, held to the text.
TEST(LinuxTextEdits, ReplaceOnlyTheRangeTheSelectionCovers)
{
    struct Case {
        const char* before;
        const char* after;
        std::int64_t selectionStart, selectionEnd;
        TextEdit expected;
    };
    // In the first case the differing letters sit at 7–8. The edit still starts at 6 and removes
    // 3, covering the selection 6..9. With no change ("same"), the selected "am" is replaced by
    // itself.
    const Case cases[] = {
        {"Ça va teh day", "Ça va the day", 6, 9, {6, 3, QStringLiteral("the")}},
        // Equal edits in different places: the selection decides.
        {"foo bar bar", "foo bar bar bar", 4, 7, {4, 3, QStringLiteral("bar bar")}},
        {"foo bar bar", "foo bar bar bar", 8, 11, {8, 3, QStringLiteral("bar bar")}},
        {"aaa", "aa", 0, 1, {0, 1, QString()}},
        {"same", "same", 1, 3, {1, 2, QStringLiteral("am")}},
        {"", "new", 0, 0, {0, 0, QStringLiteral("new")}},
        {"gone", "", 0, 4, {0, 4, QString()}},
        // A selection past the end (a stale caret) is held to the text.
        {"abc", "abXc", 7, 9, {2, 1, QStringLiteral("Xc")}},
        // Two emoji sharing a high surrogate: the edit never starts or ends inside a pair.
        {"x😀y", "x😁y", 1, 3, {1, 2, QStringLiteral("😁")}},
        {"😀😀", "😀😁", 2, 4, {2, 2, QStringLiteral("😁")}},
        {"😀😀", "😀😁", 3, 4, {2, 2, QStringLiteral("😁")}},
        {"😀b", "\U00010600b", 0, 0, {0, 2, QStringLiteral("\U00010600")}}, // same low surrogate
    };
    // Every case is checked twice: against the expected edit, and by applying the edit to the text
    // to get the new text back.
    for (const Case& c : cases) {
        const QString before = QString::fromUtf8(c.before);
        const QString after = QString::fromUtf8(c.after);
        const TextEdit edit = minimalEdit(before, after, c.selectionStart, c.selectionEnd);
        EXPECT_EQ(edit, c.expected) << c.before << " -> " << c.after << ": " << edit.start << "+" << edit.removed
                                    << " " << edit.inserted.toStdString();
        EXPECT_EQ(QString(before).replace(edit.start, edit.removed, edit.inserted), after) << c.before;
    }
}

// insertProbeLength finds a length at which the first units and the first UTF-8 bytes both end on
// a character boundary yet differ. In each case shown it is the shortest such length.
TEST(LinuxTextEdits, TheInsertUnitIsProbedWithALengthThatLandsATruePrefixEitherWay)
{
    struct Probe {
        QString text;
        std::optional<std::int64_t> length;
    };
    // For "the wörld 👋", length 6 would cut ö in bytes. Length 7 gives "the wör" as units and "the
    // wö" as bytes (5 ASCII bytes plus ö's two).
    const Probe probes[] = {
        {QStringLiteral("plain"), std::nullopt},        // every unit counts alike
        {QStringLiteral("é"), std::nullopt},            // one byte would cut the character
        {QStringLiteral("aé"), std::nullopt},
        {QStringLiteral("日本"), std::nullopt},
        {QStringLiteral("éx"), 2},                       // "éx" as units, "é" as bytes
        {QStringLiteral("éé"), 2},
        {QStringLiteral("日xyz"), 3},
        {QStringLiteral("😀ab"), 4},                     // never between the halves of the emoji
        {QStringLiteral("the wörld 👋"), 7},
    };
    for (const Probe& p : probes) {
        EXPECT_EQ(insertProbeLength(p.text), p.length) << p.text.toStdString();
        if (!p.length) continue;
        const QString units = p.text.left(*p.length);
        const QString bytes = QString::fromUtf8(p.text.toUtf8().left(*p.length));
        EXPECT_NE(units, bytes) << p.text.toStdString();
        // Whichever prefix landed in the program tells the unit. The whole text counts as UTF-16.
        // Nothing landed, or a U+FFFD after the byte prefix, gives no answer.
        EXPECT_EQ(insertUnitFromLanded(p.text, *p.length, units), InsertUnit::utf16) << p.text.toStdString();
        EXPECT_EQ(insertUnitFromLanded(p.text, *p.length, bytes), InsertUnit::utf8Bytes) << p.text.toStdString();
        EXPECT_EQ(insertUnitFromLanded(p.text, *p.length, p.text), InsertUnit::utf16) << "length ignored";
        EXPECT_EQ(insertUnitFromLanded(p.text, *p.length, QString()), std::nullopt) << "nothing landed";
        EXPECT_EQ(insertUnitFromLanded(p.text, *p.length, bytes + QChar(0xFFFD)), std::nullopt);
    }
    EXPECT_FALSE(insertUnitMatters(QStringLiteral("ascii only")));
    EXPECT_TRUE(insertUnitMatters(QStringLiteral("é")));
    // w, ö and the emoji take 1+1+2 = 4 units but 1+2+4 = 7 bytes.
    EXPECT_EQ(insertLength(QStringLiteral("wö👋"), InsertUnit::utf16), 4);
    EXPECT_EQ(insertLength(QStringLiteral("wö👋"), InsertUnit::utf8Bytes), 7);

    struct Grow {
        const char* before;
        TextEdit edit;
        std::optional<TextEdit> grown;
    };
    // 40 ASCII characters separate the final e from the only other non-ASCII character.
    const QString filler(40, u'x');
    // probeableEdit widens the edit over neighbouring characters, rightward first, until its
    // inserted text has a probe length.
    const Grow grows[] = {
        {"cafe au lait", {3, 1, QStringLiteral("é")}, TextEdit{3, 2, QStringLiteral("é ")}}, // to the right first
        {"cafe", {3, 1, QStringLiteral("é")}, std::nullopt},                                 // nothing after, ASCII before
        {"Ça cafe", {6, 1, QStringLiteral("é")}, TextEdit{0, 7, QStringLiteral("Ça café")}}, // to the left, to the Ç
        {"ab😀cdefgh", {1, 1, QStringLiteral("é")}, TextEdit{1, 6, QStringLiteral("é😀cde")}}, // over a whole emoji
        {"teh day", {0, 3, QStringLiteral("the wörld 👋")}, TextEdit{0, 3, QStringLiteral("the wörld 👋")}},
        {"", {0, 0, QStringLiteral("日")}, std::nullopt},
    };
    for (const Grow& g : grows) {
        const QString before = QString::fromUtf8(g.before);
        EXPECT_EQ(probeableEdit(before, g.edit), g.grown) << g.before;
        if (g.grown) {
            // A grown edit must produce the same text as the edit it replaces.
            EXPECT_EQ(QString(before).replace(g.grown->start, g.grown->removed, g.grown->inserted),
                      QString(before).replace(g.edit.start, g.edit.removed, g.edit.inserted));
        }
    }
    // Far from any other character it stops rather than rewrite much of the text.
    EXPECT_EQ(probeableEdit(QStringLiteral("é") + filler + QStringLiteral("e"), {41, 1, QStringLiteral("é")}), std::nullopt);
}

TEST(LinuxMenuKeyBinding, ParsesGtkAndQtNotations)
{
    struct Case {
        const char* binding;
        std::optional<MenuKeyBinding> expected;
    };
    // In a field list split by ';', only the last field is the shortcut. An empty last field means
    // a mnemonic alone. GTK's <...> tags and Qt's "+" joins are both read, and "Ctrl++" names the
    // key "+". An unknown modifier rejects the whole binding.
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
    for (const Case& c : cases)
        EXPECT_EQ(parseMenuKeyBinding(QString::fromUtf8(c.binding)), c.expected) << c.binding;
}

TEST(LinuxClipboardFormats, KeepsDataFormatsOnly)
{
    // Kept are MIME types, including x-special. Dropped are selection protocol targets, bare atom
    // names, toolkit- and browser-private types, and the empty name.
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
    for (const auto& [format, kept] : cases) EXPECT_EQ(isSnapshotFormat(QString::fromUtf8(format)), kept) << format;
}

TEST(LinuxShortcutKeys, MapsStoredKeyCodesToKeysyms)
{
    // The codes are stored in the CarbonModifier-era numbering and converted to X keysyms here.
    EXPECT_EQ(keysymForCarbonKeyCode(0x05), static_cast<unsigned long>(XK_g));
    EXPECT_EQ(keysymForCarbonKeyCode(0x00), static_cast<unsigned long>(XK_a));
    EXPECT_EQ(keysymForCarbonKeyCode(0x1D), static_cast<unsigned long>(XK_0));
    EXPECT_EQ(keysymForCarbonKeyCode(0x31), static_cast<unsigned long>(XK_space));
    EXPECT_EQ(keysymForCarbonKeyCode(0x7A), static_cast<unsigned long>(XK_F1));
    EXPECT_EQ(keysymForCarbonKeyCode(0x7E), static_cast<unsigned long>(XK_Up));
    // A code with no entry, like those below, and any code far out of range give 0.
    EXPECT_EQ(keysymForCarbonKeyCode(0x0A), 0ul); // the ISO section key: none on an ANSI map
    EXPECT_EQ(keysymForCarbonKeyCode(0x7F), 0ul);
    EXPECT_EQ(keysymForCarbonKeyCode(0xFFFFFFFF), 0ul);
}

TEST(LinuxShortcutKeys, LatinKeysymsHaveTheirUsKey)
{
    struct Case {
        unsigned long keysym;
        const char* name;
    };
    // Both ends of every row, capitals like their letter; nothing for keys every layout keeps.
    for (const Case& c : {Case{XK_g, "AC05"}, Case{XK_G, "AC05"}, Case{XK_c, "AB03"}, Case{XK_v, "AB04"},
                          Case{XK_1, "AE01"}, Case{XK_equal, "AE12"}, Case{XK_q, "AD01"},
                          Case{XK_bracketright, "AD12"}, Case{XK_a, "AC01"}, Case{XK_apostrophe, "AC11"},
                          Case{XK_z, "AB01"}, Case{XK_slash, "AB10"}, Case{XK_grave, "TLDE"},
                          Case{XK_backslash, "BKSL"}, Case{XK_space, "SPCE"}, Case{XK_Left, ""},
                          Case{XK_F5, ""}, Case{XK_Cyrillic_pe, ""}, Case{XK_exclam, ""}})
        EXPECT_EQ(usKeyNameForKeysym(c.keysym), QByteArray(c.name)) << c.keysym;
}

TEST(LinuxShortcutKeys, LayoutSwitchesComeFromTheXkbOptions)
{
    using namespace CarbonModifier;
    const LayoutSwitch altShift{option | shift, std::nullopt, QStringLiteral("Alt+Shift")};
    const LayoutSwitch ctrlShift{command | shift, std::nullopt, QStringLiteral("Ctrl+Shift")};
    // 0x31 is the space key's code, as the keysym test above maps it.
    const LayoutSwitch altSpace{option, 0x31u, QStringLiteral("Alt+Space")};
    const LayoutSwitch leftSuper{control, std::nullopt, QStringLiteral("Left Super")};
    struct Case {
        const char* options;
        std::vector<LayoutSwitch> switches;
    };
    // Options are split on commas, with spaces allowed. Only grp: entries the function knows yield
    // switches, in option order. Two options that mean the same chord give one entry.
    const Case cases[] = {
        {"", {}},
        {"grp:alt_shift_toggle", {altShift}},
        {"ctrl:nocaps, grp:ctrl_shift_toggle,grp_led:scroll", {ctrlShift}},
        {"grp:alt_space_toggle,grp:alt_shift_toggle", {altSpace, altShift}},
        {"grp:lwin_toggle,grp:win_menu_switch", {leftSuper}}, // one entry for one chord
        // Keys a shortcut does not hold: right-hand keys, locks, both keys of one modifier.
        {"grp:caps_toggle,grp:toggle,grp:rctrl_toggle,grp:shifts_toggle,grp:menu_toggle,grp:rctrl_rshift_toggle", {}},
        {"grp:alt_shift_toggle_bidir", {}}, // a name we do not know is not guessed at
    };
    for (const Case& c : cases) EXPECT_EQ(layoutSwitchesFromXkbOptions(QString::fromLatin1(c.options)), c.switches) << c.options;
}

TEST(LinuxDesktopFiles, ReadTheEntryAndItsLocalizedName)
{
    // Keys outside [Desktop Entry] are ignored, so the action's Name does not override the
    // entry's. Spaces around '=' are trimmed.
    const QByteArray file = "# comment\n[Desktop Entry]\nName=Mousepad\nName[de]=Mauspad\nName[pt_BR]=Bloco\n"
                            "StartupWMClass = Mousepad\nExec=mousepad %U\n[Desktop Action new]\nName=New Window\n";
    const auto entry = parseDesktopEntry(file);
    EXPECT_EQ(entry.value(QStringLiteral("Name")), QStringLiteral("Mousepad"));
    EXPECT_EQ(entry.value(QStringLiteral("StartupWMClass")), QStringLiteral("Mousepad"));
    // "de_DE.UTF-8" finds Name[de] once the country and encoding are dropped. An unmatched or
    // empty locale falls back to the plain Name.
    EXPECT_EQ(localizedDesktopName(entry, QStringLiteral("de_DE.UTF-8")), QStringLiteral("Mauspad"));
    EXPECT_EQ(localizedDesktopName(entry, QStringLiteral("pt_BR")), QStringLiteral("Bloco"));
    EXPECT_EQ(localizedDesktopName(entry, QStringLiteral("fr_FR")), QStringLiteral("Mousepad"));
    EXPECT_EQ(localizedDesktopName(entry, QString()), QStringLiteral("Mousepad"));
    // Without a [Desktop Entry] group there is no name at all.
    EXPECT_EQ(localizedDesktopName(parseDesktopEntry("[Other]\nName=x\n"), QStringLiteral("C")), std::nullopt);
}

TEST(LinuxFlatpak, FindsTheApplicationIdInTheCgroup)
{
    // The id is taken from an "app-flatpak-<id>-<number>.scope" part of the cgroup line.
    EXPECT_EQ(flatpakIdFromCgroup("0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
                                  "app-flatpak-org.gnome.TextEditor-12345.scope\n"),
              QStringLiteral("org.gnome.TextEditor"));
    EXPECT_EQ(flatpakIdFromCgroup("0::/user.slice/user-1000.slice/session-2.scope\n"), std::nullopt);
}

TEST(LinuxKeyring, TheCheckFollowsTheStoreTheLibraryPicks)
{
    using K = KeyringBackend;
    struct Case {
        const char* name;
        SessionEnvironment session;
        bool kwallet5Present;
        KeyringBackend expected;
    };
    // From these cases, a named desktop other than KDE decides before the KDE variables.
    // "ubuntu:GNOME" is not read as KDE. KDE 4 gives kwallet4 whether or not KWallet 5 is present.
    // Plasma 5 falls back to the Secret Service without it, and version 6 always does.
    const Case cases[] = {
        {"no desktop named", {}, true, K::secretService},
        {"GNOME", {"GNOME", "gnome", "", "", ""}, true, K::secretService},
        {"Plasma 5 with KWallet", {"KDE", "plasma", "", "true", "5"}, true, K::kwallet5},
        {"Plasma 5 without KWallet", {"KDE", "plasma", "", "true", "5"}, false, K::secretService},
        {"Plasma 6 (unknown to the library)", {"KDE", "plasma", "", "true", "6"}, true, K::secretService},
        {"KDE 4", {"KDE", "", "", "", "4"}, false, K::kwallet4},
        {"kde4 session name", {"", "kde4", "", "", ""}, false, K::kwallet4},
        {"XFCE before the KDE variables", {"XFCE", "", "", "true", "5"}, true, K::secretService},
        {"ubuntu:GNOME is no exact match", {"ubuntu:GNOME", "ubuntu", "", "", ""}, true, K::secretService},
        {"only KDE_FULL_SESSION", {"", "", "", "true", "5"}, true, K::kwallet5},
        {"GNOME session id first", {"", "", "this-is-deprecated", "true", "5"}, true, K::secretService},
    };
    for (const Case& c : cases) EXPECT_EQ(keyringBackend(c.session, c.kwallet5Present), c.expected) << c.name;
    // The D-Bus names checked for each store.
    EXPECT_EQ(keyringServiceName(K::secretService), QStringLiteral("org.freedesktop.secrets"));
    EXPECT_EQ(keyringServiceName(K::kwallet5), QStringLiteral("org.kde.kwalletd5"));
}

} // namespace
} // namespace qm::linux_rules
