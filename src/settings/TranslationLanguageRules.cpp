/*
 * Pure rules linking the stored translation target to the picker and the custom-language field. A
 * value that is the other marker, or not among the picker options, is custom. With showChanges on,
 * the picker shows the preserve-original choice and the custom field is hidden.
 */
#include "settings/TranslationLanguageRules.h"

#include "core/TranslationLanguage.h"
#include "settings/Settings.h"
#include "settings/SettingsOnboardingPolicy.h"

namespace qm {

namespace {

bool isChoice(const QString& value) { return SettingsOnboardingPolicy::translationPickerOptions().contains(value); }
bool isOther(const QString& value) { return value == QLatin1StringView(TranslationLanguageRules::other); }

} // namespace

bool TranslationLanguageRules::usesCustomLanguage(const QString& stored) { return isOther(stored) || !isChoice(stored); }

QString TranslationLanguageRules::pickerSelection(const QString& stored, bool showChanges)
{
    const QString candidate = showChanges ? QString::fromLatin1(preserveOriginalLanguage) : stored;
    // A stored value not in the list, say "Klingon", selects the other marker.
    if (isOther(candidate) || !isChoice(candidate)) return QString::fromLatin1(other);
    return candidate;
}

QString TranslationLanguageRules::storedAfterPickerChoice(const QString& stored, const QString& choice)
{
    if (!isOther(choice)) return choice;
    // Choosing other keeps a custom value already stored, but clears a listed language so the
    // field starts empty.
    return isChoice(stored) ? QString() : stored;
}

// The marker itself shows as an empty field.
QString TranslationLanguageRules::customFieldText(const QString& stored) { return isOther(stored) ? QString() : stored; }

bool TranslationLanguageRules::showsCustomField(const QString& stored, bool showChanges)
{
    return usesCustomLanguage(stored) && !showChanges;
}

} // namespace qm
