/*
 * Reads the updater's feed URL and public key from the information dictionary, trimmed of
 * whitespace and newlines. It also judges whether both are really filled in.
 */
#include "update/AppUpdaterConfiguration.h"

#include "update/Molt.h"

#include "core/TextTrim.h"

namespace qm {

namespace {
// A missing or non-string value becomes empty, which `isConfigured` counts as not configured.
QString trimmedString(const QJsonObject& info, const char* key)
{
    const QJsonValue value = info.value(QLatin1StringView(key));
    return value.isString() ? trimmedWhitespaceAndNewlines(value.toString()) : QString();
}
} // namespace

AppUpdaterConfiguration::AppUpdaterConfiguration(const QJsonObject& infoDictionary)
    : feedURLString(trimmedString(infoDictionary, molt::feedURLKey)),
      publicEDKey(trimmedString(infoDictionary, molt::publicEDKeyKey))
{
}

bool AppUpdaterConfiguration::isConfigured() const
{
    // Either value being empty, or still holding the placeholder token, means the updater is not
    // configured.
    const QLatin1StringView placeholder(molt::placeholderToken);
    if (feedURLString.isEmpty()) return false;
    if (feedURLString.contains(placeholder)) return false;
    if (publicEDKey.isEmpty()) return false;
    if (publicEDKey.contains(placeholder)) return false;
    return true;
}

} // namespace qm
