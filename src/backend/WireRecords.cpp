#include "backend/WireRecords.h"

#include "JsonCursor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <array>
#include <cmath>

namespace qm {

namespace {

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


QJsonObject toJson(const AccountSession& v)
{
    return {{"email"_L1, v.email}, {"bearerToken"_L1, v.bearerToken}, {"deviceSessionId"_L1, v.deviceSessionID}};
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


QJsonObject toJson(const AccountProfileResponse::UsageSummary& v)
{
    return {{"inputCharacters"_L1, v.inputCharacters},
            {"outputCharacters"_L1, v.outputCharacters},
            {"rewriteCount"_L1, v.rewriteCount}};
}


QJsonObject toJson(const AccountProfileResponse& v)
{
    QJsonObject o{{"email"_L1, v.email},
                  {"subscriptionStatus"_L1, v.subscriptionStatus},
                  {"baseStylePrompt"_L1, v.baseStylePrompt}};
    putOptional(o, "usageSummary"_L1, v.usageSummary);
    return o;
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


QJsonObject toJson(const DeviceLinkApproval& v)
{
    return {{"email"_L1, v.email},
            {"bearerToken"_L1, v.bearerToken},
            {"deviceSessionId"_L1, v.deviceSessionID},
            {"subscriptionStatus"_L1, v.subscriptionStatus},
            {"baseStylePrompt"_L1, v.baseStylePrompt}};
}


QJsonObject toJson(const DeviceLinkPollResponse& v)
{
    QJsonObject o{{"status"_L1, v.status}};
    putOptional(o, "approval"_L1, v.approval);
    return o;
}


QJsonObject toJson(const APIErrorPayload& v)
{
    QJsonObject o{{"error"_L1, v.error}};
    putOptional(o, "code"_L1, v.code);
    return o;
}


QJsonObject toJson(const EmptyResponse&)
{
    return {};
}

// Decoding straight from the bytes. Each record's members are read in one pass; a member's last
// occurrence decides, as in a parsed document, and every member must end up valid.
namespace {

using detail::JsonCursor;

// Per member: not seen yet, valid, or invalid.
enum class Seen : signed char { missing, valid, invalid };

struct Members {
    template <size_t N>
    static bool allValid(const std::array<Seen, N>& seen)
    {
        for (Seen s : seen)
            if (s != Seen::valid) return false;
        return true;
    }
};

Seen seen(bool ok)
{
    return ok ? Seen::valid : Seen::invalid;
}

bool readOptionalString(JsonCursor& c, std::optional<QString>& out)
{
    if (c.readNull()) {
        out.reset();
        return true;
    }
    QString text;
    if (!c.readString(text)) return false;
    out = std::move(text);
    return true;
}

template <class T>
bool decodeMembers(JsonCursor& c, T& out);

template <class T>
bool readRecord(JsonCursor& c, T& out)
{
    if (c.peek() != JsonCursor::Kind::object) {
        c.skipValue();
        return false;
    }
    T value;
    if (!decodeMembers(c, value) || c.failed()) return false;
    out = std::move(value);
    return true;
}

template <class T>
bool readOptionalRecord(JsonCursor& c, std::optional<T>& out)
{
    if (c.readNull()) {
        out.reset();
        return true;
    }
    T value;
    if (!readRecord(c, value)) return false;
    out = std::move(value);
    return true;
}

template <class T>
bool readOptionalList(JsonCursor& c, std::optional<QList<T>>& out)
{
    if (c.readNull()) {
        out.reset();
        return true;
    }
    if (!c.beginArray()) {
        c.skipValue();
        return false;
    }
    QList<T> list;
    bool ok = true;
    while (c.nextElement()) {
        T element;
        if (readRecord(c, element))
            list.append(std::move(element));
        else
            ok = false;
    }
    if (!ok || c.failed()) return false;
    out = std::move(list);
    return true;
}

template <>
bool decodeMembers(JsonCursor& c, AccountSession& out)
{
    std::array<Seen, 3> s{};
    std::string_view key;
    if (!c.beginObject()) return false;
    while (c.nextMember(key)) {
        if (key == "email") s[0] = seen(c.readString(out.email));
        else if (key == "bearerToken") s[1] = seen(c.readString(out.bearerToken));
        else if (key == "deviceSessionId") s[2] = seen(c.readString(out.deviceSessionID));
        else c.skipValue();
    }
    return Members::allValid(s);
}

template <>
bool decodeMembers(JsonCursor& c, ChangeAnnotation& out)
{
    std::array<Seen, 7> s{};
    std::string_view key;
    if (!c.beginObject()) return false;
    while (c.nextMember(key)) {
        if (key == "kind") s[0] = seen(c.readString(out.kind));
        else if (key == "originalStartUtf16") s[1] = seen(c.readInteger(out.originalStartUtf16));
        else if (key == "originalEndUtf16") s[2] = seen(c.readInteger(out.originalEndUtf16));
        else if (key == "correctedStartUtf16") s[3] = seen(c.readInteger(out.correctedStartUtf16));
        else if (key == "correctedEndUtf16") s[4] = seen(c.readInteger(out.correctedEndUtf16));
        else if (key == "originalText") s[5] = seen(c.readString(out.originalText));
        else if (key == "correctedText") s[6] = seen(c.readString(out.correctedText));
        else c.skipValue();
    }
    return Members::allValid(s);
}

template <>
bool decodeMembers(JsonCursor& c, RewriteRequestPayload& out)
{
    std::array<Seen, 6> s{};
    s[4] = Seen::valid; // targetLanguage is optional
    std::string_view key;
    if (!c.beginObject()) return false;
    while (c.nextMember(key)) {
        if (key == "selectedText") s[0] = seen(c.readString(out.selectedText));
        else if (key == "sourceApp") s[1] = seen(c.readString(out.sourceApp));
        else if (key == "appVersion") s[2] = seen(c.readString(out.appVersion));
        else if (key == "macOSVersion") s[3] = seen(c.readString(out.macOSVersion));
        else if (key == "targetLanguage") s[4] = seen(readOptionalString(c, out.targetLanguage));
        else if (key == "includeChangeAnnotations") s[5] = seen(c.readBoolean(out.includeChangeAnnotations));
        else c.skipValue();
    }
    return Members::allValid(s);
}

template <>
bool decodeMembers(JsonCursor& c, AccountProfileResponse::UsageSummary& out)
{
    std::array<Seen, 3> s{};
    std::string_view key;
    if (!c.beginObject()) return false;
    while (c.nextMember(key)) {
        if (key == "inputCharacters") s[0] = seen(c.readInteger(out.inputCharacters));
        else if (key == "outputCharacters") s[1] = seen(c.readInteger(out.outputCharacters));
        else if (key == "rewriteCount") s[2] = seen(c.readInteger(out.rewriteCount));
        else c.skipValue();
    }
    return Members::allValid(s);
}

template <>
bool decodeMembers(JsonCursor& c, AccountProfileResponse& out)
{
    std::array<Seen, 4> s{};
    s[3] = Seen::valid;
    std::string_view key;
    if (!c.beginObject()) return false;
    while (c.nextMember(key)) {
        if (key == "email") s[0] = seen(c.readString(out.email));
        else if (key == "subscriptionStatus") s[1] = seen(c.readString(out.subscriptionStatus));
        else if (key == "baseStylePrompt") s[2] = seen(c.readString(out.baseStylePrompt));
        else if (key == "usageSummary") s[3] = seen(readOptionalRecord(c, out.usageSummary));
        else c.skipValue();
    }
    return Members::allValid(s);
}

template <>
bool decodeMembers(JsonCursor& c, RewriteResponsePayload& out)
{
    std::array<Seen, 3> s{};
    s[1] = s[2] = Seen::valid;
    std::string_view key;
    if (!c.beginObject()) return false;
    while (c.nextMember(key)) {
        if (key == "correctedText") s[0] = seen(c.readString(out.correctedText));
        else if (key == "changeAnnotations") s[1] = seen(readOptionalList(c, out.changeAnnotations));
        else if (key == "usageSnapshot") s[2] = seen(readOptionalRecord(c, out.usageSnapshot));
        else c.skipValue();
    }
    return Members::allValid(s);
}

template <>
bool decodeMembers(JsonCursor& c, DeviceLinkStartResponse& out)
{
    std::array<Seen, 6> s{};
    s[5] = Seen::valid;
    std::string_view key;
    if (!c.beginObject()) return false;
    while (c.nextMember(key)) {
        if (key == "deviceSessionId") s[0] = seen(c.readString(out.deviceSessionID));
        else if (key == "userCode") s[1] = seen(c.readString(out.userCode));
        else if (key == "verificationUrl") s[2] = seen(c.readString(out.verificationURL));
        else if (key == "pollToken") s[3] = seen(c.readString(out.pollToken));
        else if (key == "pollIntervalSeconds") s[4] = seen(c.readInteger(out.pollIntervalSeconds));
        else if (key == "expiresAt") s[5] = seen(readOptionalString(c, out.expiresAt));
        else c.skipValue();
    }
    return Members::allValid(s);
}

template <>
bool decodeMembers(JsonCursor& c, DeviceLinkApproval& out)
{
    std::array<Seen, 5> s{};
    std::string_view key;
    if (!c.beginObject()) return false;
    while (c.nextMember(key)) {
        if (key == "email") s[0] = seen(c.readString(out.email));
        else if (key == "bearerToken") s[1] = seen(c.readString(out.bearerToken));
        else if (key == "deviceSessionId") s[2] = seen(c.readString(out.deviceSessionID));
        else if (key == "subscriptionStatus") s[3] = seen(c.readString(out.subscriptionStatus));
        else if (key == "baseStylePrompt") s[4] = seen(c.readString(out.baseStylePrompt));
        else c.skipValue();
    }
    return Members::allValid(s);
}

template <>
bool decodeMembers(JsonCursor& c, DeviceLinkPollResponse& out)
{
    std::array<Seen, 2> s{};
    s[1] = Seen::valid;
    std::string_view key;
    if (!c.beginObject()) return false;
    while (c.nextMember(key)) {
        if (key == "status") s[0] = seen(c.readString(out.status));
        else if (key == "approval") s[1] = seen(readOptionalRecord(c, out.approval));
        else c.skipValue();
    }
    return Members::allValid(s);
}

template <>
bool decodeMembers(JsonCursor& c, APIErrorPayload& out)
{
    std::array<Seen, 2> s{};
    s[1] = Seen::valid;
    std::string_view key;
    if (!c.beginObject()) return false;
    while (c.nextMember(key)) {
        if (key == "error") s[0] = seen(c.readString(out.error));
        else if (key == "code") s[1] = seen(readOptionalString(c, out.code));
        else c.skipValue();
    }
    return Members::allValid(s);
}

template <>
bool decodeMembers(JsonCursor& c, EmptyResponse&)
{
    std::string_view key;
    if (!c.beginObject()) return false;
    while (c.nextMember(key)) c.skipValue();
    return true;
}

template <class T>
bool decodeDocument(const QByteArray& bytes, T& out)
{
    JsonCursor c(bytes.constData(), bytes.constData() + bytes.size());
    T value;
    if (!readRecord(c, value) || !c.atEnd()) return false;
    out = std::move(value);
    return true;
}

} // namespace

bool decodeJSON(const QByteArray& bytes, AccountSession& out) { return decodeDocument(bytes, out); }
bool decodeJSON(const QByteArray& bytes, ChangeAnnotation& out) { return decodeDocument(bytes, out); }
bool decodeJSON(const QByteArray& bytes, RewriteRequestPayload& out) { return decodeDocument(bytes, out); }
bool decodeJSON(const QByteArray& bytes, AccountProfileResponse::UsageSummary& out) { return decodeDocument(bytes, out); }
bool decodeJSON(const QByteArray& bytes, AccountProfileResponse& out) { return decodeDocument(bytes, out); }
bool decodeJSON(const QByteArray& bytes, RewriteResponsePayload& out) { return decodeDocument(bytes, out); }
bool decodeJSON(const QByteArray& bytes, DeviceLinkStartResponse& out) { return decodeDocument(bytes, out); }
bool decodeJSON(const QByteArray& bytes, DeviceLinkApproval& out) { return decodeDocument(bytes, out); }
bool decodeJSON(const QByteArray& bytes, DeviceLinkPollResponse& out) { return decodeDocument(bytes, out); }
bool decodeJSON(const QByteArray& bytes, APIErrorPayload& out) { return decodeDocument(bytes, out); }
bool decodeJSON(const QByteArray& bytes, EmptyResponse& out) { return decodeDocument(bytes, out); }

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
