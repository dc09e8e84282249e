#pragma once

#include <QJsonObject>
#include <QString>

namespace qm {

// The build's runtime configuration: where the backend is when the user has not said otherwise.
struct AppRuntimeConfiguration {
    QString defaultBackendURL; // never empty

    // "QLTEDefaultBackendURL" trimmed; the production backend when missing, not a string or blank.
    static AppRuntimeConfiguration fromInfoDictionary(const QJsonObject& infoDictionary);

    friend bool operator==(const AppRuntimeConfiguration&, const AppRuntimeConfiguration&) = default;
};

// The version and channel of this build, and the version line of the settings window.
struct BuildIdentity {
    enum class Channel { dev, prod, unspecified };

    QString version; // never empty
    Channel channel = Channel::unspecified;

    static BuildIdentity fromInfoDictionary(const QJsonObject& infoDictionary);
    // Trimmed and lower-cased: "dev" or "prod"; anything else is unspecified.
    static Channel channelFromRawValue(const QString& rawValue);

    // "Version 1.2.3", with " (Dev)" for the dev channel.
    QString versionDisplayString() const;

    friend bool operator==(const BuildIdentity&, const BuildIdentity&) = default;
};

} // namespace qm
