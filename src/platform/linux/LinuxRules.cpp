/*
 * Helpers for the Linux platform, covering several areas. They convert text offsets between code
 * points, UTF-16 units and Gecko's padded form, and find the smallest edit between two texts along
 * with a probe that shows whether an editor counts insertions in UTF-16 units or UTF-8 bytes. They
 * also parse GTK and Qt menu accelerators, filter clipboard formats, map stored key codes to X
 * keysyms and XKB key names, read XKB layout-switch options and desktop entries, and choose a
 * keyring backend from session variables. Offset work starts at offsetUnitOf, which decides the
 * unit from read text and a reported count; textInUnit, the conversion pairs and elementUnitsInto
 * then use that unit. The insert probe is insertProbeLength, grown to fit by probeableEdit and
 * judged by insertUnitFromLanded.
 */
#include "linux_platform/LinuxRules.h"

#include "platform/Accessibility.h"

#include <QRegularExpression>

#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace qm::linux_rules {

namespace {
// UTF-16 units of the character at `i`: 2 for a well-formed surrogate pair, else 1.
int unitsAt(const QString& text, std::int64_t i)
{
    return QChar::isHighSurrogate(text.at(i).unicode()) && i + 1 < text.size()
            && QChar::isLowSurrogate(text.at(i + 1).unicode())
        ? 2
        : 1;
}
} // namespace

// Walks characters from the start, adding 1 or 2 units each; code points beyond the text's end add
// one unit each, so the result can exceed text.size(), and a negative count passes through. E.g.
// "a😀b" (4 units): codePoints 2 gives 1+2 = 3; codePoints 5 gives 4 units after 3 characters plus
// 2, so 6.
std::int64_t utf16FromCodePoints(const QString& text, std::int64_t codePoints)
{
    std::int64_t units = 0;
    std::int64_t seen = 0;
    for (; seen < codePoints && units < text.size(); ++seen) units += unitsAt(text, units);
    return units + (codePoints - seen);
}

// The inverse walk: counts characters until utf16 units are covered, and units past the end count
// one code point each. E.g. "a😀b" with utf16 2: 'a' covers 1, the pair would reach 3 > 2, so 1.
std::int64_t codePointsFromUtf16(const QString& text, std::int64_t utf16)
{
    std::int64_t units = 0;
    std::int64_t points = 0;
    for (; units < utf16 && units < text.size(); ++points) {
        const int step = unitsAt(text, units);
        if (units + step > utf16) return points; // inside a pair: the character's start
        units += step;
    }
    return points + (utf16 - units);
}

namespace {
// A U+FEFF counts as padding only right after a low surrogate; anywhere else it is real text and
// is kept.
bool isPadding(const QString& text, qsizetype i)
{
    return text.at(i) == QChar(0xFEFF) && i > 0 && text.at(i - 1).isLowSurrogate();
}
} // namespace

// Without a high surrogate, code points and UTF-16 units count alike, so the read text cannot tell
// the units apart.
bool decidesOffsetUnit(const QString& readText)
{
    return std::any_of(readText.cbegin(), readText.cend(), [](QChar c) { return c.isHighSurrogate(); });
}

// Compares the reported characterCount with counts of the read text. points is the size minus the
// low surrogates, so padding U+FEFF characters are counted. Padded means every low surrogate is
// directly followed by U+FEFF. E.g. one pair plus U+FEFF (3 units): points 2; a count of 2 gives
// geckoPadded, 3 gives utf16, anything else codePoints.
OffsetUnit offsetUnitOf(const QString& readText, std::int64_t characterCount)
{
    if (!decidesOffsetUnit(readText)) return OffsetUnit::codePoints;
    const std::int64_t points = readText.size() - std::count_if(readText.cbegin(), readText.cend(), [](QChar c) {
                                    return c.isLowSurrogate();
                                });
    bool padded = true;
    for (qsizetype i = 0; i < readText.size() && padded; ++i)
        if (readText.at(i).isLowSurrogate()) padded = i + 1 < readText.size() && readText.at(i + 1) == QChar(0xFEFF);
    // The padded test comes first. A count matching neither test, like text that cannot decide,
    // falls back to code points.
    if (padded && characterCount == points) return OffsetUnit::geckoPadded;
    if (characterCount == readText.size()) return OffsetUnit::utf16;
    return OffsetUnit::codePoints;
}

