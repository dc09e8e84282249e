#include "backend/WireRecords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>

namespace qm {

namespace {

// Reads one object's members; the first failure sticks and fails the whole record.
class Reader {
public:
    explicit Reader(const QJsonObject& o) : m_object(o) {}
    bool ok() const { return m_ok; }

    QString string(QLatin1StringView key)
    {
        const QJsonValue v = m_object.value(key);
        if (!v.isString()) return fail<QString>();
        return v.toString();
    }

    std::optional<QString> optionalString(QLatin1StringView key)
    {
        const QJsonValue v = m_object.value(key);
        if (v.isUndefined() || v.isNull()) return std::nullopt;
        if (!v.isString()) return fail<std::optional<QString>>();
        return v.toString();
    }

    bool boolean(QLatin1StringView key)
    {
        const QJsonValue v = m_object.value(key);
        if (!v.isBool()) return fail<bool>();
        return v.toBool();
    }

    // A signed 64-bit integer, exact. A fraction or a value out of range fails.
    qint64 integer(QLatin1StringView key)
    {
        const QJsonValue v = m_object.value(key);
        if (!v.isDouble()) return fail<qint64>();
        const qint64 a = v.toInteger(0);
        if (a == 0 && v.toInteger(1) != 0) return fail<qint64>();
        return a;
    }

    template <class T>
    T record(QLatin1StringView key)
    {
        const QJsonValue v = m_object.value(key);
        T out;
        if (!v.isObject() || !fromJson(v.toObject(), out)) return fail<T>();
        return out;
    }

    template <class T>
    std::optional<T> optionalRecord(QLatin1StringView key)
    {
        const QJsonValue v = m_object.value(key);
        if (v.isUndefined() || v.isNull()) return std::nullopt;
        T out;
        if (!v.isObject() || !fromJson(v.toObject(), out)) return fail<std::optional<T>>();
        return out;
    }

    template <class T>
    std::optional<QList<T>> optionalList(QLatin1StringView key)
    {
        const QJsonValue v = m_object.value(key);
        if (v.isUndefined() || v.isNull()) return std::nullopt;
        if (!v.isArray()) return fail<std::optional<QList<T>>>();
        const QJsonArray array = v.toArray();
        QList<T> list;
        list.reserve(array.size());
        for (const QJsonValue& element : array) {
            T out;
            if (!element.isObject() || !fromJson(element.toObject(), out)) return fail<std::optional<QList<T>>>();
            list.append(std::move(out));
        }
        return list;
    }

private:
    template <class T>
    T fail()
    {
        m_ok = false;
        return T{};
    }

