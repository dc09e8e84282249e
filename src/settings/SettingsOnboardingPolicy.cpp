/*
 * Supplies fixed data and pure functions for the settings and onboarding screens: the translation
 * picker list, per-platform modifier symbol tables, and the shortcut hint text. A combination
 * becomes text in displayDescription, modifiers in table order and then the key name.
 * shortcutSymbols then splits that text back into key caps by peeling off known modifier symbols.
 * Each list and table is a function-local static built on first call.
 */
#include "settings/SettingsOnboardingPolicy.h"

#include "settings/CaptureHotkey.h"

#include "core/TranslationLanguage.h"

namespace qm {

const QStringList& SettingsOnboardingPolicy::translationPickerOptions()
{
    // Kept in alphabetical order here; never sorted at run time.
    static const QStringList options = [] {
        // The preserve-original choice comes first, "Other" last, and the languages sit between.
        const QStringList first{QString::fromLatin1(preserveOriginalLanguage)};
        const QStringList languages{
            QStringLiteral("Arabic"),     QStringLiteral("Armenian"),        QStringLiteral("Azerbaijani"),
            QStringLiteral("Belarusian"), QStringLiteral("Bengali"),         QStringLiteral("English"),
            QStringLiteral("Estonian"),   QStringLiteral("French"),          QStringLiteral("Georgian"),
            QStringLiteral("German"),     QStringLiteral("Hindi"),           QStringLiteral("Indonesian"),
            QStringLiteral("Japanese"),   QStringLiteral("Kazakh"),          QStringLiteral("Korean"),
            QStringLiteral("Latvian"),    QStringLiteral("Lithuanian"),      QStringLiteral("Mandarin Chinese"),
            QStringLiteral("Marathi"),    QStringLiteral("Nigerian Pidgin"), QStringLiteral("Portuguese"),
            QStringLiteral("Russian"),    QStringLiteral("Spanish"),         QStringLiteral("Tamil"),
            QStringLiteral("Telugu"),     QStringLiteral("Turkish"),         QStringLiteral("Ukrainian"),
            QStringLiteral("Urdu"),       QStringLiteral("Uzbek"),           QStringLiteral("Vietnamese"),
        };
        const QStringList last{QStringLiteral("Other")};
        return first + languages + last;
    }();
    return options;
}

const SettingsOnboardingPolicy::ShortcutSymbolTable& SettingsOnboardingPolicy::appleSymbols()
{
    static const ShortcutSymbolTable table{
        {{{QStringLiteral("⌃"), CarbonModifier::control},
          {QStringLiteral("⌥"), CarbonModifier::option},
          {QStringLiteral("⇧"), CarbonModifier::shift},
          {QStringLiteral("⌘"), CarbonModifier::command}}},
        {QStringLiteral("⇧"), QStringLiteral("⌥"), QStringLiteral("⌘"), QStringLiteral("G")},
    };
    return table;
}

const SettingsOnboardingPolicy::ShortcutSymbolTable& SettingsOnboardingPolicy::linuxSymbols()
{
    // The command bit reads as Ctrl and the control bit as Super. The entry order fixes the order
    // of caps.
    static const ShortcutSymbolTable table{
        {{{QStringLiteral("Ctrl"), CarbonModifier::command},
          {QStringLiteral("Alt"), CarbonModifier::option},
          {QStringLiteral("Shift"), CarbonModifier::shift},
          {QStringLiteral("Super"), CarbonModifier::control}}},
        {QStringLiteral("Ctrl"), QStringLiteral("Alt"), QStringLiteral("Shift"), QStringLiteral("G")},
    };
    return table;
}

QStringList SettingsOnboardingPolicy::shortcutSymbols(const std::optional<QString>& displayDescription,
                                                      const ShortcutSymbolTable& table)
{
    // No description gives the table's fixed default caps.
    if (!displayDescription) return table.fixedDefault;
    QString remainder = *displayDescription;
    QStringList symbols;
    // Each modifier found moves into the list and is removed from the text, and whatever is left
    // becomes the final cap. For example, "CtrlShiftG" with the Linux table gives Ctrl, then
    // "ShiftG"; Shift, then "G"; so the caps are Ctrl, Shift, G.
    for (const auto& [symbol, bit] : table.modifiers) {
        if (!remainder.contains(symbol)) continue;
        symbols.append(symbol);
        remainder.remove(symbol);
    }
    // An empty key name, which keyName gives for an unknown code, adds no cap.
    if (!remainder.isEmpty()) symbols.append(remainder);
    return symbols;
}

QString SettingsOnboardingPolicy::displayDescription(const KeyCombination& combination,
                                                     const ShortcutSymbolTable& table)
{
    QString description;
    // Modifiers follow the table's order, not bit order.
    for (const auto& [symbol, bit] : table.modifiers)
        if (combination.carbonModifiers & bit) description += symbol;
    return description + CaptureHotkey::keyName(combination.carbonKeyCode);
}

QStringList SettingsOnboardingPolicy::shortcutSymbols(const std::optional<KeyCombination>& combination)
{
    if (!combination) return shortcutSymbols(std::optional<QString>());
    // Goes through the text form, so both overloads split caps the same way.
    return shortcutSymbols(displayDescription(*combination));
}

SettingsOnboardingPolicy::ShortcutHint SettingsOnboardingPolicy::shortcutHint(
    const std::optional<KeyCombination>& combination, ShortcutRegistration registration)
{
    // Without a combination the hint carries no caps.
    if (!combination) return {QStringLiteral("No shortcut is set. Choose one in Settings."), {}};
    const QStringList caps = shortcutSymbols(combination);
    switch (registration) {
    case ShortcutRegistration::registered: return {QStringLiteral("Select text and press"), caps};
    case ShortcutRegistration::taken: return {QStringLiteral("Another program has taken this shortcut:"), caps};
    case ShortcutRegistration::unsupported: return {QStringLiteral("This keyboard cannot press this shortcut:"), caps};
    case ShortcutRegistration::heldByDesktop:
        return {QStringLiteral("Another shortcut of the desktop uses this shortcut:"), caps};
    }
    // Reached only for a value outside the four enum cases.
    return {QStringLiteral("Select text and press"), caps};
}

} // namespace qm