// Only geckoPadded text changes: each U+FEFF after a low surrogate is dropped, giving the text the
// other offset functions work on.
QString textInUnit(const QString& readText, OffsetUnit unit)
{
    if (unit != OffsetUnit::geckoPadded) return readText;
    QString text;
    text.reserve(readText.size());
    for (qsizetype i = 0; i < readText.size(); ++i)
        if (!isPadding(readText, i)) text.append(readText.at(i));
    return text;
}

// Gecko's offsets count the padded text's code points, which are the unpadded text's UTF-16 units.
std::int64_t utf16FromElementOffset(const QString& text, OffsetUnit unit, std::int64_t offset)
{
    // utf16 and geckoPadded offsets pass through unchanged; only code-point offsets are walked
    // over text.
    return unit == OffsetUnit::codePoints ? utf16FromCodePoints(text, offset) : offset;
}

std::int64_t elementOffsetFromUtf16(const QString& text, OffsetUnit unit, std::int64_t utf16)
{
    return unit == OffsetUnit::codePoints ? codePointsFromUtf16(text, utf16) : utf16;
}

// Converts a UTF-16 position in the unpadded stretch to the element's unit. It gives nothing
// outside 0..size or between a pair's halves. E.g. "a😀": utf16 2 splits the pair, so nothing;
// utf16 3 in codePoints gives 2.
std::optional<std::int64_t> elementUnitsInto(const QString& readStretch, OffsetUnit unit, std::int64_t utf16)
{
    const QString text = textInUnit(readStretch, unit);
    if (utf16 < 0 || utf16 > text.size()) return std::nullopt;
    if (utf16 > 0 && utf16 < text.size() && text.at(utf16 - 1).isHighSurrogate() && text.at(utf16).isLowSurrogate())
        return std::nullopt;
    return elementOffsetFromUtf16(text, unit, utf16);
}

std::int64_t characterCount(const QString& readText, OffsetUnit unit)
{
    // Gecko's padding makes its code points count as the UTF-16 units of the unpadded text.
    if (unit == OffsetUnit::utf16) return readText.size();
    // Code points and geckoPadded both subtract one unit per high surrogate. E.g. a pair plus
    // U+FEFF (3 units) gives 2.
    return readText.size() - std::count_if(readText.cbegin(), readText.cend(), [](QChar c) { return c.isHighSurrogate(); });
}

TextEdit minimalEdit(const QString& before, const QString& after, std::int64_t selectionStart, std::int64_t selectionEnd)
{
    // Any shorter prefix and suffix give the same text; the selection says which of the equal
    // edits the user made.
    selectionStart = std::clamp<std::int64_t>(selectionStart, 0, before.size());
    // Both ends are clamped into before, the end never ahead of the start, so a reversed or
    // out-of-range selection still bounds the scans.
    selectionEnd = std::clamp<std::int64_t>(selectionEnd, selectionStart, before.size());
    const std::int64_t shorter = std::min<std::int64_t>(before.size(), after.size());
    // The common prefix may not pass the selection's start. E.g. before "aa", after "aaa", caret
    // at 1: prefix 1, suffix 1, giving start 1, removed 0, inserted "a".
    std::int64_t prefix = 0;
    while (prefix < std::min<std::int64_t>(shorter, selectionStart) && before.at(prefix) == after.at(prefix)) ++prefix;
    // The suffix may neither reach into the selection nor overlap the prefix in the shorter text.
    const std::int64_t suffixLimit = std::min<std::int64_t>(shorter - prefix, before.size() - selectionEnd);
    std::int64_t suffix = 0;
    while (suffix < suffixLimit && before.at(before.size() - 1 - suffix) == after.at(after.size() - 1 - suffix))
        ++suffix;
    // Never split a surrogate pair.
    if (prefix > 0 && before.at(prefix - 1).isHighSurrogate()) --prefix;
    if (suffix > 0 && before.at(before.size() - suffix).isLowSurrogate()) --suffix;
    // The removed span lies between prefix and suffix in before; the inserted text is the same
    // span of after.
    return TextEdit{prefix, before.size() - suffix - prefix, after.mid(prefix, after.size() - suffix - prefix)};
}

