#pragma once

#include <QString>

namespace qm {

// Every user-defaults key the settings store owns.
struct SettingsKeys {
    SettingsKeys() = delete;
    static QString baseStylePrompt() { return QStringLiteral("base_style_prompt"); }
    static QString backendBaseURL() { return QStringLiteral("backend_base_url"); }
    static QString showChanges() { return QStringLiteral("show_changes"); }
    static QString translationTargetLanguage() { return QStringLiteral("translation_target_language"); }
    static QString subscriptionStatus() { return QStringLiteral("subscription_status"); }
    // Removed at start-up; nothing else uses them.
    static QString keepNewTextInClipboard() { return QStringLiteral("keep_new_text_in_clipboard"); }
    static QString openAIAPIKey() { return QStringLiteral("openai_api_key"); }
};

} // namespace qm
