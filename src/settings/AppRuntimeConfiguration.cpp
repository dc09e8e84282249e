/*
 * Reads the app's build-time settings from its information dictionary: the backend URL, with the
 * production address as default, and the build's version and channel. The channel only changes the
 * displayed version line.
 */
#include "settings/AppRuntimeConfiguration.h"

#include "core/AppIdentity.h"
#include "core/InformationDictionary.h"
#include "core/TextTrim.h"

namespace qm {

using namespace Qt::Literals::StringLiterals;

namespace {
// The trimmed string under a key; nothing when the value is not a string.
std::optional<QString> trimmedString(const QJsonObject& info, const char* key)
{
    // A missing key or a value of another JSON type, such as a number, gives nothing rather than a
    // converted string.
    const QJsonValue v = info.value(QLatin1StringView(key));
    if (!v.isString()) return std::nullopt;
    return trimmedWhitespaceAndNewlines(v.toString());
}
} // namespace

AppRuntimeConfiguration AppRuntimeConfiguration::fromInfoDictionary(const QJsonObject& infoDictionary)
{
    std::optional<QString> url = trimmedString(infoDictionary, InformationDictionary::defaultBackendURLKey);
    // A missing, non-string or whitespace-only value falls back to the production backend.
    if (!url || url->isEmpty()) return {QString::fromLatin1(AppIdentity::productionBackendURL)};
    return {*url};
}

BuildIdentity BuildIdentity::fromInfoDictionary(const QJsonObject& infoDictionary)
{
    BuildIdentity identity;
    std::optional<QString> version = trimmedString(infoDictionary, InformationDictionary::shortVersionKey);
    // A blank or absent version is shown as "Unknown".
    identity.version = version && !version->isEmpty() ? *version : u"Unknown"_s;
    const QJsonValue channel = infoDictionary.value(QLatin1StringView(InformationDictionary::buildChannelKey));
    // A non-string channel is read as an empty string, which is unspecified.
    identity.channel = channelFromRawValue(channel.isString() ? channel.toString() : QString());
    return identity;
}

BuildIdentity::Channel BuildIdentity::channelFromRawValue(const QString& rawValue)
{
    // Trimmed and lower-cased first, so " Dev\n" reads as dev.
    const QString value = trimmedWhitespaceAndNewlines(rawValue).toLower();
    if (value == "dev"_L1) return Channel::dev;
    if (value == "prod"_L1) return Channel::prod;
    return Channel::unspecified;
}

// For example, version "1.2" on dev gives "Version 1.2 (Dev)"; prod and unspecified get no suffix.
QString BuildIdentity::versionDisplayString() const
{
    QString line = u"Version "_s + version;
    if (channel == Channel::dev) line += u" (Dev)"_s;
    return line;
}

} // namespace qm