// The length an editor is told for text: UTF-16 units, else UTF-8 bytes. E.g. "é" is 1 unit but 2
// bytes.
std::int64_t insertLength(const QString& text, InsertUnit unit)
{
    return unit == InsertUnit::utf16 ? text.size() : text.toUtf8().size();
}

// ASCII-only text has equal unit and byte counts, so the unit only matters when some unit is 0x80
// or above.
bool insertUnitMatters(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0x80; });
}

// Finds the shortest length at which both cuts are whole: no split surrogate pair and no split
// UTF-8 sequence. Its first bytes must also hold non-ASCII, so inserting that many units and that
// many bytes lands different text. E.g. "éa" gives 2 ("éa" against "é"). "aé" gives nothing:
// length 1 is all ASCII, and length 2 ends inside é's bytes.
std::optional<std::int64_t> insertProbeLength(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    const std::int64_t limit = std::min<std::int64_t>(text.size(), utf8.size());
    for (std::int64_t length = 1; length <= limit; ++length) {
        const bool wholeUnits = length == text.size() || !text.at(length).isLowSurrogate();
        // A byte whose top two bits are 10 continues a UTF-8 sequence, so cutting before it would
        // split a character.
        const bool wholeBytes = length == utf8.size() || (static_cast<unsigned char>(utf8.at(length)) & 0xC0) != 0x80;
        // The first `length` bytes differ from the first `length` units once they hold a non-ASCII byte.
        const bool differ = std::any_of(utf8.cbegin(), utf8.cbegin() + length, [](char b) { return b & 0x80; });
        if (wholeUnits && wholeBytes && differ) return length;
    }
    return std::nullopt;
}

// The first probeLength units, or the whole text, mean the editor counted UTF-16 units. The text
// decoded from the first probeLength bytes means bytes. Anything else decides nothing. E.g. probe
// 2 of "éa": "éa" gives utf16, "é" gives utf8Bytes.
std::optional<InsertUnit> insertUnitFromLanded(const QString& text, std::int64_t probeLength, const QString& landed)
{
    if (landed == text.left(probeLength) || landed == text) return InsertUnit::utf16;
    if (landed == QString::fromUtf8(text.toUtf8().left(probeLength))) return InsertUnit::utf8Bytes;
    return std::nullopt;
}

std::optional<TextEdit> probeableEdit(const QString& before, const TextEdit& edit)
{
    // A few characters suffice for any text that can be probed at all; rewriting more of the user's
    // text is not worth it (the caller then writes the whole text).
    constexpr std::int64_t growthLimit = 32;
    TextEdit grown = edit;
    const std::int64_t beforeSize = before.size();
    // A high surrogate with a unit after it steps two, keeping the pair whole.
    auto step = [&](std::int64_t at) { return at + 1 < beforeSize && before.at(at).isHighSurrogate() ? 2 : 1; };
    // Grows the edit a character at a time, forward over the following text, and backward once the
    // end of before is reached. Each covered character goes into both removed and inserted, so the
    // resulting text is unchanged. E.g. inserting "é" at 0 into "a" cannot be probed; it grows to
    // removed 1, inserted "éa", which probes at 2.
    while (!insertProbeLength(grown.inserted)) {
        const std::int64_t end = grown.start + grown.removed;
        if (grown.removed - edit.removed >= growthLimit) {
            return std::nullopt;
        } else if (end < beforeSize) {
            const std::int64_t n = step(end);
            grown.inserted += before.mid(end, n);
            grown.removed += n;
        } else if (grown.start > 0) {
            // Stepping back over a low surrogate takes its high half too.
            const std::int64_t n = grown.start >= 2 && before.at(grown.start - 1).isLowSurrogate() ? 2 : 1;
            grown.start -= n;
            grown.removed += n;
            grown.inserted.prepend(before.mid(grown.start, n));
        } else {
            return std::nullopt;
        }
    }
    return grown;
}

