/*
 * Encodes wire records to QJsonObject and decodes them straight from response bytes with
 * JsonCursor. Both directions are driven by one Wire<Record> table of keys and member pointers per
 * record. Decoding walks an object's members, hands each key to the readValue overload of the
 * matching member, and skips unknown keys. A record is accepted only if every member ends valid
 * and the cursor has not failed. Subscription statuses convert to and from their raw and display
 * strings through one table indexed by the enum value.
 */
#include "backend/WireRecords.h"

#include "JsonCursor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <array>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace qm {

// Each record's members, spelled once: the key on the wire and the member it fills. A member held in
// std::optional may be absent or null; every other one is required. The same table drives encoding
// (absent optionals left out) and decoding (a member's last occurrence decides, as in a parsed
// document, and every member must end up valid).
namespace {

using detail::JsonCursor;

// One table row: the wire key and a pointer to the member it fills.
template <class Record, class Member>
struct Field {
    std::string_view key;
    Member Record::*member;
};

// Deduces Record and Member from the member pointer, so table rows need no template arguments.
template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view key, Member Record::*member)
{
    return {key, member};
}

// Left undefined, so encoding or decoding a type without a specialization does not compile.
template <class Record>
struct Wire;

template <>
struct Wire<AccountSession> {
    using R = AccountSession;
    static constexpr auto fields = std::tuple{field("email", &R::email), field("bearerToken", &R::bearerToken),
                                              field("deviceSessionId", &R::deviceSessionID)};
};

template <>
struct Wire<ChangeAnnotation> {
    using R = ChangeAnnotation;
    static constexpr auto fields = std::tuple{
        field("kind", &R::kind),
        field("originalStartUtf16", &R::originalStartUtf16),
        field("originalEndUtf16", &R::originalEndUtf16),
        field("correctedStartUtf16", &R::correctedStartUtf16),
        field("correctedEndUtf16", &R::correctedEndUtf16),
        field("originalText", &R::originalText),
        field("correctedText", &R::correctedText)};
};

template <>
struct Wire<RewriteRequestPayload> {
    using R = RewriteRequestPayload;
    static constexpr auto fields = std::tuple{
        field("selectedText", &R::selectedText),
        field("sourceApp", &R::sourceApp),
        field("appVersion", &R::appVersion),
        field("macOSVersion", &R::macOSVersion),
        field("targetLanguage", &R::targetLanguage),
        field("includeChangeAnnotations", &R::includeChangeAnnotations)};
};

template <>
struct Wire<AccountProfileResponse::UsageSummary> {
    using R = AccountProfileResponse::UsageSummary;
    static constexpr auto fields = std::tuple{field("inputCharacters", &R::inputCharacters),
                                              field("outputCharacters", &R::outputCharacters),
                                              field("rewriteCount", &R::rewriteCount)};
};

template <>
struct Wire<AccountProfileResponse> {
    using R = AccountProfileResponse;
    static constexpr auto fields = std::tuple{
        field("email", &R::email),
        field("subscriptionStatus", &R::subscriptionStatus),
        field("baseStylePrompt", &R::baseStylePrompt),
        field("usageSummary", &R::usageSummary)};
};

template <>
struct Wire<RewriteResponsePayload> {
    using R = RewriteResponsePayload;
    static constexpr auto fields = std::tuple{field("correctedText", &R::correctedText),
                                              field("changeAnnotations", &R::changeAnnotations),
                                              field("usageSnapshot", &R::usageSnapshot)};
};

template <>
struct Wire<DeviceLinkStartResponse> {
    using R = DeviceLinkStartResponse;
    static constexpr auto fields = std::tuple{
        field("deviceSessionId", &R::deviceSessionID),
        field("userCode", &R::userCode),
        field("verificationUrl", &R::verificationURL),
        field("pollToken", &R::pollToken),
        field("pollIntervalSeconds", &R::pollIntervalSeconds),
        field("expiresAt", &R::expiresAt)};
};

