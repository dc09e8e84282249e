#pragma once

#include <QString>

namespace qm {

// How the settings window's language picker and custom field map onto the one stored language.
// "Other" is a picker choice, never meant to stay stored.
struct TranslationLanguageRules {
    TranslationLanguageRules() = delete;

    static constexpr const char* other = "Other";

    // The stored value is "Other" or not one of the picker's choices (the empty string included).
    static bool usesCustomLanguage(const QString& stored);
    // What the picker shows: "Preserve original language" while changes are shown, else the stored
    // value when it is a choice, else "Other".
    static QString pickerSelection(const QString& stored, bool showChanges);
    // The value to store after the picker is set to `choice`: "Other" over a listed language empties
    // it (the custom field opens empty) and keeps a custom one; any other choice is stored.
    static QString storedAfterPickerChoice(const QString& stored, const QString& choice);
    // The custom field's text: empty for "Other", else the stored value.
    static QString customFieldText(const QString& stored);
    // The custom field and the picker are usable only while changes are not shown.
    static bool showsCustomField(const QString& stored, bool showChanges);
};

} // namespace qm
