#pragma once

#include "platform/DefaultsStore.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace qm {

// The user defaults as one JSON object in a file. Values keep their JSON type; every change rewrites
// the file atomically. A file that cannot be read or is not a JSON object is moved aside, never
// deleted, and the store starts empty.
class JsonDefaultsStore final : public DefaultsStore {
public:
    explicit JsonDefaultsStore(QString filePath);

    // $XDG_CONFIG_HOME/quillmate/defaults.json
    static QString standardFilePath();

    std::optional<QJsonValue> object(const QString& key) const override;
    void setObject(const QString& key, const QJsonValue& value) override;
    void removeObject(const QString& key) override;

    const QString& filePath() const { return m_filePath; }
    // Where an unreadable file was put at start, if one was.
    const std::optional<QString>& setAsidePath() const { return m_setAsidePath; }

private:
    void load();
    void setAside();
    bool write() const;

    QString m_filePath;
    QJsonObject m_values;
    std::optional<QString> m_setAsidePath;
    bool m_writable = true;
};

} // namespace qm
