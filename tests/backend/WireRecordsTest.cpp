/*
 * Checks the JSON encoding and decoding of the backend wire records through decodeJSON and
 * encodeJSON. Optional keys may be absent or null. Any malformed required or optional key fails
 * the whole record. Integers are exact signed 64-bit values, and key spelling and string content
 * are kept exactly. The parser rejects anything that is not strict JSON. Decoding yields an empty
 * optional on failure, so checks compare optionals or whole records directly.
 */
#include "backend/WireRecords.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace qm {
namespace {

using namespace Qt::Literals::StringLiterals;

template <class T>
std::optional<T> decode(const char* json)
{
    // The text is taken up to its terminating null. The strict-JSON cases below build their bytes
    // from std::string instead.
    return decodeJSON<T>(QByteArray(json));
}

QJsonObject parsed(const QByteArray& bytes)
{
    // Encodings are compared as parsed objects, so key order in the encoded text does not matter.
    return QJsonDocument::fromJson(bytes).object();
}

const char* annotation = R"({"kind":"spelling","originalStartUtf16":0,"originalEndUtf16":4,
    "correctedStartUtf16":0,"correctedEndUtf16":5,"originalText":"teh ","correctedText":"the "})";

TEST(WireRecords, RewriteResponseOptionals)
{
    // An absent optional and one set to null decode the same way.
    for (const char* json : {R"({"correctedText":"Hi"})", R"({"correctedText":"Hi","changeAnnotations":null,"usageSnapshot":null})"}) {
        auto r = decode<RewriteResponsePayload>(json);
        ASSERT_TRUE(r) << json;
        EXPECT_EQ(*r, (RewriteResponsePayload{u"Hi"_s, std::nullopt, std::nullopt}));
    }
    auto full = decode<RewriteResponsePayload>(
        (R"({"correctedText":"Hi","unknown":[1,2],"changeAnnotations":[)" + QByteArray(annotation) + "]}").constData());
    ASSERT_TRUE(full);
    ASSERT_EQ(full->changeAnnotations->size(), 1);
    EXPECT_EQ(full->changeAnnotations->at(0),
              (ChangeAnnotation{u"spelling"_s, 0, 4, 0, 5, u"teh "_s, u"the "_s}));
}

TEST(WireRecords, AnyFaultyRequiredOrOptionalKeyFailsTheWholeRecord)
{
    // One bad member anywhere fails the whole record. The cases are missing, null or mistyped
    // required text, an object where a list belongs, a list element that is not an annotation, a
    // usage object lacking a count, and a count that is fractional, quoted, boolean or 2^63, one
    // past the largest qint64. A top-level array, truncated text and empty input fail as well.
    const char* undecodable[] = {
        R"({})",
        R"({"correctedText":null})",
        R"({"correctedText":5})",
        R"({"correctedText":"x","changeAnnotations":{}})",
        R"({"correctedText":"x","changeAnnotations":[{"originalStartUtf16":0,"originalEndUtf16":4,"correctedStartUtf16":0,
            "correctedEndUtf16":5,"originalText":"a","correctedText":"b"}]})", // no "kind"
        R"({"correctedText":"x","changeAnnotations":[1]})",
        R"({"correctedText":"x","usageSnapshot":{"inputCharacters":1,"outputCharacters":2}})",
        R"({"correctedText":"x","usageSnapshot":{"inputCharacters":1.5,"outputCharacters":2,"rewriteCount":3}})",
        R"({"correctedText":"x","usageSnapshot":{"inputCharacters":"1","outputCharacters":2,"rewriteCount":3}})",
        R"({"correctedText":"x","usageSnapshot":{"inputCharacters":true,"outputCharacters":2,"rewriteCount":3}})",
        R"({"correctedText":"x","usageSnapshot":{"inputCharacters":9223372036854775808,"outputCharacters":2,"rewriteCount":3}})",
        R"(["correctedText"])",
        R"({"correctedText":"x")",
        "",
    };
    for (const char* json : undecodable) EXPECT_FALSE(decode<RewriteResponsePayload>(json)) << json;
}

