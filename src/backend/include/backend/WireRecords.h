#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <array>
#include <optional>

namespace qm {

// The linked account; kept in the secret store as UTF-8 JSON.
struct AccountSession {
    QString email;
    QString bearerToken;
    QString deviceSessionID;
    friend bool operator==(const AccountSession&, const AccountSession&) = default;
};

// One change between submitted and corrected text. Offsets are UTF-16 units, end exclusive, unchecked.
struct ChangeAnnotation {
    QString kind;
    qint64 originalStartUtf16 = 0;
    qint64 originalEndUtf16 = 0;
    qint64 correctedStartUtf16 = 0;
    qint64 correctedEndUtf16 = 0;
    QString originalText;
    QString correctedText;
    friend bool operator==(const ChangeAnnotation&, const ChangeAnnotation&) = default;
};

struct RewriteRequestPayload {
    QString selectedText;
    QString sourceApp;
    QString appVersion;
    QString macOSVersion; // the operating system's PRETTY_NAME on Linux
    std::optional<QString> targetLanguage;
    bool includeChangeAnnotations = false;
    friend bool operator==(const RewriteRequestPayload&, const RewriteRequestPayload&) = default;
};

struct AccountProfileResponse {
    struct UsageSummary {
        qint64 inputCharacters = 0;
        qint64 outputCharacters = 0;
        qint64 rewriteCount = 0;
        friend bool operator==(const UsageSummary&, const UsageSummary&) = default;
    };

    QString email;
    QString subscriptionStatus; // raw, see SubscriptionStatus
    QString baseStylePrompt;
    std::optional<UsageSummary> usageSummary;
    friend bool operator==(const AccountProfileResponse&, const AccountProfileResponse&) = default;
};

struct RewriteResponsePayload {
    QString correctedText;
    std::optional<QList<ChangeAnnotation>> changeAnnotations;
    std::optional<AccountProfileResponse::UsageSummary> usageSnapshot;
    friend bool operator==(const RewriteResponsePayload&, const RewriteResponsePayload&) = default;
};

struct DeviceLinkStartResponse {
    QString deviceSessionID;
    QString userCode;
    QString verificationURL;
    QString pollToken;
    qint64 pollIntervalSeconds = 0;
    std::optional<QString> expiresAt;
    friend bool operator==(const DeviceLinkStartResponse&, const DeviceLinkStartResponse&) = default;
};

struct DeviceLinkApproval {
    QString email;
    QString bearerToken;
    QString deviceSessionID;
    QString subscriptionStatus; // raw
    QString baseStylePrompt;
    friend bool operator==(const DeviceLinkApproval&, const DeviceLinkApproval&) = default;
};

struct DeviceLinkPollResponse {
    QString status;
    std::optional<DeviceLinkApproval> approval;
    friend bool operator==(const DeviceLinkPollResponse&, const DeviceLinkPollResponse&) = default;
};

// The error body the backend may send with a failure status.
struct APIErrorPayload {
    QString error;
    std::optional<QString> code;
    friend bool operator==(const APIErrorPayload&, const APIErrorPayload&) = default;
};

// The answer of the session revocation; its body is never looked at.
struct EmptyResponse {
    friend bool operator==(const EmptyResponse&, const EmptyResponse&) = default;
};

// JSON encoding, one per record: every present value under its key, absent optionals left out.
QJsonObject toJson(const AccountSession& v);
QJsonObject toJson(const ChangeAnnotation& v);
QJsonObject toJson(const RewriteRequestPayload& v);
QJsonObject toJson(const AccountProfileResponse::UsageSummary& v);
QJsonObject toJson(const AccountProfileResponse& v);
QJsonObject toJson(const RewriteResponsePayload& v);
QJsonObject toJson(const DeviceLinkStartResponse& v);
QJsonObject toJson(const DeviceLinkApproval& v);
QJsonObject toJson(const DeviceLinkPollResponse& v);
QJsonObject toJson(const APIErrorPayload& v);
QJsonObject toJson(const EmptyResponse& v);

// Decoding from bytes: one JSON object (RFC 8259, strictly: valid UTF-8, paired surrogate escapes,
// numbers a double can hold) under the same rules as above. False when the bytes do not decode.
bool decodeJSON(const QByteArray& bytes, AccountSession& out);
bool decodeJSON(const QByteArray& bytes, ChangeAnnotation& out);
bool decodeJSON(const QByteArray& bytes, RewriteRequestPayload& out);
bool decodeJSON(const QByteArray& bytes, AccountProfileResponse::UsageSummary& out);
bool decodeJSON(const QByteArray& bytes, AccountProfileResponse& out);
bool decodeJSON(const QByteArray& bytes, RewriteResponsePayload& out);
bool decodeJSON(const QByteArray& bytes, DeviceLinkStartResponse& out);
bool decodeJSON(const QByteArray& bytes, DeviceLinkApproval& out);
bool decodeJSON(const QByteArray& bytes, DeviceLinkPollResponse& out);
bool decodeJSON(const QByteArray& bytes, APIErrorPayload& out);
bool decodeJSON(const QByteArray& bytes, EmptyResponse& out);

template <class T>
std::optional<T> decodeJSON(const QByteArray& bytes)
{
    T value;
    if (!decodeJSON(bytes, value)) return std::nullopt;
    return value;
}

// The top-level object of a JSON document, or nothing when the bytes are not one JSON object.
std::optional<QJsonObject> parseJsonObject(const QByteArray& bytes);

// Compact JSON, as the wire and the secret store carry it.
QByteArray encodeJSON(const QJsonObject& object);

template <class T>
QByteArray encodeJSON(const T& value)
{
    return encodeJSON(toJson(value));
}

// The subscription states the backend reports, in this order.
enum class SubscriptionStatus { active, grace, expired, pastDue, unpaid, inactive, unknown };

struct SubscriptionStatuses {
    SubscriptionStatuses() = delete;
    static constexpr std::array<SubscriptionStatus, 7> all = {
        SubscriptionStatus::active, SubscriptionStatus::grace,    SubscriptionStatus::expired,
        SubscriptionStatus::pastDue, SubscriptionStatus::unpaid, SubscriptionStatus::inactive,
        SubscriptionStatus::unknown};
    // Exact, case-sensitive match of a raw value; anything else gives nothing.
    static std::optional<SubscriptionStatus> fromRawValue(const QString& raw);
    static QString rawValue(SubscriptionStatus status);
    static QString displayText(SubscriptionStatus status);
};

} // namespace qm
