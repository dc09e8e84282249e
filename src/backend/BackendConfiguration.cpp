/*
 * Turns a typed backend address into a configuration and derives public web-site addresses from
 * it. fromBaseURLString trims the text, drops one trailing slash and throws unless a strict parse
 * gives both a scheme and a host; webURL keeps that scheme and port but replaces the host's API
 * prefix, the path, the query and the fragment.
 */
#include "backend/BackendConfiguration.h"

#include "backend/QuillmateAPIError.h"
#include "core/AppIdentity.h"
#include "core/TextTrim.h"

#include <QHostAddress>

namespace qm {

BackendConfiguration BackendConfiguration::fromBaseURLString(const QString& baseURLString)
{
    QString text = trimmedWhitespaceAndNewlines(baseURLString);
    if (text.endsWith(u'/')) text.chop(1);
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        throw QuillmateAPIError::invalidConfiguration(QuillmateAPIError::invalidBackendURLMessage);
    return BackendConfiguration{url};
}

QUrl BackendConfiguration::webURL(const QString& path, const QString& fallback) const
{
    QUrl url = baseURL;
    QString host = url.host();
    if (host.isEmpty()) host = QString::fromLatin1(AppIdentity::webSiteDomain);
    // An API host maps to the site: "api.example.org" and "api-example.org" both lose their first
    // four characters, giving "example.org".
    if (host.startsWith(QLatin1StringView("api-")) || host.startsWith(QLatin1StringView("api.")))
        host = host.mid(4);
    url.setHost(host);
    url.setPath(path);
    url.setQuery(QString());
    url.setFragment(QString());
    if (!url.isValid() || url.isEmpty()) return QUrl(fallback);
    return url;
}

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1StringView("localhost"), Qt::CaseInsensitive) == 0) return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

} // namespace qm