namespace {

// One accelerator in either toolkit's notation; nothing when it names no key.
std::optional<MenuKeyBinding> parseAccelerator(QString text)
{
    text = text.trimmed();
    if (text.isEmpty()) return std::nullopt;
    MenuKeyBinding result;
    // Maps a modifier name, in any case, to one flag; false for an unknown name, which makes the
    // caller reject the whole accelerator.
    auto addModifier = [&result](QString name) {
        name = name.toLower();
        if (name == u"primary" || name == u"control" || name == u"ctrl" || name == u"ctl")
            result.modifiers |= MenuModifierBits::command;
        else if (name == u"shift")
            result.modifiers |= MenuModifierBits::shift;
        else if (name == u"alt" || name == u"mod1" || name == u"option")
            result.modifiers |= MenuModifierBits::option;
        else if (name == u"super" || name == u"meta" || name == u"hyper" || name == u"mod4")
            result.modifiers |= MenuModifierBits::control; // a secondary modifier, never the primary one
        else
            return false;
        return true;
    };
    if (text.startsWith(u'<')) {
        // GTK: "<Primary><Shift>z"
        static const QRegularExpression modifier(QStringLiteral("^<([^>]+)>"));
        // Strips leading <name> groups one at a time; what remains after the last is the key,
        // which must not be empty. E.g. "<Primary><Shift>z" gives command and shift with key "z".
        while (true) {
            const auto m = modifier.match(text);
            if (!m.hasMatch()) break;
            if (!addModifier(m.captured(1))) return std::nullopt;
            text = text.mid(m.capturedLength());
        }
        if (text.isEmpty()) return std::nullopt;
        result.key = text;
        return result;
    }
    // Qt: "Ctrl+Shift+Z"; the key itself may be "+".
    QStringList parts = text.split(u'+');
    QString key;
    // A trailing "++" or a lone "+" means the key is "+": those characters are cut and the rest
    // split, dropping empty parts. E.g. "Ctrl++" gives modifier Ctrl and key "+".
    if (text.endsWith(QStringLiteral("++")) || text == u"+") {
        key = QStringLiteral("+");
        parts = text.chopped(text == u"+" ? 1 : 2).split(u'+', Qt::SkipEmptyParts);
    } else {
        key = parts.takeLast();
    }
    for (const auto& part : parts)
        if (!addModifier(part)) return std::nullopt;
    // An empty key, as in "Ctrl+", names no key.
    if (key.isEmpty()) return std::nullopt;
    result.key = key;
    return result;
}

} // namespace

std::optional<MenuKeyBinding> parseMenuKeyBinding(const QString& binding)
{
    const QStringList fields = binding.split(u';');
    if (fields.size() >= 3) return parseAccelerator(fields.at(2)); // GTK: mnemonic;mnemonic path;accelerator
    // Qt lists the mnemonic (Alt and a letter) before the shortcut; the shortcut is the last entry.
    for (auto it = fields.crbegin(); it != fields.crend(); ++it) {
        auto parsed = parseAccelerator(*it);
        if (!parsed) continue;
        // An option-only entry is skipped unless it is the last field. So "Alt+F;" yields nothing,
        // since the empty last field fails to parse, while "Alt+F" alone yields option with F.
        const bool mnemonicOnly = fields.size() > 1 && parsed->modifiers == MenuModifierBits::option;
        if (mnemonicOnly && it != fields.crbegin()) continue;
        return parsed;
    }
    return std::nullopt;
}

// Keeps a format only if it contains a slash and is neither a selection protocol target nor one of
// the private prefixes, matched without case; empty names are dropped.
bool isSnapshotFormat(const QString& format)
{
    static const QStringList protocolTargets{QStringLiteral("TARGETS"), QStringLiteral("MULTIPLE"),
                                             QStringLiteral("TIMESTAMP"), QStringLiteral("SAVE_TARGETS")};
    if (format.isEmpty() || protocolTargets.contains(format)) return false;
    if (!format.contains(u'/')) return false; // raw atom names (UTF8_STRING, COMPOUND_TEXT, ...) alias text/plain
    static const QStringList privatePrefixes{
        QStringLiteral("application/x-qt-"), QStringLiteral("application/x-gtk-"),
        QStringLiteral("chromium/x-"),       QStringLiteral("application/x-kde-"),
        QStringLiteral("x-special/gnome-clipboard-"), // clipboard-manager bookkeeping
    };
    for (const auto& prefix : privatePrefixes)
        if (format.startsWith(prefix, Qt::CaseInsensitive)) return false;
    return true;
}

