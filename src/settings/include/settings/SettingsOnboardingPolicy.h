#pragma once

#include <QStringList>

namespace qm {

// Fixed presentation data shared by the panel and the settings window.
struct SettingsOnboardingPolicy {
    SettingsOnboardingPolicy() = delete;

    // The language picker's choices: "Preserve original language", the languages, then "Other".
    // Each entry is both the title and the stored value.
    static const QStringList& translationPickerOptions();
};

} // namespace qm
