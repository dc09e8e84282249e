#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

namespace qm {

// The user defaults: typed values (Boolean, number, string) under string keys, persisted at once.
class DefaultsStore {
public:
    virtual ~DefaultsStore() = default;

    virtual std::optional<QJsonValue> object(const QString& key) const = 0;
    virtual void setObject(const QString& key, const QJsonValue& value) = 0;
    virtual void removeObject(const QString& key) = 0;

    // Typed reads: a value of another type reads as nothing.
    std::optional<QString> string(const QString& key) const
    {
        auto v = object(key);
        if (v && v->isString()) return v->toString();
        return std::nullopt;
    }
    std::optional<bool> boolean(const QString& key) const
    {
        auto v = object(key);
        if (v && v->isBool()) return v->toBool();
        return std::nullopt;
    }
    std::optional<double> number(const QString& key) const
    {
        auto v = object(key);
        if (v && v->isDouble()) return v->toDouble();
        return std::nullopt;
    }
};

} // namespace qm
