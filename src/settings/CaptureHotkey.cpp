/*
 * Keeps the capture shortcut in a defaults store as a compact JSON string with carbonKeyCode and
 * carbonModifiers, or as false when the user turned it off. Reading falls back to the default
 * combination when nothing is stored or the stored value cannot be used. The key table converts in
 * both directions: Qt key presses into stored codes, and stored codes into the caps shown to the
 * user. When the default is first written, it is moved off any layout-switch combination the
 * desktop uses.
 */
#include "settings/CaptureHotkey.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <utility>

namespace qm {

namespace {

// One row of the table: the stored code, the matching Qt key and the text shown for it.
struct KeyEntry {
    std::uint32_t carbon;
    int qtKey;
    const char* cap;
};

// The virtual key codes of the stored form (ANSI layout), Qt's key for each and its cap.
constexpr std::array<KeyEntry, 75> keys{{
    {0x00, Qt::Key_A, "A"},  {0x01, Qt::Key_S, "S"},  {0x02, Qt::Key_D, "D"},  {0x03, Qt::Key_F, "F"},
    {0x04, Qt::Key_H, "H"},  {0x05, Qt::Key_G, "G"},  {0x06, Qt::Key_Z, "Z"},  {0x07, Qt::Key_X, "X"},
    {0x08, Qt::Key_C, "C"},  {0x09, Qt::Key_V, "V"},  {0x0B, Qt::Key_B, "B"},  {0x0C, Qt::Key_Q, "Q"},
    {0x0D, Qt::Key_W, "W"},  {0x0E, Qt::Key_E, "E"},  {0x0F, Qt::Key_R, "R"},  {0x10, Qt::Key_Y, "Y"},
    {0x11, Qt::Key_T, "T"},  {0x12, Qt::Key_1, "1"},  {0x13, Qt::Key_2, "2"},  {0x14, Qt::Key_3, "3"},
    {0x15, Qt::Key_4, "4"},  {0x16, Qt::Key_6, "6"},  {0x17, Qt::Key_5, "5"},  {0x18, Qt::Key_Equal, "="},
    {0x19, Qt::Key_9, "9"},  {0x1A, Qt::Key_7, "7"},  {0x1B, Qt::Key_Minus, "-"}, {0x1C, Qt::Key_8, "8"},
    {0x1D, Qt::Key_0, "0"},  {0x1E, Qt::Key_BracketRight, "]"}, {0x1F, Qt::Key_O, "O"}, {0x20, Qt::Key_U, "U"},
    {0x21, Qt::Key_BracketLeft, "["}, {0x22, Qt::Key_I, "I"}, {0x23, Qt::Key_P, "P"}, {0x24, Qt::Key_Return, "Return"},
    {0x25, Qt::Key_L, "L"},  {0x26, Qt::Key_J, "J"},  {0x27, Qt::Key_Apostrophe, "'"}, {0x28, Qt::Key_K, "K"},
    {0x29, Qt::Key_Semicolon, ";"}, {0x2A, Qt::Key_Backslash, "\\"}, {0x2B, Qt::Key_Comma, ","}, {0x2C, Qt::Key_Slash, "/"},
    {0x2D, Qt::Key_N, "N"},  {0x2E, Qt::Key_M, "M"},  {0x2F, Qt::Key_Period, "."}, {0x30, Qt::Key_Tab, "Tab"},
    {0x31, Qt::Key_Space, "Space"}, {0x32, Qt::Key_QuoteLeft, "`"}, {0x33, Qt::Key_Backspace, "Backspace"},
    {0x35, Qt::Key_Escape, "Esc"},
    {0x60, Qt::Key_F5, "F5"}, {0x61, Qt::Key_F6, "F6"}, {0x62, Qt::Key_F7, "F7"}, {0x63, Qt::Key_F3, "F3"},
    {0x64, Qt::Key_F8, "F8"}, {0x65, Qt::Key_F9, "F9"}, {0x67, Qt::Key_F11, "F11"}, {0x6D, Qt::Key_F10, "F10"},
    {0x6F, Qt::Key_F12, "F12"}, {0x72, Qt::Key_Help, "Help"}, {0x73, Qt::Key_Home, "Home"},
    {0x74, Qt::Key_PageUp, "Page Up"}, {0x75, Qt::Key_Delete, "Delete"}, {0x76, Qt::Key_F4, "F4"},
    {0x77, Qt::Key_End, "End"}, {0x78, Qt::Key_F2, "F2"}, {0x79, Qt::Key_PageDown, "Page Down"},
    {0x7A, Qt::Key_F1, "F1"}, {0x7B, Qt::Key_Left, "Left"}, {0x7C, Qt::Key_Right, "Right"},
    {0x7D, Qt::Key_Down, "Down"}, {0x7E, Qt::Key_Up, "Up"}, {0x69, Qt::Key_F13, "F13"},
}};

// Stored values carrying any other modifier bit are rejected by parseStored.
constexpr std::uint32_t knownModifiers =
    CarbonModifier::command | CarbonModifier::shift | CarbonModifier::option | CarbonModifier::control;

// Both fields must be JSON numbers. toInteger(-1) turns fractional values into -1, so they fail
// the range check. The code is not checked against the table; an unlisted code is displayed as
// "?".
std::optional<KeyCombination> parseStored(const QString& text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject()) return std::nullopt;
    const QJsonValue code = document.object().value(QLatin1StringView("carbonKeyCode"));
    const QJsonValue modifiers = document.object().value(QLatin1StringView("carbonModifiers"));
    if (!code.isDouble() || !modifiers.isDouble()) return std::nullopt;
    const qint64 c = code.toInteger(-1);
    const qint64 m = modifiers.toInteger(-1);
    if (c < 0 || c > 0xFFFF || m < 0 || (m & ~qint64(knownModifiers)) != 0) return std::nullopt;
    return KeyCombination{static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(m)};
}

} // namespace

