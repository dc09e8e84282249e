#pragma once

#include <QJsonObject>
#include <QString>

namespace qm {

// The update settings of this build, as the information dictionary holds them under Molt's own keys.
struct AppUpdaterConfiguration {
    QString feedURLString; // trimmed; empty when absent or not a string
    QString publicEDKey;   // trimmed; empty when absent or not a string

    explicit AppUpdaterConfiguration(const QJsonObject& infoDictionary);
    AppUpdaterConfiguration(QString feedURL, QString publicKey)
        : feedURLString(std::move(feedURL)), publicEDKey(std::move(publicKey))
    {
    }

    // Both values present, and neither still carries the build template's placeholder.
    bool isConfigured() const;

    friend bool operator==(const AppUpdaterConfiguration&, const AppUpdaterConfiguration&) = default;
};

} // namespace qm