template <>
struct Wire<DeviceLinkApproval> {
    using R = DeviceLinkApproval;
    static constexpr auto fields = std::tuple{
        field("email", &R::email),
        field("bearerToken", &R::bearerToken),
        field("deviceSessionId", &R::deviceSessionID),
        field("subscriptionStatus", &R::subscriptionStatus),
        field("baseStylePrompt", &R::baseStylePrompt)};
};

template <>
struct Wire<DeviceLinkPollResponse> {
    using R = DeviceLinkPollResponse;
    static constexpr auto fields = std::tuple{field("status", &R::status), field("approval", &R::approval)};
};

template <>
struct Wire<APIErrorPayload> {
    using R = APIErrorPayload;
    static constexpr auto fields = std::tuple{field("error", &R::error), field("code", &R::code)};
};

template <>
struct Wire<EmptyResponse> {
    // With no members, decoding accepts any object and ignores its keys, and encoding gives an
    // empty object.
    static constexpr auto fields = std::tuple{};
};

// Tells optional members apart at compile time, for both encoding and decoding.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// ---- encoding

template <class Record>
QJsonObject encodeRecord(const Record& record);

// QString, qint64 and bool map to JSON strings, numbers and booleans. The templates below turn
// nested records into objects and lists into arrays of objects.
QJsonValue encodeValue(const QString& value) { return value; }
QJsonValue encodeValue(qint64 value) { return value; }
QJsonValue encodeValue(bool value) { return value; }

template <class Record>
QJsonValue encodeValue(const Record& value)
{
    return encodeRecord(value);
}

template <class Record>
QJsonValue encodeValue(const QList<Record>& list)
{
    QJsonArray array;
    for (const Record& element : list) array.append(encodeRecord(element));
    return array;
}

template <class Member>
void encodeMember(QJsonObject& object, std::string_view key, const Member& value)
{
    // Keys are ASCII literals from the tables, so a Latin-1 view of them is exact.
    const QLatin1StringView name(key.data(), qsizetype(key.size()));
    if constexpr (IsOptional<Member>::value) {
        // An absent optional is left out, not written as null.
        if (value) object.insert(name, encodeValue(*value));
    } else {
        object.insert(name, encodeValue(value));
    }
}

template <class Record>
QJsonObject encodeRecord(const Record& record)
{
    QJsonObject object;
    // Folds over every table row in order and inserts each member under its key.
    std::apply([&](const auto&... f) { (encodeMember(object, f.key, record.*f.member), ...); }, Wire<Record>::fields);
    return object;
}

// ---- decoding

// Per member: not seen yet, valid, or invalid.
enum class Seen : signed char { missing, valid, invalid };

template <class Record>
bool readRecord(JsonCursor& c, Record& out);

bool readValue(JsonCursor& c, QString& out) { return c.readString(out); }
bool readValue(JsonCursor& c, qint64& out) { return c.readInteger(out); }
bool readValue(JsonCursor& c, bool& out) { return c.readBoolean(out); }

template <class Record>
bool readValue(JsonCursor& c, Record& out)
{
    return readRecord(c, out);
}

template <class Record>
bool readValue(JsonCursor& c, QList<Record>& out)
{
    // A value that is not an array is skipped so the cursor moves past it.
    if (!c.beginArray()) {
        c.skipValue();
        return false;
    }
    QList<Record> list;
    bool ok = true;
    // One bad element fails the whole list, but the loop still reads to the closing bracket so the
    // cursor ends after the array. out changes only on success.
    while (c.nextElement()) {
        Record element;
        if (readRecord(c, element))
            list.append(std::move(element));
        else
            ok = false;
    }
    if (!ok || c.failed()) return false;
    out = std::move(list);
    return true;
}

// Null and absence are the same for an optional member.
template <class T>
bool readValue(JsonCursor& c, std::optional<T>& out)
{
    // readNull consumes only a null, so any other value is still there for the typed read.
    if (c.readNull()) {
        out.reset();
        return true;
    }
    T value;
    if (!readValue(c, value)) return false;
    out = std::move(value);
    return true;
}