TEST(WireRecords, IntegersAreExactSigned64Bit)
{
    // The first two values are the qint64 limits, and 9007199254740993 is 2^53 + 1, the first
    // integer a double cannot hold. Exact equality therefore shows that no double is involved in
    // either direction.
    auto r = decode<AccountProfileResponse::UsageSummary>(
        R"({"inputCharacters":9223372036854775807,"outputCharacters":-9223372036854775808,"rewriteCount":9007199254740993})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->inputCharacters, std::numeric_limits<qint64>::max());
    EXPECT_EQ(r->outputCharacters, std::numeric_limits<qint64>::min());
    EXPECT_EQ(r->rewriteCount, 9007199254740993LL);
    const QByteArray encoded = encodeJSON(*r);
    EXPECT_TRUE(encoded.contains("9223372036854775807")) << encoded.constData();
    EXPECT_TRUE(encoded.contains("9007199254740993")) << encoded.constData();
    EXPECT_EQ(decodeJSON<AccountProfileResponse::UsageSummary>(encoded), r);
}

TEST(WireRecords, KeysAreSpelledExactly)
{
    const AccountSession s{u"a@b.c"_s, u"tok"_s, u"dev"_s};
    EXPECT_EQ(parsed(encodeJSON(s)),
              (QJsonObject{{"email", "a@b.c"}, {"bearerToken", "tok"}, {"deviceSessionId", "dev"}}));
    // deviceSessionID with a capital D is not deviceSessionId, so the required key counts as
    // missing.
    EXPECT_FALSE(decode<AccountSession>(R"({"email":"a","bearerToken":"t","deviceSessionID":"d"})"));
    // String values are kept as sent, with their spaces.
    EXPECT_EQ(decode<AccountSession>(R"({"email":" a ","bearerToken":"t","deviceSessionId":"d"})"),
              (AccountSession{u" a "_s, u"t"_s, u"d"_s}));

    auto start = decode<DeviceLinkStartResponse>(R"({"deviceSessionId":"s","userCode":"U","verificationUrl":"https://v",
        "pollToken":"p","pollIntervalSeconds":5,"expiresAt":"2026-01-01T00:00:00Z"})");
    ASSERT_TRUE(start);
    // The wire key verificationUrl fills the verificationURL field, and writing the wire key as
    // verificationURL fails the record below.
    EXPECT_EQ(start->verificationURL, "https://v");
    EXPECT_EQ(start->expiresAt, u"2026-01-01T00:00:00Z"_s);
    EXPECT_FALSE(decode<DeviceLinkStartResponse>(R"({"deviceSessionId":"s","userCode":"U","verificationURL":"https://v",
        "pollToken":"p","pollIntervalSeconds":5})"));
}

TEST(WireRecords, AbsentOptionalsAreLeftOutAndRequiredOnesAlwaysWritten)
{
    // targetLanguage is empty, so the encoding has no such key instead of a null.
    RewriteRequestPayload request{u"t"_s, u"app"_s, u"1.0"_s, u"Debian GNU/Linux 12 (bookworm)"_s, std::nullopt, false};
    EXPECT_EQ(parsed(encodeJSON(request)),
              (QJsonObject{{"selectedText", "t"}, {"sourceApp", "app"}, {"appVersion", "1.0"},
                           {"macOSVersion", "Debian GNU/Linux 12 (bookworm)"}, {"includeChangeAnnotations", false}}));
    request.targetLanguage = u"French"_s;
    EXPECT_EQ(parsed(encodeJSON(request)).value("targetLanguage"_L1), "French");
    EXPECT_EQ(decodeJSON<RewriteRequestPayload>(encodeJSON(request)), request);

    // The exact text shows that absent optionals are left out rather than written as null.
    EXPECT_EQ(encodeJSON(RewriteResponsePayload{u"x"_s, std::nullopt, std::nullopt}), R"({"correctedText":"x"})");
    EXPECT_EQ(encodeJSON(APIErrorPayload{u"e"_s, std::nullopt}), R"({"error":"e"})");
    EXPECT_EQ(encodeJSON(DeviceLinkPollResponse{u"pending"_s, std::nullopt}), R"({"status":"pending"})");
}

