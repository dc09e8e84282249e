#pragma once

#include <QString>
#include <QUrl>

namespace qm {

// The validated backend base URL; made fresh for every run or account action.
struct BackendConfiguration {
    QUrl baseURL;

    // Trims, drops one trailing "/", and needs a scheme and a host; throws invalidConfiguration.
    static BackendConfiguration fromBaseURLString(const QString& baseURLString);

    // A link into the web site that belongs to this backend: "api." / "api-" dropped from the host.
    QUrl webURL(const QString& path, const QString& fallback) const;

    friend bool operator==(const BackendConfiguration&, const BackendConfiguration&) = default;
};

// Whether a host name or address is this computer: localhost, 127.0.0.0/8 or ::1.
bool isLoopbackHost(const QString& host);

} // namespace qm