// Reads the value into the member the table gives `key` to; false when no member has that key.
template <class Record, size_t I>
bool readMemberNamed(JsonCursor& c, std::string_view key, Record& out, Seen& seen)
{
    const auto& f = std::get<I>(Wire<Record>::fields);
    // A key that differs from this row's gives false, so the fold in readMembers goes on to the
    // next row.
    if (key != f.key) return false;
    // A repeated key overwrites both the member and its state. For a string member k,
    // {"k":1,"k":"x"} ends valid and {"k":"x","k":1} ends invalid.
    seen = readValue(c, out.*f.member) ? Seen::valid : Seen::invalid;
    return true;
}

// Optional members start valid, so leaving them out passes; required members start missing.
template <class Record, size_t I>
constexpr Seen unseen()
{
    using Member = std::remove_cvref_t<decltype(Record{}.*std::get<I>(Wire<Record>::fields).member)>;
    return IsOptional<Member>::value ? Seen::valid : Seen::missing;
}

template <class Record, size_t... I>
bool readMembers(JsonCursor& c, Record& out, std::index_sequence<I...>)
{
    std::array<Seen, sizeof...(I)> seen{unseen<Record, I>()...};
    std::string_view key;
    if (!c.beginObject()) return false;
    while (c.nextMember(key))
        if (!(readMemberNamed<Record, I>(c, key, out, seen[I]) || ...)) c.skipValue();
    // The record is rejected if a required member was never seen or if any member's last value
    // failed.
    for (Seen s : seen)
        if (s != Seen::valid) return false;
    return true;
}

template <class Record>
bool readRecord(JsonCursor& c, Record& out)
{
    // A value of another kind is skipped whole, so an enclosing array or object can go on.
    if (c.peek() != JsonCursor::Kind::object) {
        c.skipValue();
        return false;
    }
    Record value;
    constexpr size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(Wire<Record>::fields)>>;
    // Decoded into a fresh value, so out stays untouched on failure. c.failed() catches a syntax
    // fault that ended the member loop early, which the seen states alone would miss.
    if (!readMembers(c, value, std::make_index_sequence<count>{}) || c.failed()) return false;
    out = std::move(value);
    return true;
}

template <class Record>
bool decodeDocument(const QByteArray& bytes, Record& out)
{
    JsonCursor c(bytes.constData(), bytes.constData() + bytes.size());
    Record value;
    // atEnd allows only white space after the record, so {} followed by another {} is rejected.
    if (!readRecord(c, value) || !c.atEnd()) return false;
    out = std::move(value);
    return true;
}

} // namespace

// Defines the exported toJson and decodeJSON overloads for each record type listed below.
#define QM_WIRE_RECORD(Record)                                                                                         \
    QJsonObject toJson(const Record& v) { return encodeRecord(v); }                                                    \
    bool decodeJSON(const QByteArray& bytes, Record& out) { return decodeDocument(bytes, out); }

QM_WIRE_RECORD(AccountSession)
QM_WIRE_RECORD(ChangeAnnotation)
QM_WIRE_RECORD(RewriteRequestPayload)
QM_WIRE_RECORD(AccountProfileResponse::UsageSummary)
QM_WIRE_RECORD(AccountProfileResponse)
QM_WIRE_RECORD(RewriteResponsePayload)
QM_WIRE_RECORD(DeviceLinkStartResponse)
QM_WIRE_RECORD(DeviceLinkApproval)
QM_WIRE_RECORD(DeviceLinkPollResponse)
QM_WIRE_RECORD(APIErrorPayload)
QM_WIRE_RECORD(EmptyResponse)
#undef QM_WIRE_RECORD

std::optional<QJsonObject> parseJsonObject(const QByteArray& bytes)
{
    // Uses Qt's own parser. Any parse error, or a top-level array or scalar, gives nullopt.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

QByteArray encodeJSON(const QJsonObject& object)
{
    // Compact form, with no indentation or newlines.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

namespace {
struct StatusText {
    SubscriptionStatus status;
    const char* raw;
    const char* display;
};
// textOf indexes this table by the enum's integer value, so row i must hold the status whose value
// is i.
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
    // A linear, case-sensitive match on the raw string. An unlisted string gives nullopt, while
    // "unknown" maps to SubscriptionStatus::unknown.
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
