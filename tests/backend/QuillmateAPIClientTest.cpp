// The client against real HTTP servers on loopback that the tests start and script.
#include "ScriptedServer.h"

#include "backend/QuillmateAPIClient.h"
#include "backend/QuillmateAPIError.h"

#include <QJsonArray>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace qm {
namespace {

using namespace Qt::Literals::StringLiterals;
using test::ReceivedRequest;
using test::ScriptedAnswer;
using test::ScriptedServer;

// The token starts with a space and contains another. The tests expect it unchanged after "Bearer
// ", which gives two spaces in the header.
const AccountSession session{u"ada@example.com"_s, u" tok en"_s, u"dev-1"_s};

// An empty or non-object body parses to an empty QJsonObject, which is what the GET row's empty
// expected body compares equal to.
QJsonObject bodyOf(const ReceivedRequest& r)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
}

// What a call ended in: the value, or the failure's kind and description.
struct Done {};

// settle fills in whichever of the three fields matches how the task ended. Void tasks record
// Done, because std::optional cannot hold void.
template <class T>
struct Outcome {
    std::optional<std::conditional_t<std::is_void_v<T>, Done, T>> value;
    std::optional<QuillmateAPIError> apiError;
    std::optional<QString> transportError;
};

// Awaits the task in a local event loop and keeps how it ended. (QCoro 0.8's waitFor never returns
// when the task throws, so the catching happens inside a coroutine of our own.)
template <class T>
QCoro::Task<> settle(QCoro::Task<T> task, Outcome<T>& outcome, QEventLoop& loop, bool& done)
{
    // Only these two exception types become outcome fields.
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome.value = Done{};
        } else {
            outcome.value = co_await std::move(task);
        }
    } catch (const QuillmateAPIError& e) {
        outcome.apiError = e;
    } catch (const TransportError& e) {
        outcome.transportError = e.errorDescription();
    }
    // run checks done rather than relying on quit alone, because a quit issued before exec starts
    // would not end the loop. That happens when the task finishes without suspending, as with a
    // request refused before any traffic.
    done = true;
    loop.quit();
}

// QCoro tasks start eagerly, so settle may already have finished by the time it returns. The local
// loop is spun only when it has not.
template <class T>
Outcome<T> run(QCoro::Task<T> task)
{
    Outcome<T> outcome;
    QEventLoop loop;
    bool done = false;
    settle(std::move(task), outcome, loop, done);
    if (!done) loop.exec();
    return outcome;
}

class ClientTest : public ::testing::Test {
protected:
    // Each client shares the fixture's QNetworkAccessManager. The timeout defaults to the client's
    // own transfer timeout unless a test shortens it.
    QuillmateAPIClient client(const std::string& base,
                              std::chrono::milliseconds timeout = QuillmateAPIClient::defaultTransferTimeout)
    {
        return QuillmateAPIClient(BackendConfiguration::fromBaseURLString(QString::fromStdString(base)), urlSession,
                                  timeout);
    }

    QNetworkAccessManager urlSession;
    // Declared after urlSession, so server is destroyed first, and its thread is stopped and
    // joined before the network manager goes away.
    ScriptedServer server;
};

// inputCharacters is 2^53 + 1 = 9007199254740993, which a double cannot hold, so reading it back
// exactly proves the count never passes through double. The unknown "extra" key must be ignored.
const char* rewriteAnswer = R"({"correctedText":"Fixed.","changeAnnotations":[{"kind":"spelling",
  "originalStartUtf16":0,"originalEndUtf16":5,"correctedStartUtf16":0,"correctedEndUtf16":5,
  "originalText":"Fixd.","correctedText":"Fixed."}],"usageSnapshot":{"inputCharacters":9007199254740993,
  "outputCharacters":6,"rewriteCount":1},"extra":true})";