    const QJsonObject& m_object;
    bool m_ok = true;
};

template <class T>
void putOptional(QJsonObject& o, QLatin1StringView key, const std::optional<T>& value)
{
    if (!value) return;
    if constexpr (std::is_same_v<T, QString>)
        o.insert(key, *value);
    else
        o.insert(key, toJson(*value));
}

using namespace Qt::Literals::StringLiterals;

} // namespace

bool fromJson(const QJsonObject& o, AccountSession& out)
{
    Reader r(o);
    out.email = r.string("email"_L1);
    out.bearerToken = r.string("bearerToken"_L1);
    out.deviceSessionID = r.string("deviceSessionId"_L1);
    return r.ok();
}

QJsonObject toJson(const AccountSession& v)
{
    return {{"email"_L1, v.email}, {"bearerToken"_L1, v.bearerToken}, {"deviceSessionId"_L1, v.deviceSessionID}};
}

bool fromJson(const QJsonObject& o, ChangeAnnotation& out)
{
    Reader r(o);
    out.kind = r.string("kind"_L1);
    out.originalStartUtf16 = r.integer("originalStartUtf16"_L1);
    out.originalEndUtf16 = r.integer("originalEndUtf16"_L1);
    out.correctedStartUtf16 = r.integer("correctedStartUtf16"_L1);
    out.correctedEndUtf16 = r.integer("correctedEndUtf16"_L1);
    out.originalText = r.string("originalText"_L1);
    out.correctedText = r.string("correctedText"_L1);
    return r.ok();
}

QJsonObject toJson(const ChangeAnnotation& v)
{
    return {{"kind"_L1, v.kind},
            {"originalStartUtf16"_L1, v.originalStartUtf16},
            {"originalEndUtf16"_L1, v.originalEndUtf16},
            {"correctedStartUtf16"_L1, v.correctedStartUtf16},
            {"correctedEndUtf16"_L1, v.correctedEndUtf16},
            {"originalText"_L1, v.originalText},
            {"correctedText"_L1, v.correctedText}};
}

bool fromJson(const QJsonObject& o, RewriteRequestPayload& out)
{
    Reader r(o);
    out.selectedText = r.string("selectedText"_L1);
    out.sourceApp = r.string("sourceApp"_L1);
    out.appVersion = r.string("appVersion"_L1);
    out.macOSVersion = r.string("macOSVersion"_L1);
    out.targetLanguage = r.optionalString("targetLanguage"_L1);
    out.includeChangeAnnotations = r.boolean("includeChangeAnnotations"_L1);
    return r.ok();
}

QJsonObject toJson(const RewriteRequestPayload& v)
{
    QJsonObject o{{"selectedText"_L1, v.selectedText},
                  {"sourceApp"_L1, v.sourceApp},
                  {"appVersion"_L1, v.appVersion},
                  {"macOSVersion"_L1, v.macOSVersion},
                  {"includeChangeAnnotations"_L1, v.includeChangeAnnotations}};
    putOptional(o, "targetLanguage"_L1, v.targetLanguage);
    return o;
}

bool fromJson(const QJsonObject& o, AccountProfileResponse::UsageSummary& out)
{
    Reader r(o);
    out.inputCharacters = r.integer("inputCharacters"_L1);
    out.outputCharacters = r.integer("outputCharacters"_L1);
    out.rewriteCount = r.integer("rewriteCount"_L1);
    return r.ok();
}

QJsonObject toJson(const AccountProfileResponse::UsageSummary& v)
{
    return {{"inputCharacters"_L1, v.inputCharacters},
            {"outputCharacters"_L1, v.outputCharacters},
            {"rewriteCount"_L1, v.rewriteCount}};
}

bool fromJson(const QJsonObject& o, AccountProfileResponse& out)
{
    Reader r(o);
    out.email = r.string("email"_L1);
    out.subscriptionStatus = r.string("subscriptionStatus"_L1);
    out.baseStylePrompt = r.string("baseStylePrompt"_L1);
    out.usageSummary = r.optionalRecord<AccountProfileResponse::UsageSummary>("usageSummary"_L1);
    return r.ok();
}

QJsonObject toJson(const AccountProfileResponse& v)
{
    QJsonObject o{{"email"_L1, v.email},
                  {"subscriptionStatus"_L1, v.subscriptionStatus},
                  {"baseStylePrompt"_L1, v.baseStylePrompt}};
    putOptional(o, "usageSummary"_L1, v.usageSummary);
    return o;
}

bool fromJson(const QJsonObject& o, RewriteResponsePayload& out)
{
    Reader r(o);
    out.correctedText = r.string("correctedText"_L1);
    out.changeAnnotations = r.optionalList<ChangeAnnotation>("changeAnnotations"_L1);
    out.usageSnapshot = r.optionalRecord<AccountProfileResponse::UsageSummary>("usageSnapshot"_L1);
    return r.ok();
}

QJsonObject toJson(const RewriteResponsePayload& v)
{
    QJsonObject o{{"correctedText"_L1, v.correctedText}};
    if (v.changeAnnotations) {
        QJsonArray array;
        for (const ChangeAnnotation& a : *v.changeAnnotations) array.append(toJson(a));
        o.insert("changeAnnotations"_L1, array);
    }
    putOptional(o, "usageSnapshot"_L1, v.usageSnapshot);
    return o;
}

bool fromJson(const QJsonObject& o, DeviceLinkStartResponse& out)
{
    Reader r(o);
    out.deviceSessionID = r.string("deviceSessionId"_L1);
    out.userCode = r.string("userCode"_L1);
    out.verificationURL = r.string("verificationUrl"_L1);
    out.pollToken = r.string("pollToken"_L1);
    out.pollIntervalSeconds = r.integer("pollIntervalSeconds"_L1);
    out.expiresAt = r.optionalString("expiresAt"_L1);
    return r.ok();
}

QJsonObject toJson(const DeviceLinkStartResponse& v)
{
    QJsonObject o{{"deviceSessionId"_L1, v.deviceSessionID},
                  {"userCode"_L1, v.userCode},
                  {"verificationUrl"_L1, v.verificationURL},
                  {"pollToken"_L1, v.pollToken},
                  {"pollIntervalSeconds"_L1, v.pollIntervalSeconds}};
    putOptional(o, "expiresAt"_L1, v.expiresAt);
    return o;
}

bool fromJson(const QJsonObject& o, DeviceLinkApproval& out)
{
    Reader r(o);
    out.email = r.string("email"_L1);
    out.bearerToken = r.string("bearerToken"_L1);
    out.deviceSessionID = r.string("deviceSessionId"_L1);
    out.subscriptionStatus = r.string("subscriptionStatus"_L1);
    out.baseStylePrompt = r.string("baseStylePrompt"_L1);
    return r.ok();
}

QJsonObject toJson(const DeviceLinkApproval& v)
{
    return {{"email"_L1, v.email},
            {"bearerToken"_L1, v.bearerToken},
            {"deviceSessionId"_L1, v.deviceSessionID},
            {"subscriptionStatus"_L1, v.subscriptionStatus},
            {"baseStylePrompt"_L1, v.baseStylePrompt}};
}

bool fromJson(const QJsonObject& o, DeviceLinkPollResponse& out)
{
    Reader r(o);
    out.status = r.string("status"_L1);
    out.approval = r.optionalRecord<DeviceLinkApproval>("approval"_L1);
    return r.ok();
}

QJsonObject toJson(const DeviceLinkPollResponse& v)
{
    QJsonObject o{{"status"_L1, v.status}};
    putOptional(o, "approval"_L1, v.approval);
    return o;
}

bool fromJson(const QJsonObject& o, APIErrorPayload& out)
{
    Reader r(o);
    out.error = r.string("error"_L1);
    out.code = r.optionalString("code"_L1);
    return r.ok();
}

QJsonObject toJson(const APIErrorPayload& v)
{
    QJsonObject o{{"error"_L1, v.error}};
    putOptional(o, "code"_L1, v.code);
    return o;
}

bool fromJson(const QJsonObject&, EmptyResponse&)
{
    return true;
}

QJsonObject toJson(const EmptyResponse&)
{
    return {};
}

std::optional<QJsonObject> parseJsonObject(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

QByteArray encodeJSON(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

namespace {
struct StatusText {
    SubscriptionStatus status;
    const char* raw;
    const char* display;
};
constexpr StatusText statusTexts[] = {
    {SubscriptionStatus::active, "active", "Active"},
    {SubscriptionStatus::grace, "grace", "Grace Period"},
    {SubscriptionStatus::expired, "expired", "Expired"},
    {SubscriptionStatus::pastDue, "past_due", "Past Due"},
    {SubscriptionStatus::unpaid, "unpaid", "Unpaid"},
    {SubscriptionStatus::inactive, "inactive", "Inactive"},
    {SubscriptionStatus::unknown, "unknown", "Unknown"},
};
const StatusText& textOf(SubscriptionStatus status)
{
    return statusTexts[static_cast<int>(status)];
}
} // namespace

std::optional<SubscriptionStatus> SubscriptionStatuses::fromRawValue(const QString& raw)
{
    for (const StatusText& t : statusTexts)
        if (raw == QLatin1StringView(t.raw)) return t.status;
    return std::nullopt;
}

QString SubscriptionStatuses::rawValue(SubscriptionStatus status)
{
    return QString::fromLatin1(textOf(status).raw);
}

QString SubscriptionStatuses::displayText(SubscriptionStatus status)
{
    return QString::fromLatin1(textOf(status).display);
}

} // namespace qm