unsigned long keysymForCarbonKeyCode(std::uint32_t code)
{
    // The virtual key codes of the stored form (ANSI layout) and their X keysyms.
    static constexpr std::array<std::pair<std::uint32_t, unsigned long>, 75> table{{
        {0x00, XK_a},         {0x01, XK_s},          {0x02, XK_d},          {0x03, XK_f},
        {0x04, XK_h},         {0x05, XK_g},          {0x06, XK_z},          {0x07, XK_x},
        {0x08, XK_c},         {0x09, XK_v},          {0x0B, XK_b},          {0x0C, XK_q},
        {0x0D, XK_w},         {0x0E, XK_e},          {0x0F, XK_r},          {0x10, XK_y},
        {0x11, XK_t},         {0x12, XK_1},          {0x13, XK_2},          {0x14, XK_3},
        {0x15, XK_4},         {0x16, XK_6},          {0x17, XK_5},          {0x18, XK_equal},
        {0x19, XK_9},         {0x1A, XK_7},          {0x1B, XK_minus},      {0x1C, XK_8},
        {0x1D, XK_0},         {0x1E, XK_bracketright}, {0x1F, XK_o},        {0x20, XK_u},
        {0x21, XK_bracketleft}, {0x22, XK_i},        {0x23, XK_p},          {0x24, XK_Return},
        {0x25, XK_l},         {0x26, XK_j},          {0x27, XK_apostrophe}, {0x28, XK_k},
        {0x29, XK_semicolon}, {0x2A, XK_backslash},  {0x2B, XK_comma},      {0x2C, XK_slash},
        {0x2D, XK_n},         {0x2E, XK_m},          {0x2F, XK_period},     {0x30, XK_Tab},
        {0x31, XK_space},     {0x32, XK_grave},      {0x33, XK_BackSpace},  {0x35, XK_Escape},
        {0x60, XK_F5},        {0x61, XK_F6},         {0x62, XK_F7},         {0x63, XK_F3},
        {0x64, XK_F8},        {0x65, XK_F9},         {0x67, XK_F11},        {0x6D, XK_F10},
        {0x6F, XK_F12},       {0x72, XK_Help},       {0x73, XK_Home},       {0x74, XK_Page_Up},
        {0x75, XK_Delete},    {0x76, XK_F4},         {0x77, XK_End},        {0x78, XK_F2},
        {0x79, XK_Page_Down}, {0x7A, XK_F1},         {0x7B, XK_Left},       {0x7C, XK_Right},
        {0x7D, XK_Down},      {0x7E, XK_Up},         {0x69, XK_F13},
    }};
    // Linear search; a code not in the table gives 0, which the name lookup below treats as no
    // key.
    for (const auto& [carbon, keysym] : table)
        if (carbon == code) return keysym;
    return 0;
}

QString keysymNameForCarbonKeyCode(std::uint32_t carbonKeyCode)
{
    const unsigned long keysym = keysymForCarbonKeyCode(carbonKeyCode);
    if (!keysym) return {};
    std::array<char, 64> name{};
    // A non-positive result from xkb_keysym_get_name counts as failure and gives an empty name, as
    // an unknown code does.
    if (xkb_keysym_get_name(static_cast<xkb_keysym_t>(keysym), name.data(), name.size()) <= 0) return {};
    return QString::fromLatin1(name.data());
}

QByteArray usKeyNameForKeysym(unsigned long keysym)
{
    // The US layout's rows, unshifted, in the order of their XKB key names.
    struct Row {
        const char* prefix;
        const char* keys;
    };
    static constexpr std::array<Row, 4> rows{{
        {"AE", "1234567890-="},
        {"AD", "qwertyuiop[]"},
        {"AC", "asdfghjkl;'"},
        {"AB", "zxcvbnm,./"},
    }};
    // Capitals are folded to lower case because the rows hold unshifted keys; grave, backslash and
    // space have names of their own.
    if (keysym >= XK_A && keysym <= XK_Z) keysym += XK_a - XK_A;
    if (keysym == XK_grave) return QByteArrayLiteral("TLDE");
    if (keysym == XK_backslash) return QByteArrayLiteral("BKSL");
    if (keysym == XK_space) return QByteArrayLiteral("SPCE");
    // A key is named by its row prefix and its 1-based position, two digits wide. E.g. q gives
    // "AD01" and 0 gives "AE10". Keysyms above 0x7e never match, and anything unmatched gives an
    // empty name.
    for (const Row& row : rows) {
        const std::string_view keys(row.keys);
        const auto at = keys.find(static_cast<char>(keysym));
        if (keysym > 0x7e || at == std::string_view::npos) continue;
        return QByteArray(row.prefix) + QByteArray::number(static_cast<int>(at) + 1).rightJustified(2, '0');
    }
    return {};
}