TEST_F(ClientTest, RewriteSendsHeadersAndBodyAndDecodesTheAnswer)
{
    server.setScript([](const ReceivedRequest&) { return ScriptedAnswer{200, rewriteAnswer}; });
    auto api = client(server.origin());
    // makeRewriteRequest builds the request, and perform sends it and decodes the answer as the
    // named payload type.
    auto outcome = run(api.perform<RewriteResponsePayload>(
        api.makeRewriteRequest(u"Fixd."_s, u"org.xfce.mousepad"_s, session, u" German "_s, false)));

    ASSERT_TRUE(outcome.value) << (outcome.apiError ? outcome.apiError->errorDescription().toStdString() : "");
    EXPECT_EQ(outcome.value->correctedText, "Fixed.");
    ASSERT_EQ(outcome.value->changeAnnotations->size(), 1);
    EXPECT_EQ(outcome.value->usageSnapshot->inputCharacters, 9007199254740993LL);

    const auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    const ReceivedRequest& r = received[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/api/v1/rewrite");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.header("Authorization"), "Bearer  tok en");
    const QJsonObject body = bodyOf(r);
    EXPECT_EQ(body.value("selectedText"_L1), "Fixd.");
    EXPECT_EQ(body.value("sourceApp"_L1), "org.xfce.mousepad");
    // The target language is trimmed, so " German " goes out as "German".
    EXPECT_EQ(body.value("targetLanguage"_L1), "German");
    EXPECT_EQ(body.value("includeChangeAnnotations"_L1), false);
    // The expected version is computed by appVersion from a dictionary holding the build's test
    // version, so the test does not fix the format itself.
    EXPECT_EQ(body.value("appVersion"_L1), QuillmateAPIClient::appVersion(QJsonObject{
                                               {"CFBundleShortVersionString", QString::fromLatin1(QM_TEST_VERSION)}}));
    EXPECT_EQ(body.value("macOSVersion"_L1), QuillmateAPIClient::operatingSystemVersionString());
    // Exactly six keys are sent: text, source app, app version, OS version, language and the
    // annotations flag.
    EXPECT_EQ(body.size(), 6);
}

TEST_F(ClientTest, AnnotationsLeaveTheTargetLanguageOutAndAnEmptyTokenSendsNoAuthorization)
{
    server.setScript([](const ReceivedRequest&) { return ScriptedAnswer{200, R"({"correctedText":"x"})"}; });
    auto api = client(server.origin());
    // An empty token must leave Authorization out entirely rather than send a bare "Bearer ".
    const AccountSession unsignedSession{u"a@b.c"_s, QString(), u"d"_s};
    auto outcome = run(api.perform<RewriteResponsePayload>(
        api.makeRewriteRequest(u"x"_s, u"Editor"_s, unsignedSession, u"French"_s, true)));
    ASSERT_TRUE(outcome.value);
    EXPECT_FALSE(outcome.value->changeAnnotations);
    const auto r = server.received().at(0);
    EXPECT_FALSE(r.hasHeader("Authorization"));
    EXPECT_FALSE(bodyOf(r).contains("targetLanguage"_L1));
    EXPECT_EQ(bodyOf(r).value("includeChangeAnnotations"_L1), true);
}

TEST_F(ClientTest, AccountOperationsUseTheirMethodsPathsAndBodies)
{
    const std::string profile = R"({"email":"ada@example.com","subscriptionStatus":"active","baseStylePrompt":"Be brief."})";
    // Requests are routed by path. The profile fetch and the profile update both fall through to
    // the profile answer.
    server.setScript([&](const ReceivedRequest& r) {
        if (r.path == "/api/v1/device-sessions/start")
            return ScriptedAnswer{200, R"({"deviceSessionId":"s1","userCode":"ABCD","verificationUrl":"http://127.0.0.1/v",
                                           "pollToken":"p1","pollIntervalSeconds":2})"};
        if (r.path == "/api/v1/device-sessions/poll") return ScriptedAnswer{200, R"({"status":"approved"})"};
        // Revocation answers 204 with neither a body nor a content type.
        if (r.path == "/api/v1/device-sessions/revoke") return ScriptedAnswer{204, "", ""};
        return ScriptedAnswer{200, profile};
    });
    auto api = client(server.origin());

    auto start = run(api.startDeviceLink(u"Ada's computer"_s));
    ASSERT_TRUE(start.value);
    EXPECT_EQ(start.value->pollIntervalSeconds, 2);
    // The start answer has no expiresAt key, and decoding leaves that optional empty.
    EXPECT_FALSE(start.value->expiresAt);
    auto poll = run(api.perform<DeviceLinkPollResponse>(api.makeDeviceLinkPollRequest(u"s1"_s, u"p1"_s)));
    ASSERT_TRUE(poll.value);
    EXPECT_EQ(poll.value->status, "approved");
    EXPECT_FALSE(poll.value->approval);
    auto fetched = run(api.fetchAccount(session));
    ASSERT_TRUE(fetched.value);
    EXPECT_EQ(fetched.value->baseStylePrompt, "Be brief.");
    // The prompt goes out untrimmed, spaces included, as the expected body below shows.
    auto updated = run(api.updateProfile(u"  Be brief.  "_s, session));
    ASSERT_TRUE(updated.value);
    auto revoked = run(api.revokeDeviceSession(session));
    EXPECT_FALSE(revoked.apiError);
    EXPECT_FALSE(revoked.transportError);

    const auto received = server.received();
    ASSERT_EQ(received.size(), 5u);
    struct Expected {
        const char* method;
        const char* path;
        bool authorized;
        QJsonObject body;
    };
    const Expected expected[] = {
        {"POST", "/api/v1/device-sessions/start", false, {{"deviceName", "Ada's computer"}}},
        {"POST", "/api/v1/device-sessions/poll", false, {{"deviceSessionId", "s1"}, {"pollToken", "p1"}}},
        {"GET", "/api/v1/me", true, {}},
        {"PATCH", "/api/v1/me/profile", true, {{"baseStylePrompt", "  Be brief.  "}}},
        {"POST", "/api/v1/device-sessions/revoke", true, {{"deviceSessionId", "dev-1"}}},
    };
    // The requests are in call order because each run waits for its answer before the next call
    // starts.
    for (size_t i = 0; i < received.size(); ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(received[i].method, expected[i].method);
        EXPECT_EQ(received[i].path, expected[i].path);
        EXPECT_EQ(received[i].hasHeader("Authorization"), expected[i].authorized);
        EXPECT_EQ(received[i].header("Content-Type"), "application/json");
        EXPECT_EQ(received[i].header("Accept"), "application/json");
        EXPECT_EQ(bodyOf(received[i]), expected[i].body);
        // The GET request must carry no body at all, not even an empty JSON object.
        if (received[i].method == "GET") {
            EXPECT_TRUE(received[i].body.empty());
        }
    }
}

