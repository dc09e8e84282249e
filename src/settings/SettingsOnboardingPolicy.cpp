#include "settings/SettingsOnboardingPolicy.h"

namespace qm {

const QStringList& SettingsOnboardingPolicy::translationPickerOptions()
{
    // Kept in alphabetical order here; never sorted at run time.
    static const QStringList options = [] {
        const QStringList first{QStringLiteral("Preserve original language")};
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
    if (!displayDescription) return table.fixedDefault;
    QString remainder = *displayDescription;
    QStringList symbols;
    for (const auto& [symbol, bit] : table.modifiers) {
        if (!remainder.contains(symbol)) continue;
        symbols.append(symbol);
        remainder.remove(symbol);
    }
    if (!remainder.isEmpty()) symbols.append(remainder);
    return symbols;
}

QString SettingsOnboardingPolicy::displayDescription(const KeyCombination& combination,
                                                     const ShortcutSymbolTable& table)
{
    QString description;
    for (const auto& [symbol, bit] : table.modifiers)
        if (combination.carbonModifiers & bit) description += symbol;
    return description + keyName(combination.carbonKeyCode);
}

QStringList SettingsOnboardingPolicy::shortcutSymbols(const std::optional<KeyCombination>& combination)
{
    if (!combination) return shortcutSymbols(std::optional<QString>());
    return shortcutSymbols(displayDescription(*combination));
}

QString SettingsOnboardingPolicy::keyName(std::uint32_t code)
{
    // Codes 0x00 to 0x32 of the stored encoding (ANSI layout) are printable keys, in code order;
    // '~' marks codes that name no key there or have a name of their own below.
    static const QString printable = QStringLiteral("ASDFHGZXCV~BQWERYT123465=97-80]OU[IP~LJ'K;\\,/NM.~~`");
    static const std::array<std::pair<std::uint32_t, const char*>, 27> named{{
        {0x24, "Return"}, {0x30, "Tab"},   {0x31, "Space"}, {0x33, "Backspace"}, {0x35, "Esc"},
        {0x60, "F5"},     {0x61, "F6"},    {0x62, "F7"},    {0x63, "F3"},        {0x64, "F8"},
        {0x65, "F9"},     {0x67, "F11"},   {0x69, "F13"},   {0x6D, "F10"},       {0x6F, "F12"},
        {0x72, "Help"},   {0x73, "Home"},  {0x74, "PgUp"},  {0x75, "Delete"},    {0x76, "F4"},
        {0x77, "End"},    {0x78, "F2"},    {0x79, "PgDn"},  {0x7A, "F1"},        {0x7B, "Left"},
        {0x7C, "Right"},  {0x7D, "Down"},
    }};
    for (const auto& [carbon, name] : named)
        if (carbon == code) return QString::fromLatin1(name);
    if (code == 0x7E) return QStringLiteral("Up");
    if (code < std::uint32_t(printable.size()) && printable[code] != u'~') return QString(printable[code]);
    return QString();
}

} // namespace qm