QString CaptureHotkey::defaultsKey() { return QStringLiteral("Shortcut_captureHotkey"); }

// Absent means the default; false means turned off; a readable string is used as stored; anything
// else, such as true, a number or broken JSON, falls back to the default.
std::optional<KeyCombination> CaptureHotkey::current(const DefaultsStore& defaults)
{
    const std::optional<QJsonValue> stored = defaults.object(defaultsKey());
    if (!stored) return defaultCombination;
    if (stored->isBool() && !stored->toBool()) return std::nullopt;
    if (stored->isString())
        if (std::optional<KeyCombination> combination = parseStored(stored->toString())) return combination;
    return defaultCombination;
}

// Writes only when nothing is stored, so an earlier choice or "off" survives. If every alternative
// also clashes with a layout switch, the default is stored anyway.
void CaptureHotkey::storeDefaultIfAbsent(DefaultsStore& defaults, const std::vector<LayoutSwitch>& switches)
{
    if (!defaults.object(defaultsKey()))
        store(defaults, freeOfLayoutSwitches(defaultCombination, switches).value_or(defaultCombination));
}

// A switch matches when all its modifiers are among ours and, if it names a key, that key is ours;
// a switch with no key matches on modifiers alone. For example, a switch of shift and option with
// no key catches command, option and shift with any key.
std::optional<LayoutSwitch> CaptureHotkey::layoutSwitchIn(const KeyCombination& combination,
                                                          const std::vector<LayoutSwitch>& switches)
{
    for (const LayoutSwitch& candidate : switches) {
        if (candidate.carbonModifiers == 0) continue; // a bare key is not pressed along with ours
        if ((candidate.carbonModifiers & ~combination.carbonModifiers) != 0) continue;
        if (candidate.carbonKeyCode && *candidate.carbonKeyCode != combination.carbonKeyCode) continue;
        return candidate;
    }
    return std::nullopt;
}