TEST_F(ClientTest, StatusTable)
{
    using Kind = QuillmateAPIError::Kind;
    struct Row {
        int status;
        std::string body;
        std::optional<Kind> kind; // nothing: success
        QString description;
    };
    const QString generic = u"Quillmate backend request failed."_s;
    // By the rows: a 2xx whose body decodes as a profile succeeds, even with an unlisted
    // subscription status, and a 2xx that does not decode, an empty one included, is
    // invalidResponse. 401 is unauthorized whatever code it carries. 403 is inactiveSubscription
    // only for the two exact lower-case billing codes, and 410 is deviceSessionExpired only for
    // its code. 413 and 429 get their own kinds regardless of body. Every other case is apiError.
    const Row rows[] = {
        {200, R"({"email":"e","subscriptionStatus":"active","baseStylePrompt":""})", std::nullopt, {}},
        {299, R"({"email":"e","subscriptionStatus":"x","baseStylePrompt":""})", std::nullopt, {}},
        {200, R"({"email":"e"})", Kind::invalidResponse, u"Quillmate could not understand the server response."_s},
        {200, "", Kind::invalidResponse, u"Quillmate could not understand the server response."_s},
        {401, R"({"error":"bad token","code":"billing_required"})", Kind::unauthorized,
         u"Sign in required. Open Quillmate Settings and link your account."_s},
        {403, R"({"error":"Pay up","code":"billing_action_required"})", Kind::inactiveSubscription, {}},
        {403, R"({"error":"Pay up","code":"billing_required"})", Kind::inactiveSubscription, {}},
        {403, R"({"error":"  No access here.  "})", Kind::apiError, u"  No access here.  "_s},
        {403, R"({"error":" Other. ","code":"BILLING_REQUIRED"})", Kind::apiError, u" Other. "_s},
        {403, "Forbidden", Kind::apiError, generic},
        {400, R"({"error":"  No access here.  "})", Kind::apiError, u"No access here."_s},
        {410, "gone", Kind::apiError, generic},
        {410, R"({"error":"Expired","code":"device_session_expired"})", Kind::deviceSessionExpired,
         u"Account linking expired. Start the link flow again."_s},
        {410, R"({"error":" Gone. "})", Kind::apiError, u" Gone. "_s},
        {413, R"({"error":"big"})", Kind::payloadTooLarge,
         u"Selected text is too long. Please choose 16,000 characters or fewer."_s},
        {429, "", Kind::rateLimited,
         u"Quillmate is receiving too many requests right now. Please try again in a moment."_s},
        {500, "  <html><body>Oops</body></html>\n", Kind::apiError, u"<html><body>Oops</body></html>"_s},
        {500, "", Kind::apiError, generic},
        {500, R"({"error":"  "})", Kind::apiError, uR"({"error":"  "})"_s},
        {502, std::string("\xff\xfe bad", 6), Kind::apiError, generic},
        {404, R"({"error":"No such route","code":"not_found"})", Kind::apiError, u"No such route"_s},
        {407, R"({"error":" Proxy? No. "})", Kind::apiError, u"Proxy? No."_s}, // Qt files it under proxy failures
    };
    auto api = client(server.origin());
    // For apiError rows at 403 and 410, the JSON error text is kept untrimmed, and a body without
    // one gives the generic text. At other statuses the error text is trimmed. When there is no
    // usable error text, the trimmed raw body is used, or the generic text when that body is
    // empty, as in the 500 row, or as in the 502 row.
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.status) + " " + row.body);
        // Each row installs its own script before its request, so the answer always belongs to the
        // row being checked.
        server.setScript([&row](const ReceivedRequest&) { return ScriptedAnswer{row.status, row.body}; });
        auto outcome = run(api.fetchAccount(session));
        EXPECT_FALSE(outcome.transportError) << outcome.transportError->toStdString();
        if (!row.kind) {
            EXPECT_TRUE(outcome.value);
            continue;
        }
        ASSERT_TRUE(outcome.apiError);
        EXPECT_EQ(outcome.apiError->kind(), *row.kind);
        // An empty description means only the kind is checked. The inactiveSubscription text is
        // tested on its own in the next test.
        if (!row.description.isEmpty()) {
            EXPECT_EQ(outcome.apiError->errorDescription(), row.description);
        }
    }
}