TEST(WireRecords, EveryRecordRoundTrips)
{
    const AccountProfileResponse::UsageSummary usage{1, 2, 3};
    const DeviceLinkApproval approval{u"e"_s, u"t"_s, u"d"_s, u"grace"_s, u"p"_s};
    EXPECT_EQ(decodeJSON<AccountProfileResponse>(encodeJSON(AccountProfileResponse{u"e"_s, u"active"_s, u""_s, usage})),
              (AccountProfileResponse{u"e"_s, u"active"_s, u""_s, usage}));
    EXPECT_EQ(decodeJSON<DeviceLinkPollResponse>(encodeJSON(DeviceLinkPollResponse{u"approved"_s, approval})),
              (DeviceLinkPollResponse{u"approved"_s, approval}));
    const RewriteResponsePayload rewrite{u"c"_s, QList<ChangeAnnotation>{{u"k"_s, 1, 2, 3, 4, u"o"_s, u"c"_s}}, usage};
    EXPECT_EQ(decodeJSON<RewriteResponsePayload>(encodeJSON(rewrite)), rewrite);
    const DeviceLinkStartResponse start{u"s"_s, u"u"_s, u"v"_s, u"p"_s, 7, std::nullopt};
    EXPECT_EQ(decodeJSON<DeviceLinkStartResponse>(encodeJSON(start)), start);
    EXPECT_EQ(decodeJSON<APIErrorPayload>(encodeJSON(APIErrorPayload{u"e"_s, u"c"_s})), (APIErrorPayload{u"e"_s, u"c"_s}));
}

TEST(WireRecords, APollApprovedWithoutApprovalDecodes)
{
    // An approved status with no approval object decodes. An approval object that lacks its
    // required keys fails the whole poll record.
    auto poll = decode<DeviceLinkPollResponse>(R"({"status":"approved"})");
    ASSERT_TRUE(poll);
    EXPECT_FALSE(poll->approval);
    EXPECT_FALSE(decode<DeviceLinkPollResponse>(R"({"status":"approved","approval":{"email":"e"}})"));
}

