/*
 * Cleans the defaults before Settings reads them: present retired keys are deleted, and a stored
 * backend URL that names a first-party backend is replaced by this build's default.
 */
#include "settings/SettingsMigration.h"

#include "core/AppIdentity.h"
#include "core/TextTrim.h"
#include "settings/SettingsKeys.h"

namespace qm {

// Compared after trimming the stored URL and dropping one trailing slash.
const QSet<QString> SettingsMigration::firstPartyBackendDefaults = {
    QString::fromLatin1(AppIdentity::productionBackendURL),
    QString::fromLatin1(AppIdentity::developmentBackendURL),
};

void SettingsMigration::migrate(DefaultsStore& userDefaults, const AppRuntimeConfiguration& runtimeConfiguration)
{
    for (const QString& retired : {SettingsKeys::keepNewTextInClipboard(), SettingsKeys::openAIAPIKey()})
        if (userDefaults.object(retired)) userDefaults.removeObject(retired);

    // A stored first-party URL follows the build's default; any other URL is the user's and stays.
    if (std::optional<QString> stored = userDefaults.string(SettingsKeys::backendBaseURL())) {
        QString url = trimmedWhitespaceAndNewlines(*stored);
        // Only one slash is chopped: an address ending in "//" matches no first-party entry.
        if (url.endsWith(u'/')) url.chop(1);
        if (firstPartyBackendDefaults.contains(url))
            userDefaults.setObject(SettingsKeys::backendBaseURL(), runtimeConfiguration.defaultBackendURL);
    }
}

} // namespace qm