TEST_F(ClientTest, InactiveSubscriptionNamesTheSubscription)
{
    EXPECT_TRUE(QuillmateAPIError(QuillmateAPIError::Kind::inactiveSubscription)
                    .errorDescription()
                    .contains(u"subscription"_s));
}

TEST_F(ClientTest, RevocationSucceedsOnAny2xxWithoutReadingTheBody)
{
    auto api = client(server.origin());
    // Three different 2xx codes with a plain-text body all succeed, showing that revocation looks
    // only at the status range and never decodes the body.
    for (int status : {200, 204, 202}) {
        server.setScript([status](const ReceivedRequest&) { return ScriptedAnswer{status, "not json", "text/plain"}; });
        auto outcome = run(api.revokeDeviceSession(session));
        EXPECT_FALSE(outcome.apiError) << status;
    }
}

TEST_F(ClientTest, ABaseURLWithAPathKeepsIt)
{
    server.setScript([](const ReceivedRequest&) { return ScriptedAnswer{200, R"({"correctedText":"x"})"}; });
    // Surrounding spaces and the trailing slash are dropped from the base URL, and its path is
    // kept as a prefix before /api/v1/rewrite.
    auto api = client(" " + server.origin() + "/prefix/v2/ ");
    auto outcome = run(api.perform<RewriteResponsePayload>(
        api.makeRewriteRequest(u"x"_s, u"Editor"_s, session, std::nullopt, false)));
    ASSERT_TRUE(outcome.value);
    EXPECT_EQ(server.received().at(0).path, "/prefix/v2/api/v1/rewrite");
}