std::vector<LayoutSwitch> layoutSwitchesFromXkbOptions(const QString& options)
{
    using namespace CarbonModifier;
    // The key code the keysym table maps to XK_space.
    constexpr std::uint32_t space = 0x31;
    struct Known {
        const char* option;
        std::uint32_t modifiers;
        std::optional<std::uint32_t> key;
        const char* name;
    };
    // Taken from the grp: options of xkeyboard-config; the Ctrl of our combinations is XKB's Control
    // (command bit), Super is the control bit.
    static const Known known[] = {
        {"grp:alt_shift_toggle", option | shift, std::nullopt, "Alt+Shift"},
        {"grp:lalt_lshift_toggle", option | shift, std::nullopt, "Left Alt+Left Shift"},
        {"grp:ctrl_shift_toggle", command | shift, std::nullopt, "Ctrl+Shift"},
        {"grp:lctrl_lshift_toggle", command | shift, std::nullopt, "Left Ctrl+Left Shift"},
        {"grp:ctrl_alt_toggle", command | option, std::nullopt, "Ctrl+Alt"},
        {"grp:lctrl_lwin_toggle", command | control, std::nullopt, "Left Ctrl+Left Super"},
        {"grp:lctrl_lwin_rctrl_menu", command | control, std::nullopt, "Left Ctrl+Left Super"},
        {"grp:alt_space_toggle", option, space, "Alt+Space"},
        {"grp:win_space_toggle", control, space, "Super+Space"},
        {"grp:lalt_toggle", option, std::nullopt, "Left Alt"},
        {"grp:lswitch", option, std::nullopt, "Left Alt"},
        {"grp:lctrl_toggle", command, std::nullopt, "Left Ctrl"},
        {"grp:lctrl_rctrl_switch", command, std::nullopt, "Left Ctrl"},
        {"grp:lshift_toggle", shift, std::nullopt, "Left Shift"},
        {"grp:lwin_toggle", control, std::nullopt, "Left Super"},
        {"grp:lwin_switch", control, std::nullopt, "Left Super"},
        {"grp:win_switch", control, std::nullopt, "Super"},
        {"grp:win_menu_switch", control, std::nullopt, "Left Super"},
    };
    std::vector<LayoutSwitch> switches;
    // Options are split on commas, trimmed and matched exactly, and unknown ones are ignored. A
    // switch comparing equal to one already kept is not added again, so the order follows the
    // options as given.
    for (const QString& given : options.split(u',', Qt::SkipEmptyParts)) {
        const QString trimmed = given.trimmed();
        for (const Known& entry : known) {
            if (trimmed != QLatin1StringView(entry.option)) continue;
            LayoutSwitch found{entry.modifiers, entry.key, QString::fromLatin1(entry.name)};
            if (std::find(switches.begin(), switches.end(), found) == switches.end()) switches.push_back(found);
        }
    }
    return switches;
}

// Reads only the [Desktop Entry] group: blank lines and # comments are skipped, and any other
// group header ends it. Keys and values are trimmed, and the first value for a key wins. E.g.
// "Name=A" then "Name=B" gives Name "A".
QHash<QString, QString> parseDesktopEntry(const QByteArray& contents)
{
    QHash<QString, QString> entry;
    bool inEntry = false;
    for (const QByteArray& rawLine : contents.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        if (line.startsWith('[')) {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry) continue;
        const auto eq = line.indexOf('=');
        // Both a line without '=' and one starting with it are skipped.
        if (eq <= 0) continue;
        const QString key = QString::fromUtf8(line.left(eq)).trimmed();
        if (!entry.contains(key)) entry.insert(key, QString::fromUtf8(line.mid(eq + 1)).trimmed());
    }
    return entry;
}

