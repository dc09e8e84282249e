/*
 * Builds, on first use, a JSON object of the program's identity and compiled-in build values
 * (bundle identifier, version, channel, default backend URL, update feed and its public key) and
 * hands out that same object on every later call.
 */
#include "settings/InformationDictionary.h"

#include "settings/AppIdentity.h"
#include "settings/BuildConfiguration.h"

namespace qm {

namespace {
QJsonObject build()
{
    QJsonObject info;
    // A value whose compiled-in text is empty leaves its key out of the object instead of storing
    // an empty string.
    auto put = [&info](const char* key, const char* value) {
        const QString text = QString::fromUtf8(value);
        if (!text.isEmpty()) info.insert(QLatin1StringView(key), text);
    };
    put(InformationDictionary::bundleIdentifierKey, AppIdentity::bundleIdentifier);
    put(InformationDictionary::shortVersionKey, buildconfiguration::version);
    put(InformationDictionary::buildChannelKey, buildconfiguration::channel);
    put(InformationDictionary::defaultBackendURLKey, buildconfiguration::defaultBackendURL);
    put(InformationDictionary::updateFeedURLKey, buildconfiguration::updateFeedURL);
    put(InformationDictionary::updatePublicKeyKey, buildconfiguration::updatePublicKey);
    return info;
}
} // namespace

const QJsonObject& InformationDictionary::main()
{
    // A function-local static is initialised once, on the first call, and that initialisation is
    // thread-safe under C++11; later calls return a reference to the same object.
    static const QJsonObject info = build();
    return info;
}

} // namespace qm