TEST_F(ClientTest, TheCharacterLimitHoldsBeforeAnyTraffic)
{
    server.setScript([](const ReceivedRequest&) { return ScriptedAnswer{200, R"({"correctedText":"x"})"}; });
    auto api = client(server.origin());
    // Flags and skin-toned emoji: 4 UTF-16 units each, one character each.
    const QString flagAndThumb = QString::fromUtf8("\U0001F1E9\U0001F1EA\U0001F44D\U0001F3FF");
    // Each repeat holds 2 characters in 8 UTF-16 units, so 8000 repeats give 16,000 characters in
    // 64,000 units. That is exactly the limit, which shows the limit counts characters rather than
    // units.
    const QString atLimit = flagAndThumb.repeated(8000);
    auto sent = run(api.perform<RewriteResponsePayload>(api.makeRewriteRequest(atLimit, u"E"_s, session, {}, false)));
    EXPECT_TRUE(sent.value);
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_EQ(bodyOf(server.received()[0]).value("selectedText"_L1), atLimit);

    try {
        // One more character makes 16,001, and makeRewriteRequest throws at the call, before
        // perform. The server therefore still has only one request.
        api.makeRewriteRequest(atLimit + u"a"_s, u"E"_s, session, {}, false);
        ADD_FAILURE() << "16,001 characters were accepted";
    } catch (const QuillmateAPIError& e) {
        EXPECT_EQ(e.kind(), QuillmateAPIError::Kind::payloadTooLarge);
    }
    EXPECT_EQ(server.received().size(), 1u);
}

TEST_F(ClientTest, TheTypedRewriteReportsEveryFailureThroughItsTask)
{
    server.setScript([](const ReceivedRequest&) { return ScriptedAnswer{200, rewriteAnswer}; });
    auto api = client(server.origin());
    auto ok = run(api.rewrite(u"Fixd."_s, u"Editor"_s, session, u"German"_s, false));
    ASSERT_TRUE(ok.value);
    EXPECT_EQ(ok.value->correctedText, "Fixed.");
    EXPECT_EQ(bodyOf(server.received().at(0)).value("targetLanguage"_L1), "German");

    // Too long: no throw at the call, the task fails, and nothing is sent.
    QCoro::Task<RewriteResponsePayload> task = api.rewrite(u"a"_s.repeated(16001), u"E"_s, session, {}, false);
    auto tooLong = run(std::move(task));
    ASSERT_TRUE(tooLong.apiError);
    EXPECT_EQ(tooLong.apiError->kind(), QuillmateAPIError::Kind::payloadTooLarge);

    // 402 has no kind of its own, so the server's error text becomes the description. The count of
    // 2 shows that the too-long rewrite sent nothing.
    server.setScript([](const ReceivedRequest&) { return ScriptedAnswer{402, R"({"error":"Subscription lapsed."})"}; });
    auto refused = run(api.rewrite(u"x"_s, u"E"_s, session, {}, false));
    ASSERT_TRUE(refused.apiError);
    EXPECT_EQ(refused.apiError->errorDescription(), "Subscription lapsed.");
    EXPECT_EQ(server.received().size(), 2u);
}

TEST_F(ClientTest, AnIdleServerTripsTheTimeOut)
{
    // The answer is held until the server stops, so with a 300 ms transfer timeout the client
    // gives up first and reports a transport error.
    ScriptedAnswer stall{200, R"({"correctedText":"x"})"};
    stall.stall = true;
    server.setScript([stall](const ReceivedRequest&) { return stall; });
    auto api = client(server.origin(), std::chrono::milliseconds(300));
    auto outcome = run(api.fetchAccount(session));
    ASSERT_TRUE(outcome.transportError);
    EXPECT_EQ(*outcome.transportError, "The request timed out.");
}

TEST_F(ClientTest, ATransportFailurePassesThroughUnchanged)
{
    const std::string origin = server.origin();
    server.stop(); // nothing listens on the port now
    auto api = client(origin);
    auto outcome = run(api.fetchAccount(session));
    ASSERT_TRUE(outcome.transportError);
    EXPECT_FALSE(outcome.apiError);
    EXPECT_FALSE(outcome.transportError->isEmpty());
}