std::optional<QString> localizedDesktopName(const QHash<QString, QString>& entry, const QString& locale)
{
    QString full = locale.section(u'.', 0, 0).section(u'@', 0, 0); // de_DE.UTF-8 -> de_DE
    // Keys are tried from most to least specific, and an empty value counts as missing. E.g.
    // de_DE.UTF-8 tries Name[de_DE], Name[de], then Name.
    QStringList keys;
    if (!full.isEmpty()) {
        keys << QStringLiteral("Name[%1]").arg(full);
        if (full.contains(u'_')) keys << QStringLiteral("Name[%1]").arg(full.section(u'_', 0, 0));
    }
    keys << QStringLiteral("Name");
    for (const auto& key : keys) {
        const auto it = entry.constFind(key);
        if (it != entry.constEnd() && !it->isEmpty()) return *it;
    }
    return std::nullopt;
}

std::optional<QString> flatpakIdFromCgroup(const QByteArray& cgroup)
{
    // The lazy id stops at the first hyphen that is followed by digits and ".scope", so an id may
    // hold hyphens. E.g. "app-flatpak-org.foo-bar-123.scope" gives "org.foo-bar".
    static const QRegularExpression scope(QStringLiteral("app-flatpak-([A-Za-z0-9_.\\-]+?)-[0-9]+\\.scope"));
    const auto m = scope.match(QString::fromUtf8(cgroup));
    if (!m.hasMatch()) return std::nullopt;
    return m.captured(1);
}

SessionEnvironment SessionEnvironment::current()
{
    // Unset variables come back as empty byte arrays.
    return {qgetenv("XDG_CURRENT_DESKTOP"), qgetenv("DESKTOP_SESSION"), qgetenv("GNOME_DESKTOP_SESSION_ID"),
            qgetenv("KDE_FULL_SESSION"), qgetenv("KDE_SESSION_VERSION")};
}

KeyringBackend keyringBackend(const SessionEnvironment& session, bool kwallet5Present)
{
    enum class Kde { none, four, five };
    const auto kdeVersion = [&] {
        // Only the exact values "5" and "4" count; any other value, or none, is treated as no KDE.
        if (session.kdeSessionVersion == "5") return Kde::five;
        if (session.kdeSessionVersion == "4") return Kde::four;
        return Kde::none;
    };
    // The first variable that names a desktop decides, in the library's order.
    const Kde kde = [&] {
        const QByteArray& current = session.xdgCurrentDesktop;
        // The whole variable is compared, so a list such as "ubuntu:GNOME" matches nothing here
        // and the decision falls to DESKTOP_SESSION.
        if (current == "GNOME" || current == "Unity" || current == "XFCE") return Kde::none;
        if (current == "KDE") return kdeVersion();
        const QByteArray& name = session.desktopSession;
        if (name == "gnome" || name.contains("xfce") || name == "xubuntu") return Kde::none;
        if (name == "kde") return kdeVersion();
        if (name == "kde4") return Kde::four;
        if (!session.gnomeDesktopSessionId.isEmpty()) return Kde::none;
        if (!session.kdeFullSession.isEmpty()) return kdeVersion();
        return Kde::none;
    }();
    // KDE 5 without kwallet5 present falls back to the Secret Service, as every non-KDE session
    // does. E.g. KDE with version "6" also gets secretService.
    if (kde == Kde::four) return KeyringBackend::kwallet4;
    if (kde == Kde::five && kwallet5Present) return KeyringBackend::kwallet5;
    return KeyringBackend::secretService;
}

QString keyringServiceName(KeyringBackend backend)
{
    switch (backend) {
    case KeyringBackend::kwallet5: return QStringLiteral("org.kde.kwalletd5");
    case KeyringBackend::kwallet4: return QStringLiteral("org.kde.kwalletd");
    case KeyringBackend::secretService: break;
    }
    // secretService, and any value outside the enum, gets the freedesktop Secret Service name.
    return QStringLiteral("org.freedesktop.secrets");
}

} // namespace qm::linux_rules