// Keeps the key and tries the six modifier sets in order, returning the first one no switch
// catches, or nothing if all clash.
std::optional<KeyCombination> CaptureHotkey::freeOfLayoutSwitches(const KeyCombination& combination,
                                                                  const std::vector<LayoutSwitch>& switches)
{
    using namespace CarbonModifier;
    if (!layoutSwitchIn(combination, switches)) return combination;
    // Three modifiers first, as the default has; Ctrl (command) in each, since Alt or Super alone with
    // a letter is a menu key or a desktop's own.
    static constexpr std::array<std::uint32_t, 6> choices{
        command | option | shift, command | option,           command | shift | control,
        command | control,        command | option | control, command | shift,
    };
    for (const std::uint32_t modifiers : choices) {
        const KeyCombination candidate{combination.carbonKeyCode, modifiers};
        if (!layoutSwitchIn(candidate, switches)) return candidate;
    }
    return std::nullopt;
}

// Turning the shortcut off is stored as false, because an absent value reads back as the default.
void CaptureHotkey::store(DefaultsStore& defaults, const std::optional<KeyCombination>& combination)
{
    if (!combination) {
        defaults.setObject(defaultsKey(), QJsonValue(false));
        return;
    }
    QJsonObject object;
    object.insert(QStringLiteral("carbonKeyCode"), static_cast<qint64>(combination->carbonKeyCode));
    object.insert(QStringLiteral("carbonModifiers"), static_cast<qint64>(combination->carbonModifiers));
    defaults.setObject(defaultsKey(), QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

// Linear search of the table; an unlisted code gives an empty string.
QString CaptureHotkey::keyName(std::uint32_t carbonKeyCode)
{
    for (const KeyEntry& entry : keys)
        if (entry.carbon == carbonKeyCode) return QString::fromLatin1(entry.cap);
    return {};
}

// Modifier caps always appear in the order Ctrl, Alt, Shift, Super. For example, command and shift
// with the entry whose cap is A give "Ctrl+Shift+A".
QString CaptureHotkey::displayText(const KeyCombination& combination)
{
    QStringList parts;
    const std::pair<std::uint32_t, const char*> caps[] = {
        {CarbonModifier::command, "Ctrl"},
        {CarbonModifier::option, "Alt"},
        {CarbonModifier::shift, "Shift"},
        {CarbonModifier::control, "Super"},
    };
    for (const auto& [bit, cap] : caps)
        if (combination.carbonModifiers & bit) parts << QString::fromLatin1(cap);
    const QString key = keyName(combination.carbonKeyCode);
    parts << (key.isEmpty() ? QStringLiteral("?") : key);
    return parts.join(u'+');
}

// Maps Ctrl to command, Alt to option, Shift to shift and Meta to control. A press with no
// modifiers, or with Shift alone, is refused.
std::optional<KeyCombination> CaptureHotkey::fromQtKeyPress(int qtKey, unsigned qtModifiers)
{
    std::uint32_t modifiers = 0;
    if (qtModifiers & Qt::ControlModifier) modifiers |= CarbonModifier::command;
    if (qtModifiers & Qt::AltModifier) modifiers |= CarbonModifier::option;
    if (qtModifiers & Qt::ShiftModifier) modifiers |= CarbonModifier::shift;
    if (qtModifiers & Qt::MetaModifier) modifiers |= CarbonModifier::control;
    // Shift alone would take a capital letter away from every program.
    if ((modifiers & ~CarbonModifier::shift) == 0) return std::nullopt;
    // With Shift held Qt reports the shifted symbol of some keys; the letters come as capitals already.
    for (const KeyEntry& entry : keys)
        if (entry.qtKey == qtKey) return KeyCombination{entry.carbon, modifiers};
    // Keys without a table entry, such as F14, cannot be stored.
    return std::nullopt;
}

} // namespace qm