TEST_F(ClientTest, AnAnswerThatIsNotHTTPFails)
{
    QTcpServer raw;
    ASSERT_TRUE(raw.listen(QHostAddress::LocalHost));
    // A bare TCP listener reads whatever arrives, answers with a line that is not an HTTP status
    // line and closes, to test how the client handles a reply that is not HTTP.
    QObject::connect(&raw, &QTcpServer::newConnection, &raw, [&raw] {
        QTcpSocket* socket = raw.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            socket->readAll();
            socket->write("SSH-2.0-OpenSSH_9.2\r\n{}\r\n\r\n");
            socket->disconnectFromHost();
        });
    });
    auto api = client("http://127.0.0.1:" + std::to_string(raw.serverPort()));
    auto outcome = run(api.fetchAccount(session));
    // Qt's HTTP layer reports an answer it cannot parse as a closed connection before the client sees
    // it; whichever way it comes, it never decodes.
    EXPECT_FALSE(outcome.value);
    EXPECT_TRUE(outcome.transportError
                || (outcome.apiError && outcome.apiError->kind() == QuillmateAPIError::Kind::invalidResponse));
}

TEST_F(ClientTest, PlainHTTPGoesOnlyToThisComputer)
{
    struct Case {
        const char* base;
        bool refused;
    };
    // Refused with invalidConfiguration: plain http to a named host or a private address, non-HTTP
    // schemes, and the IPv6 address ::2, which is not the loopback ::1.
    const Case cases[] = {
        {"http://backend.example", true},   {"http://10.0.0.1:8787", true}, {"ftp://127.0.0.1", true},
        {"file://localhost/etc", true},     {"http://[::2]:80", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        auto api = client(c.base);
        auto outcome = run(api.fetchAccount(session));
        ASSERT_TRUE(outcome.apiError);
        EXPECT_EQ(outcome.apiError->kind(), QuillmateAPIError::Kind::invalidConfiguration);
        EXPECT_EQ(outcome.apiError->errorDescription(), QuillmateAPIError::insecureBackendURLMessage);
    }
    // localhost by name is this computer.
    server.setScript([](const ReceivedRequest&) {
        return ScriptedAnswer{200, R"({"email":"e","subscriptionStatus":"active","baseStylePrompt":""})"};
    });
    auto local = client("http://localhost:" + std::to_string(server.port()));
    auto outcome = run(local.fetchAccount(session));
    EXPECT_TRUE(outcome.value) << (outcome.transportError ? outcome.transportError->toStdString() : "");
}

TEST_F(ClientTest, RedirectsStayWithinTheOrigin)
{
    ScriptedServer elsewhere([](const ReceivedRequest&) {
        return ScriptedAnswer{200, R"({"email":"e","subscriptionStatus":"active","baseStylePrompt":""})"};
    });
    const std::string other = elsewhere.origin();
    server.setScript([other](const ReceivedRequest& r) {
        if (r.path == "/old/api/v1/me")
            return ScriptedAnswer{307, "", "", {{"Location", "/api/v1/me"}}};
        if (r.path == "/away/api/v1/me")
            return ScriptedAnswer{307, "", "", {{"Location", other + "/api/v1/me"}}};
        return ScriptedAnswer{200, R"({"email":"same","subscriptionStatus":"active","baseStylePrompt":""})"};
    });

    // The /old base gets a relative 307 back to /api/v1/me on the same server, and the client
    // follows it. The second request still carries the bearer token unchanged.
    auto same = client(server.origin() + "/old");
    auto followed = run(same.fetchAccount(session));
    ASSERT_TRUE(followed.value);
    EXPECT_EQ(followed.value->email, "same");
    auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].header("Authorization"), "Bearer  tok en");

    auto away = client(server.origin() + "/away");
    auto refused = run(away.fetchAccount(session));
    ASSERT_TRUE(refused.apiError);
    EXPECT_EQ(refused.apiError->errorDescription(), QuillmateAPIError::refusedRedirectMessage);
    EXPECT_TRUE(elsewhere.received().empty());
}

} // namespace
} // namespace qm