TEST(WireRecords, SubscriptionStatusMatchesRawValuesExactly)
{
    struct Case {
        const char* raw;
        std::optional<SubscriptionStatus> status;
        const char* display;
    };
    // Only the exact lower-case raw strings match, and pastDue's raw value is past_due. Changed
    // case, a hyphen, a leading space or an empty string give nothing. For each match, rawValue
    // must give the input back.
    const Case cases[] = {
        {"active", SubscriptionStatus::active, "Active"},
        {"grace", SubscriptionStatus::grace, "Grace Period"},
        {"expired", SubscriptionStatus::expired, "Expired"},
        {"past_due", SubscriptionStatus::pastDue, "Past Due"},
        {"unpaid", SubscriptionStatus::unpaid, "Unpaid"},
        {"inactive", SubscriptionStatus::inactive, "Inactive"},
        {"unknown", SubscriptionStatus::unknown, "Unknown"},
        {"PAST_DUE", std::nullopt, nullptr},
        {"past-due", std::nullopt, nullptr},
        {" active", std::nullopt, nullptr},
        {"", std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        const auto status = SubscriptionStatuses::fromRawValue(QString::fromLatin1(c.raw));
        EXPECT_EQ(status, c.status) << c.raw;
        if (status) {
            EXPECT_EQ(SubscriptionStatuses::rawValue(*status), c.raw);
            EXPECT_EQ(SubscriptionStatuses::displayText(*status), c.display);
        }
    }
}

TEST(WireRecords, DecodingIsStrictJSON)
{
    struct Case {
        std::string json;
        std::optional<QString> error; // the decoded "error" member; nothing: undecodable
    };
    // When a key repeats, the last one decides, and if it has the wrong type the record fails even
    // though an earlier one was good. 1e400 overflows a double. The rows after it reject a leading
    // zero, a trailing dot, trailing commas, trailing text, a cut-off literal, truncation and
    // 100000 levels of nesting.
    const Case cases[] = {
        {R"({"error":"\u00e9\ud83d\udc4d\n"})", QString::fromUtf8("é\U0001F44D\n")},
        {R"({"err\u006fr":"escaped key"})", u"escaped key"_s},
        {R"({"error":1,"error":"last one wins"})", u"last one wins"_s},
        {R"({"error":"first","error":2})", std::nullopt},
        {R"( {"error":"ws"}  )", u"ws"_s},
        {R"({"error":"x","extra":[1,-0.5e-3,true,null,{"a":[]}]})", u"x"_s},
        {R"({"error":"\ud83d"})", std::nullopt},          // a lone high surrogate
        {R"({"error":"\udc4d"})", std::nullopt},          // a lone low surrogate
        {"{\"error\":\"tab\there\"}", std::nullopt},     // a raw control character
        {"{\"error\":\"\xc3\x28\"}", std::nullopt},      // not UTF-8
        {R"({"error":"\x41"})", std::nullopt},            // no such escape
        {R"({"error":"x","n":1e400})", std::nullopt},     // no double holds it
        {R"({"error":"x","n":01})", std::nullopt},
        {R"({"error":"x","n":1.})", std::nullopt},
        {R"({"error":"x",})", std::nullopt},
        {R"({"error":"x"} x)", std::nullopt},
        {R"({"error":"x","a":[1,]})", std::nullopt},
        {R"({"error":"x","a":tru})", std::nullopt},
        {R"({"error":"x")", std::nullopt},
        {"{\"error\":\"x\",\"deep\":" + std::string(100000, '[') + "}", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json.substr(0, 60));
        const auto decoded = decodeJSON<APIErrorPayload>(QByteArray::fromStdString(c.json));
        // Both outcomes are compared, so an unexpected success fails as surely as an unexpected
        // failure.
        EXPECT_EQ(decoded.has_value(), c.error.has_value());
        if (decoded && c.error) {
            EXPECT_EQ(decoded->error, *c.error);
        }
    }
}

TEST(WireRecords, WholeNumbersInAnyNotationAreIntegers)
{
    struct Case {
        const char* number;
        std::optional<qint64> value;
    };
    // Whole values in any notation are integers: 1.0 is 1, 1e3 is 1000, 2.5E1 is 25 and -0 is 0.
    // 1.5 is refused, as are 9223372036854775808 and 1e19, both above the qint64 maximum of about
    // 9.22e18.
    const Case cases[] = {{"1.0", 1}, {"1e3", 1000}, {"-0", 0}, {"2.5E1", 25}, {"1.5", std::nullopt},
                          {"-9223372036854775808", std::numeric_limits<qint64>::min()},
                          {"9223372036854775808", std::nullopt}, {"1e19", std::nullopt}};
    for (const Case& c : cases) {
        const QByteArray json = QByteArray(R"({"inputCharacters":)") + c.number
            + R"(,"outputCharacters":0,"rewriteCount":0})";
        const auto decoded = decodeJSON<AccountProfileResponse::UsageSummary>(json);
        // A failed decode maps to nullopt, so success and failure are both compared against the
        // row's value.
        EXPECT_EQ(decoded ? std::optional<qint64>(decoded->inputCharacters) : std::nullopt, c.value) << c.number;
    }
}

// A U+FEFF where a string or a run after an escape begins is text, as anywhere else in it.
TEST(WireRecords, StringsKeepEveryCharacter)
{
    // U+FEFF, written as its raw UTF-8 bytes, must survive at the start of a string, right after
    // an escape, and as the whole string. It is never stripped as a byte order mark.
    const std::pair<const char*, QString> cases[] = {
        {"{\"correctedText\":\"\xef\xbb\xbfHello\"}", u"\uFEFFHello"_s},
        {"{\"correctedText\":\"a\\n\xef\xbb\xbf\xc3\xa9\"}", u"a\n\uFEFF\u00E9"_s},
        {"{\"correctedText\":\"\xef\xbb\xbf\"}", u"\uFEFF"_s},
    };
    for (const auto& [json, text] : cases)
        EXPECT_EQ(decode<RewriteResponsePayload>(json), (RewriteResponsePayload{text, std::nullopt, std::nullopt})) << json;
}

} // namespace
} // namespace qm
