/*
 * Decides whether an app identified by its bundle or desktop id may have its text replaced by
 * writing an accessibility value range. Listed browsers and mail clients, and any id mentioning
 * gmail or googlemail, are refused. Unknown or missing ids are allowed.
 */
#include "capture/ReplacementStrategyPolicy.h"

#include "core/TextTrim.h"

namespace qm {

const QSet<QString>& ReplacementStrategyPolicy::richWebEditorBundleIdentifiers()
{
    // Every entry is lower case, because lookups trim and lowercase the id first. The set is built
    // once, on first use.
    static const QSet<QString> identifiers{
        QStringLiteral("com.apple.safari"),
        QStringLiteral("com.apple.safaritechnologypreview"),
        QStringLiteral("com.brave.browser"),
        QStringLiteral("com.google.chrome"),
        QStringLiteral("com.google.chrome.canary"),
        QStringLiteral("com.google.gmail"),
        QStringLiteral("com.microsoft.edgemac"),
        QStringLiteral("com.operasoftware.opera"),
        QStringLiteral("com.vivaldi.vivaldi"),
        QStringLiteral("company.thebrowser.browser"),
        QStringLiteral("org.mozilla.firefox"),
        // Linux identifiers (desktop file ids, Flatpak ids). Gecko's text areas answer a write with
        // success and keep their text; Chromium's offer no editable text at all.
        QStringLiteral("firefox"),
        QStringLiteral("firefox-esr"),
        QStringLiteral("thunderbird"),
        QStringLiteral("thunderbird-esr"),
        QStringLiteral("org.mozilla.thunderbird"),
        QStringLiteral("net.thunderbird.thunderbird"),
        QStringLiteral("chromium"),
        QStringLiteral("chromium-browser"),
        QStringLiteral("org.chromium.chromium"),
    };
    return identifiers;
}

bool ReplacementStrategyPolicy::allowsAXValueRangeReplacement(const std::optional<QString>& bundleIdentifier)
{
    // A missing or blank id cannot be matched, so replacement stays allowed.
    if (!bundleIdentifier) return true;
    const QString id = trimmedWhitespaceAndNewlines(*bundleIdentifier).toLower();
    if (id.isEmpty()) return true;
    if (richWebEditorBundleIdentifiers().contains(id)) return false;
    // Any id containing these substrings is refused even when unlisted, for example
    // "com.example.gmailwrapper".
    return !id.contains(QLatin1String("gmail")) && !id.contains(QLatin1String("googlemail"));
}

} // namespace qm
