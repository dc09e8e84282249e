/*
 * Builds, once, a JSON dictionary of build facts under the InformationDictionary key names,
 * leaving out every value whose text is empty. The default backend is chosen by a fallback: a
 * configured URL wins, else a channel of "dev" in any case gets the local backend and every other
 * channel the production one.
 */
#include "core/InformationDictionary.h"

#include "core/AppIdentity.h"
#include "core/BuildConfiguration.h"

namespace qm {

namespace {
// A build that names no backend talks to the local reference backend in development, else to production.
const char* defaultBackendURL()
{
    // A configured URL that starts with its terminating NUL counts as none.
    if (*buildconfiguration::defaultBackendURL) return buildconfiguration::defaultBackendURL;
    const bool development = QString::fromUtf8(buildconfiguration::channel).compare(u"dev", Qt::CaseInsensitive) == 0;
    return development ? AppIdentity::localBackendURL : AppIdentity::productionBackendURL;
}

QJsonObject build()
{
    QJsonObject info;
    auto put = [&info](const char* key, const char* value) {
        const QString text = QString::fromUtf8(value);
        // Empty values are skipped, so a reader finds the key absent rather than holding "".
        if (!text.isEmpty()) info.insert(QLatin1StringView(key), text);
    };
    put(InformationDictionary::bundleIdentifierKey, AppIdentity::bundleIdentifier);
    put(InformationDictionary::shortVersionKey, buildconfiguration::version);
    put(InformationDictionary::buildChannelKey, buildconfiguration::channel);
    put(InformationDictionary::defaultBackendURLKey, defaultBackendURL());
    put(InformationDictionary::updateFeedURLKey, buildconfiguration::updateFeedURL);
    put(InformationDictionary::updatePublicKeyKey, buildconfiguration::updatePublicKey);
    return info;
}
} // namespace

const QJsonObject& InformationDictionary::main()
{
    // A function-local static: built on the first call, and every later call returns the same
    // object.
    static const QJsonObject info = build();
    return info;
}

} // namespace qm
