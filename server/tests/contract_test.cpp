// The HTTP contract of the six endpoints, over real HTTP on loopback.
#include "TestServer.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <regex>

namespace qm::server::test {
namespace {

using Keys = std::vector<std::string>;
// kEmail and kPassword are the one account that SetUp registers before each Contract test; signIn
// deliberately sends the e-mail in capitals with a trailing space to show that sign-in still finds
// the account.
const std::string kEmail = "ada@example.com";
const std::string kPassword = "correct horse battery";

// Builds the five fields the rewrite endpoint requires. RewriteRefusesMalformedRequests drops or
// nulls each one in turn, so a field added here also adds two malformed cases there. annotate sets
// includeChangeAnnotations, which decides whether changeAnnotations appears in the answer at all.
QJsonObject rewriteBody(const QString& text, bool annotate = false) {
  return {{"selectedText", text}, {"sourceApp", "org.gnome.TextEditor"}, {"appVersion", "0.1.0"},
          {"macOSVersion", "Debian GNU/Linux 12 (bookworm)"}, {"includeChangeAnnotations", annotate}};
}

// Concatenates unit n times; with a two-code-point flag and n = 4000 the result is 8,000 code
// points and 16,000 UTF-16 units but only 4,000 user-perceived characters, which the length-limit
// tests rely on.
QString repeated(const QString& unit, int n) {
  QString s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

// Each test gets its own TestServer whose rewrite limit is five a minute, low enough for
// RewriteIsRateLimitedPerAccount to reach it; tests sending more rewrites advance the server clock
// by 60 seconds between them. The member is built before SetUp runs, so SetUp can register the
// shared account.
class Contract : public testing::Test {
 protected:
  void SetUp() override { server.addUser(kEmail, kPassword); }
  TestServer server{[](ServerOptions& o) { o.rateLimitPerMinute = 5; }};

  // Opens a link request and returns the parsed answer; the status check is EXPECT rather than
  // ASSERT, so a failed start is reported but still yields an object that later lookups read.
  QJsonObject start() {
    auto r = server.postJson("/api/v1/device-sessions/start", {{"deviceName", "Ada's laptop"}});
    EXPECT_EQ(r->status, 200);
    return parseObject(r->body);
  }
  // Polls with the id and poll token from a start() answer; tests forge either field in a copy of
  // that object to produce the refusal cases.
  httplib::Result poll(const QJsonObject& s) {
    return server.postJson("/api/v1/device-sessions/poll",
                           {{"deviceSessionId", s["deviceSessionId"]}, {"pollToken", s["pollToken"]}});
  }
};

// Every API error must share this shape: the expected status, a JSON content type, a non-empty
// human message under error and the machine code under code. ASSERT_TRUE stops here when no
// response arrived, since the later lines dereference it.
void expectError(const httplib::Result& r, int status, const std::string& code) {
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, status) << r->body;
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
  const QJsonObject o = parseObject(r->body);
  EXPECT_TRUE(o["error"].isString() && !o["error"].toString().isEmpty()) << r->body;
  EXPECT_EQ(o["code"].toString().toStdString(), code) << r->body;
}

// ---- device link --------------------------------------------------------------------------

TEST_F(Contract, StartAnswersADeviceSession) {
  const QJsonObject s = start();
  // Comparing the whole key list means any added or missing field fails the test, not just a wrong
  // value.
  EXPECT_EQ(keysOf(s), (Keys{"deviceSessionId", "expiresAt", "pollIntervalSeconds", "pollToken", "userCode",
                             "verificationUrl"}));
  EXPECT_EQ(s["pollIntervalSeconds"].toInteger(), 2);
  // The interval must be a JSON number rather than a string holding 2; Qt reports every JSON
  // number through isDouble.
  EXPECT_TRUE(s["pollIntervalSeconds"].isDouble());
  const std::string code = s["userCode"].toString().toStdString();
  // Two groups of four capitals joined by a hyphen, using no A, E, I, O, U or Y; the lower-case
  // form is accepted by the device page in SessionCookieIsHttpOnlyAndStrict.
  EXPECT_TRUE(std::regex_match(code, std::regex("[B-DF-HJ-NP-TV-XZ]{4}-[B-DF-HJ-NP-TV-XZ]{4}"))) << code;
  EXPECT_EQ(s["verificationUrl"].toString().toStdString(), server.baseUrl() + "/device?code=" + code);
  // 256 random bits in base64url after the prefix.
  EXPECT_EQ(s["pollToken"].toString().size(), 4 + 43);
  // Ten minutes from the server's clock (1,800,000,000 s = 2027-01-15T08:00:00Z).
  EXPECT_EQ(s["expiresAt"].toString(), "2027-01-15T08:10:00Z");
  // A second start must produce a distinct session id.
  EXPECT_NE(start()["deviceSessionId"], s["deviceSessionId"]);
}

TEST_F(Contract, StartRefusesMalformedBodies) {
  // Empty, not JSON, an array instead of an object, no deviceName, a number and null all fail
  // differently yet must map to the same 400 code; SCOPED_TRACE names the body that broke.
  for (const char* body : {"", "not json", "[]", "{}", R"({"deviceName": 7})", R"({"deviceName": null})"}) {
    SCOPED_TRACE(body);
    expectError(server.postRaw("/api/v1/device-sessions/start", body), 400, "invalid_request");
  }
}

TEST_F(Contract, PollIsPendingThenApprovedOnceThenOver) {
  const QJsonObject s = start();
  auto r = poll(s);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"status":"pending"})");

  // Approving in the browser with the right credentials is what moves the session from pending to
  // approved.
  ASSERT_EQ(server.decideInBrowser(s["userCode"].toString().toStdString(), kEmail, kPassword, true), 200);
  r = poll(s);
  ASSERT_EQ(r->status, 200);
  const QJsonObject answer = parseObject(r->body);
  EXPECT_EQ(keysOf(answer), (Keys{"approval", "status"}));
  EXPECT_EQ(answer["status"], "approved");
  const QJsonObject approval = answer["approval"].toObject();
  EXPECT_EQ(keysOf(approval), (Keys{"baseStylePrompt", "bearerToken", "deviceSessionId", "email", "subscriptionStatus"}));
  EXPECT_EQ(approval["email"].toString().toStdString(), kEmail);
  EXPECT_EQ(approval["deviceSessionId"], s["deviceSessionId"]);
  EXPECT_EQ(approval["subscriptionStatus"], "active");
  EXPECT_EQ(approval["baseStylePrompt"], "");
  // The bearer token has the same length as the poll token.
  EXPECT_EQ(approval["bearerToken"].toString().size(), 4 + 43);

  // The token goes out once; the request is used up afterwards.
  r = poll(s);
  // Although the request is used up, the bearer token it delivered keeps working for /api/v1/me.
  EXPECT_EQ(r->body, R"({"status":"expired"})");
  EXPECT_EQ(server.get("/api/v1/me", approval["bearerToken"].toString().toStdString())->status, 200);
}

TEST_F(Contract, DenialIsReported) {
  const QJsonObject s = start();
  ASSERT_EQ(server.decideInBrowser(s["userCode"].toString().toStdString(), kEmail, kPassword, false), 200);
  // Unlike approval, which is reported once, denial is reported on every poll.
  EXPECT_EQ(poll(s)->body, R"({"status":"denied"})");
  EXPECT_EQ(poll(s)->body, R"({"status":"denied"})");
}

TEST_F(Contract, PollForUnknownSessionOrWithWrongTokenIsRefusedAlike) {
  const QJsonObject s = start();
  QJsonObject wrongToken = s, unknown = s;
  // The forged token has a real token's prefix and length, so only its value differs. Both
  // refusals must be byte-identical, so an answer never tells whether a session id exists.
  wrongToken["pollToken"] = "qmp_" + QString(43, u'A');
  unknown["deviceSessionId"] = "ds_unknown";
  const auto a = poll(wrongToken), b = poll(unknown);
  expectError(a, 404, "device_session_not_found");
  expectError(b, 404, "device_session_not_found");
  EXPECT_EQ(a->body, b->body);
  // A poll without pollToken is a malformed request, answered 400, not a failed lookup.
  expectError(server.postJson("/api/v1/device-sessions/poll", {{"deviceSessionId", s["deviceSessionId"]}}), 400,
              "invalid_request");
}

TEST_F(Contract, PollAfterExpiryIsGone) {
  const QJsonObject s = start();
  // At 599 seconds the session is still pending; one more second reaches the ten-minute mark
  // exactly, so a session counts as expired at expiresAt itself, not only after it.
  server.advanceSeconds(599);
  EXPECT_EQ(poll(s)->body, R"({"status":"pending"})");
  server.advanceSeconds(1);
  const auto r = poll(s);
  expectError(r, 410, "device_session_expired");
  // The message is compared word for word because the client shows it to the user.
  EXPECT_EQ(parseObject(r->body)["error"], "Account linking expired. Start the link flow again.");
  // Its page is gone too.
  EXPECT_EQ(server.client().Get("/device?code=" + s["userCode"].toString().toStdString())->status, 404);
}

TEST_F(Contract, LinkRequestsAreForgottenADayAfterTheyExpired) {
  const QJsonObject old = start();
  // The old request expired at 600 s. At 600 + 86,400 − 1 it is one second short of a day past
  // expiry and still answers 410; two seconds later, at 600 + 86,401, it is forgotten and answers
  // 404 like an id that never existed. Each check follows a fresh start() on the same server.
  server.advanceSeconds(600 + 24 * 3600 - 1);
  start();
  expectError(poll(old), 410, "device_session_expired");
  server.advanceSeconds(2);
  start();
  expectError(poll(old), 404, "device_session_not_found");
}

TEST_F(Contract, RevocationEndsTheSessionAndItsToken) {
  // Two links of one account give two sessions; revoking one with its own token answers 204 with
  // an empty body and disables only that token.
  const auto link = server.link(kEmail, kPassword);
  const auto other = server.link(kEmail, kPassword);
  auto r = server.postJson("/api/v1/device-sessions/revoke", {{"deviceSessionId", QString::fromStdString(link.deviceSessionId)}},
                           link.token);
  EXPECT_EQ(r->status, 204);
  EXPECT_TRUE(r->body.empty());
  expectError(server.get("/api/v1/me", link.token), 401, "unauthorized");
  EXPECT_EQ(server.get("/api/v1/me", other.token)->status, 200) << "other devices stay linked";
  // With a valid token an unknown id is 404; with no token at all the request is 401 whatever id
  // it names.
  expectError(server.postJson("/api/v1/device-sessions/revoke", {{"deviceSessionId", "ds_nope"}}, other.token), 404,
              "device_session_not_found");
  expectError(server.postJson("/api/v1/device-sessions/revoke", {{"deviceSessionId", "x"}}), 401, "unauthorized");
}

TEST_F(Contract, ASessionOfAnotherAccountCannotBeRevoked) {
  server.addUser("eve@example.com", "eve's password");
  const auto ada = server.link(kEmail, kPassword);
  const auto eve = server.link("eve@example.com", "eve's password");
  // Another account's session is answered exactly like an unknown one, 404 rather than 403, and
  // stays linked.
  expectError(server.postJson("/api/v1/device-sessions/revoke",
                              {{"deviceSessionId", QString::fromStdString(ada.deviceSessionId)}}, eve.token),
              404, "device_session_not_found");
  EXPECT_EQ(server.get("/api/v1/me", ada.token)->status, 200);
}

// ---- profile ------------------------------------------------------------------------------

TEST_F(Contract, ProfileNeedsAValidToken) {
  // An empty token, a prefixed forgery and the bare scheme word must all give 401 with the same
  // sign-in message.
  for (const std::string token : {"", "qmb_forged", "Bearer"}) {
    const auto r = server.get("/api/v1/me", token);
    expectError(r, 401, "unauthorized");
    EXPECT_EQ(parseObject(r->body)["error"], "Sign in required. Open Quillmate Settings and link your account.");
  }
  auto c = server.client();
  // A scheme other than Bearer is refused in the same way.
  expectError(c.Get("/api/v1/me", {{"Authorization", "Basic YWRhOnB3"}}), 401, "unauthorized");
}

TEST_F(Contract, ProfileReadAndUpdate) {
  const auto link = server.link(kEmail, kPassword);
  auto r = server.get("/api/v1/me", link.token);
  ASSERT_EQ(r->status, 200);
  QJsonObject p = parseObject(r->body);
  EXPECT_EQ(keysOf(p), (Keys{"baseStylePrompt", "email", "subscriptionStatus", "usageSummary"}));
  EXPECT_EQ(keysOf(p["usageSummary"].toObject()), (Keys{"inputCharacters", "outputCharacters", "rewriteCount"}));

  // Leading spaces, a trailing newline and an emoji with a skin-tone modifier must survive the
  // PATCH, a later GET and a new link's approval unchanged.
  const QString prompt = "  Friendly, short sentences. 👍🏽\n";
  r = server.patchJson("/api/v1/me/profile", {{"baseStylePrompt", prompt}}, link.token);
  ASSERT_EQ(r->status, 200);
  p = parseObject(r->body);
  EXPECT_EQ(p["baseStylePrompt"].toString(), prompt) << "stored untrimmed";
  EXPECT_EQ(parseObject(server.get("/api/v1/me", link.token)->body)["baseStylePrompt"].toString(), prompt);
  // A new link carries the stored prompt in its approval.
  EXPECT_EQ(server.link(kEmail, kPassword).approval["baseStylePrompt"].toString(), prompt);
}

TEST_F(Contract, StylePromptIsLimitedTo4000Characters) {
  const auto link = server.link(kEmail, kPassword);
  // Flags are two code points each; the limit counts what the user sees.
  EXPECT_EQ(server.patchJson("/api/v1/me/profile", {{"baseStylePrompt", repeated("🇩🇪", 4000)}}, link.token)->status, 200);
  // 4,001 plain letters are only 4,001 UTF-16 units, far fewer than the 16,000 accepted above, yet
  // refused: the count is of characters, not of units.
  expectError(server.patchJson("/api/v1/me/profile", {{"baseStylePrompt", repeated("a", 4001)}}, link.token), 400,
              "style_prompt_too_long");
  // A wrongly named field is invalid_request; a valid field without a token is 401.
  expectError(server.patchJson("/api/v1/me/profile", {{"prompt", "x"}}, link.token), 400, "invalid_request");
  expectError(server.patchJson("/api/v1/me/profile", {{"baseStylePrompt", "x"}}), 401, "unauthorized");
}

// ---- rewrite ------------------------------------------------------------------------------

TEST_F(Contract, RewriteNeedsAValidToken) {
  // Both a missing token and a forged one are refused before the text is looked at.
  expectError(server.postJson("/api/v1/rewrite", rewriteBody("teh")), 401, "unauthorized");
  expectError(server.postJson("/api/v1/rewrite", rewriteBody("teh"), "qmb_forged"), 401, "unauthorized");
}

TEST_F(Contract, RewriteNeedsAnActiveOrGraceSubscription) {
  const auto link = server.link(kEmail, kPassword);
  // Only active and grace may rewrite; past_due and unpaid get billing_action_required, every
  // other status billing_required. setStatus changes the stored status between requests made with
  // the same token.
  const std::pair<const char*, int> cases[] = {{"active", 200},   {"grace", 200},  {"expired", 403}, {"past_due", 403},
                                               {"unpaid", 403},   {"inactive", 403}, {"unknown", 403}};
  for (const auto& [status, expected] : cases) {
    SCOPED_TRACE(status);
    server.setStatus(kEmail, status);
    server.advanceSeconds(60);  // stay clear of the rate limit
    const auto r = server.postJson("/api/v1/rewrite", rewriteBody("Fine text."), link.token);
    ASSERT_EQ(r->status, expected) << r->body;
    if (expected == 403) {
      const bool billingProblem = std::string(status) == "past_due" || std::string(status) == "unpaid";
      expectError(r, 403, billingProblem ? "billing_action_required" : "billing_required");
      // The program offers its billing button when the message talks about the subscription.
      EXPECT_TRUE(parseObject(r->body)["error"].toString().contains("subscription", Qt::CaseInsensitive));
    }
  }
}

TEST_F(Contract, RewriteAnswersCorrectedTextAndCountsUsage) {
  const auto link = server.link(kEmail, kPassword);
  // Characters are counted as the user sees them: 1 + 1 + 3 + 1 + 3 + 1 + 3 + 1 + 1 for the
  // thumbs-up gives 15, and the correction keeps the length at 15.
  auto r = server.postJson("/api/v1/rewrite", rewriteBody("i saw teh cat 👍🏽"), link.token);
  ASSERT_EQ(r->status, 200) << r->body;
  QJsonObject a = parseObject(r->body);
  EXPECT_EQ(keysOf(a), (Keys{"correctedText", "usageSnapshot"})) << "no annotations unless asked for";
  EXPECT_EQ(a["correctedText"].toString(), "I saw the cat 👍🏽");
  EXPECT_EQ(a["usageSnapshot"].toObject(),
            (QJsonObject{{"inputCharacters", 15}, {"outputCharacters", 15}, {"rewriteCount", 1}}));

  // Offsets are UTF-16 units: "Yes " is 4, the thumbs-up with its modifier 4 more, the space makes
  // 9, so "teh" spans 9 to 12 on both sides.
  r = server.postJson("/api/v1/rewrite", rewriteBody(QStringLiteral(u"Yes 👍🏽 teh"), true), link.token);
  ASSERT_EQ(r->status, 200) << r->body;
  a = parseObject(r->body);
  EXPECT_EQ(keysOf(a), (Keys{"changeAnnotations", "correctedText", "usageSnapshot"}));
  const QJsonArray list = a["changeAnnotations"].toArray();
  ASSERT_EQ(list.size(), 1);
  EXPECT_EQ(list[0].toObject(), (QJsonObject{{"kind", "spelling"},
                                             {"originalStartUtf16", 9},
                                             {"originalEndUtf16", 12},
                                             {"correctedStartUtf16", 9},
                                             {"correctedEndUtf16", 12},
                                             {"originalText", "teh"},
                                             {"correctedText", "the"}}));
  // The snapshot is cumulative: the second rewrite reports 2, and the profile's summary agrees.
  EXPECT_EQ(a["usageSnapshot"].toObject()["rewriteCount"].toInteger(), 2);
  EXPECT_EQ(parseObject(server.get("/api/v1/me", link.token)->body)["usageSummary"].toObject()["rewriteCount"].toInteger(), 2);

  r = server.postJson("/api/v1/rewrite", rewriteBody("Nothing to fix here.", true), link.token);
  // Once annotations are requested the array is always present, even with nothing changed.
  EXPECT_EQ(parseObject(r->body)["changeAnnotations"].toArray().size(), 0) << "asked for: present even when empty";
}

TEST_F(Contract, RewriteLimitsTextTo16000Characters) {
  const auto link = server.link(kEmail, kPassword);
  // 16,000 flags are 64,000 UTF-16 units and still allowed; one more character is not.
  auto r = server.postJson("/api/v1/rewrite", rewriteBody(repeated("🇩🇪", 16000)), link.token);
  EXPECT_EQ(r->status, 200);
  // The appended x makes 16,001 characters, one past the limit, answered 413 with this exact
  // message.
  r = server.postJson("/api/v1/rewrite", rewriteBody(repeated("🇩🇪", 16000) + "x"), link.token);
  expectError(r, 413, "payload_too_large");
  EXPECT_EQ(parseObject(r->body)["error"], "Selected text is too long. Please choose 16,000 characters or fewer.");
  // Escaped as a JSON encoder may write them, 16,000 family emoji take 768 KB and are still allowed:
  // only the character count decides.
  const QString family = QStringLiteral(u"👨‍👩‍👧");
  std::string escaped;
  for (QChar unit : family) escaped += QStringLiteral("\\u%1").arg(unit.unicode(), 4, 16, QChar(u'0')).toStdString();
  // The text is serialized with a placeholder, which is then swapped for the raw escapes so that
  // Qt's encoder cannot write the characters as UTF-8 itself.
  std::string body = QJsonDocument(rewriteBody("TEXT")).toJson(QJsonDocument::Compact).toStdString();
  std::string text;
  for (int i = 0; i < 16000; ++i) text += escaped;
  body.replace(body.find("TEXT"), 4, text);
  EXPECT_EQ(server.postRaw("/api/v1/rewrite", body, link.token)->status, 200);
  // Replacing zero characters inserts x before the first escaped family, giving 16,001 characters.
  body.replace(body.find(escaped), 0, "x");
  expectError(server.postRaw("/api/v1/rewrite", body, link.token), 413, "payload_too_large");
  // A body no valid request could have is refused before it is read.
  expectError(server.postRaw("/api/v1/rewrite", std::string(16 * 1024 * 1024 + 1, ' '), link.token), 413,
              "payload_too_large");
}

TEST_F(Contract, StorageFailuresAreClearAndLoggedOnceAndProofreadingGoesOn) {
  const auto link = server.link(kEmail, kPassword);
  // The database refuses these writes from now on, as a full disk would.
  server.runSql("CREATE TRIGGER full BEFORE UPDATE OF input_characters ON users BEGIN SELECT RAISE(FAIL, 'database or disk is full'); END;",
                "CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'database or disk is full'; END $$ LANGUAGE plpgsql;"
                "CREATE TRIGGER refuse_usage BEFORE UPDATE OF input_characters ON users FOR EACH ROW EXECUTE FUNCTION refuse()");
  // The first trigger pair refuses the usage update that a rewrite makes; this pair refuses new
  // device sessions, so start has nothing to fall back on and must answer 503. Each call passes
  // one trigger text in SQLite syntax and one for PostgreSQL.
  server.runSql("CREATE TRIGGER full2 BEFORE INSERT ON device_sessions BEGIN SELECT RAISE(FAIL, 'database or disk is full'); END;",
                "CREATE TRIGGER refuse_sessions BEFORE INSERT ON device_sessions FOR EACH ROW EXECUTE FUNCTION refuse()");
  // Recording the current log length lets the scan below look only at lines written by the next
  // two requests.
  const size_t before = server.accessLog(0).size();

  auto r = server.postJson("/api/v1/rewrite", rewriteBody("I saw teh cat."), link.token);
  // Proofreading must still succeed when only its usage bookkeeping failed.
  ASSERT_EQ(r->status, 200) << "only usage accounting failed: " << r->body;
  EXPECT_EQ(parseObject(r->body)["correctedText"], "I saw the cat.");

  expectError(server.postJson("/api/v1/device-sessions/start", {{"deviceName", "x"}}), 503, "storage_unavailable");
  const auto log = server.accessLog(before + 4);
  int storageLines = 0;
  // Each storage-failure line must carry the database's message but never the bearer token;
  // exactly two lines means one per failed request and no duplicates.
  for (size_t i = before; i < log.size(); ++i) {
    if (log[i].find("storage failure") == std::string::npos) continue;
    ++storageLines;
    EXPECT_NE(log[i].find("disk is full"), std::string::npos) << log[i];
    EXPECT_EQ(log[i].find(link.token), std::string::npos);
  }
  EXPECT_EQ(storageLines, 2) << "one line for each failed request";
}

TEST_F(Contract, RewriteIsRateLimitedPerAccount) {
  const auto link = server.link(kEmail, kPassword);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(server.postJson("/api/v1/rewrite", rewriteBody("ok"), link.token)->status, 200);
    server.advanceSeconds(1);
  }
  // Five rewrites ran at 0 to 4 seconds and the clock now reads 5; the first leaves the 60-second
  // window at 60, so the client is told to wait 60 − 5 = 55 seconds.
  auto r = server.postJson("/api/v1/rewrite", rewriteBody("ok"), link.token);
  expectError(r, 429, "rate_limited");
  EXPECT_EQ(r->get_header_value("Retry-After"), "55");  // the first of the five leaves the window then
  server.advanceSeconds(55);
  EXPECT_EQ(server.postJson("/api/v1/rewrite", rewriteBody("ok"), link.token)->status, 200);

  // Another account has its own allowance.
  server.addUser("bob@example.com", "bob's password");
  // A new account starts with a full allowance even though the first account has just used its
  // window again.
  const auto bob = server.link("bob@example.com", "bob's password");
  EXPECT_EQ(server.postJson("/api/v1/rewrite", rewriteBody("ok"), bob.token)->status, 200);
}

TEST_F(Contract, RewriteRefusesMalformedRequests) {
  const auto link = server.link(kEmail, kPassword);
  const QJsonObject good = rewriteBody("text");
  std::vector<QJsonObject> bad;
  // Five fields, each both missing and null, give ten bodies, plus a numeric targetLanguage for
  // eleven; the clock moves 60 seconds after each so the limit of five cannot turn a later case
  // into 429.
  for (const char* key : {"selectedText", "sourceApp", "appVersion", "macOSVersion", "includeChangeAnnotations"}) {
    QJsonObject missing = good, wrongType = good;
    missing.remove(key);
    wrongType[key] = QJsonValue::Null;
    bad.push_back(missing);
    bad.push_back(wrongType);
  }
  QJsonObject badLanguage = good;
  badLanguage["targetLanguage"] = 3;
  bad.push_back(badLanguage);
  for (const QJsonObject& body : bad) {
    SCOPED_TRACE(QJsonDocument(body).toJson().toStdString());
    expectError(server.postJson("/api/v1/rewrite", body, link.token), 400, "invalid_request");
    server.advanceSeconds(60);
  }
  // Empty text is well-formed yet gets its own code, distinct from invalid_request.
  expectError(server.postJson("/api/v1/rewrite", rewriteBody(""), link.token), 400, "empty_text");
}

TEST_F(Contract, TranslationNeedsALanguageModel) {
  const auto link = server.link(kEmail, kPassword);
  QJsonObject body = rewriteBody("Hallo Welt");
  // A named language needs translation, which this server refuses with 422; the padded phrase and
  // null both mean no translation, so those requests are proofread.
  body["targetLanguage"] = "German";
  const auto r = server.postJson("/api/v1/rewrite", body, link.token);
  expectError(r, 422, "translation_unavailable");
  // No translation asked for: proofread as usual.
  body["targetLanguage"] = " Preserve original language ";
  EXPECT_EQ(server.postJson("/api/v1/rewrite", body, link.token)->status, 200);
  body["targetLanguage"] = QJsonValue::Null;
  EXPECT_EQ(server.postJson("/api/v1/rewrite", body, link.token)->status, 200);
}


// ---- the browser side of the link -----------------------------------------------------------

class Pages : public Contract {
 protected:
  // Opens the device page and signs in; returns the signed-in cookie.
  std::string signIn(const std::string& code) {
    // The anonymous page visit supplies the cookie and csrf token that the sign-in form must send
    // together; the cookie returned by the 303 response is the signed-in one.
    auto c = server.client();
    auto page = c.Get("/device?code=" + code);
    auto r = c.Post("/sign-in", {{"Cookie", cookieFrom(page)}},
                    httplib::Params{{"csrf", csrfFrom(page->body)}, {"next", "/device?code=" + code},
                                    {"email", "ADA@example.com "}, {"password", kPassword}});
    EXPECT_EQ(r->status, 303);
    EXPECT_EQ(r->get_header_value("Location"), "/device?code=" + code);
    return cookieFrom(r);
  }
};

TEST_F(Pages, SessionCookieIsHttpOnlyAndStrict) {
  const QJsonObject s = start();
  // The code is sent in lower case and still accepted.
  auto page = server.client().Get("/device?code=" + s["userCode"].toString().toLower().toStdString());
  ASSERT_EQ(page->status, 200) << "codes are accepted in lower case";
  const std::string cookie = page->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("; SameSite=Strict"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("; Path=/"), std::string::npos) << cookie;
  // frame-ancestors 'none' forbids embedding the page in a frame.
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_NE(page->body.find(s["userCode"].toString().toStdString()), std::string::npos) << "the page shows the code";
  // The apostrophe in the device name sent by start() must appear as an HTML entity.
  EXPECT_NE(page->body.find("Ada&#39;s laptop"), std::string::npos) << "device names are escaped";
}

TEST_F(Pages, FormsWithoutTheirCsrfTokenAreRefused) {
  const QJsonObject s = start();
  const std::string code = s["userCode"].toString().toStdString();
  auto c = server.client();
  auto page = c.Get("/device?code=" + code);
  const httplib::Params login{{"next", "/account"}, {"email", kEmail}, {"password", kPassword}};
  auto withCsrf = [](httplib::Params p, const std::string& csrf) {
    p.emplace("csrf", csrf);
    return p;
  };
  // A forged token with the right cookie and a genuine token without any cookie are both refused,
  // so a token only counts together with its own cookie.
  EXPECT_EQ(c.Post("/sign-in", {{"Cookie", cookieFrom(page)}}, withCsrf(login, "forged"))->status, 403);
  EXPECT_EQ(c.Post("/sign-in", withCsrf(login, csrfFrom(page->body)))->status, 403) << "no cookie";

  const std::string cookie = signIn(code);
  // A forged token on the approve form is refused and leaves the session pending.
  EXPECT_EQ(c.Post("/device/approve", {{"Cookie", cookie}}, httplib::Params{{"csrf", "forged"}, {"code", code}})->status, 403);
  EXPECT_EQ(poll(s)->body, R"({"status":"pending"})");
}

TEST_F(Pages, WrongPasswordDoesNotSignIn) {
  auto c = server.client();
  auto page = c.Get("/account");
  // A wrong password and an unknown address get the same 401 text and no cookie, so the answer
  // does not reveal which accounts exist.
  for (const auto& [email, password] : {std::pair{kEmail, std::string("wrong password")}, {"nobody@example.com", kPassword}}) {
    auto r = c.Post("/sign-in", {{"Cookie", cookieFrom(page)}},
                    httplib::Params{{"csrf", csrfFrom(page->body)}, {"next", "/account"}, {"email", email}, {"password", password}});
    EXPECT_EQ(r->status, 401);
    EXPECT_NE(r->body.find("The e-mail address or password is not correct."), std::string::npos);
    EXPECT_TRUE(r->get_header_value("Set-Cookie").empty());
  }
}

TEST_F(Pages, SignInAttemptsAreThrottled) {
  auto c = server.client();
  auto page = c.Get("/account");
  const httplib::Params wrong{{"csrf", csrfFrom(page->body)}, {"next", "/account"}, {"email", kEmail}, {"password", "guess"}};
  auto attempt = [&](const std::string& email, const std::string& forwardedFor) {
    httplib::Params p{{"csrf", csrfFrom(page->body)}, {"next", "/account"}, {"email", email}, {"password", "guess"}};
    return c.Post("/sign-in", {{"Cookie", cookieFrom(page)}, {"X-Forwarded-For", forwardedFor}}, p)->status;
  };
  // Per account: ten wrong passwords, whatever address they claim to come from.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(attempt(kEmail, "198.51.100." + std::to_string(i)), 401);
  // The eleventh attempt is refused although it claims a new address, because this count is kept
  // per account.
  EXPECT_EQ(attempt(kEmail, "198.51.100.99"), 429);
  // Per address: twenty attempts on other accounts; the header of a peer that is no trusted proxy
  // does not make them come from elsewhere.
  for (int i = 0; i < 9; ++i) ASSERT_EQ(attempt("user" + std::to_string(i) + "@example.com", "203.0.113." + std::to_string(i)), 401);
  // The ten wrong passwords, the refused eleventh and nine more give 20 attempts from the same
  // loopback peer, so this one is refused even for a new account and a new claimed address.
  const auto r = c.Post("/sign-in", {{"Cookie", cookieFrom(page)}, {"X-Forwarded-For", "203.0.113.50"}},
                        httplib::Params{{"csrf", csrfFrom(page->body)}, {"next", "/account"}, {"email", "x@example.com"}, {"password", "guess"}});
  EXPECT_EQ(r->status, 429);
  EXPECT_FALSE(r->get_header_value("Retry-After").empty());
}

TEST(Throttles, BehindATrustedProxyTheForwardedAddressCounts) {
  // A separate server trusts the loopback peer as a proxy, so X-Forwarded-For is honoured; no
  // accounts are added, so only the per-address count can refuse.
  TestServer server([](ServerOptions& o) { o.trustedProxies = {"127.0.0.1"}; });
  auto c = server.client();
  auto page = c.Get("/account");
  auto attempt = [&](const std::string& email, const std::string& forwardedFor) {
    httplib::Params p{{"csrf", csrfFrom(page->body)}, {"next", "/account"}, {"email", email}, {"password", "guess"}};
    return c.Post("/sign-in", {{"Cookie", cookieFrom(page)}, {"X-Forwarded-For", forwardedFor}}, p)->status;
  };
  for (int i = 0; i < 20; ++i) ASSERT_EQ(attempt("user" + std::to_string(i) + "@example.com", "10.0.0.1, 203.0.113.7"), 401);
  EXPECT_EQ(attempt("other@example.com", "203.0.113.7"), 429) << "the last hop the proxy saw is the client";
  EXPECT_EQ(attempt("other@example.com", "203.0.113.8"), 401) << "another client has its own allowance";
}

TEST_F(Pages, AnonymousVisitsWriteNothing) {
  const std::string code = start()["userCode"].toString().toStdString();
  auto c = server.client();
  for (const char* path : {"/account", "/account", "/device", "/pricing"}) ASSERT_EQ(c.Get(path)->status, 200);
  ASSERT_EQ(c.Get("/device?code=" + code)->status, 200);
  // Reads the stored web-session count straight from the database instead of through HTTP.
  auto sessions = [&] { return server.openStore()->counts().webSessions; };
  EXPECT_EQ(sessions(), 0);
  signIn(code);
  EXPECT_EQ(sessions(), 1) << "signing in stores the session";
}

TEST_F(Pages, DeviceCodeLookupsAreThrottled) {
  auto c = server.client();
  // Thirty lookups of an unknown code answer 404; the next is throttled and tells when to retry.
  for (int i = 0; i < 30; ++i) ASSERT_EQ(c.Get("/device?code=ABCD-EFGH")->status, 404);
  const auto r = c.Get("/device?code=ABCD-EFGH");
  EXPECT_EQ(r->status, 429);
  EXPECT_FALSE(r->get_header_value("Retry-After").empty());
  EXPECT_EQ(c.Get("/device")->status, 200) << "the page to type a code in stays open";
}

TEST_F(Pages, ApprovalAfterExpiryIsRefused) {
  const QJsonObject s = start();
  const std::string code = s["userCode"].toString().toStdString();
  const std::string cookie = signIn(code);
  // Signed in, the page offers the Approve button and a fresh csrf token to send with it.
  auto confirm = server.client().Get("/device?code=" + code, {{"Cookie", cookie}});
  ASSERT_NE(confirm->body.find(">Approve<"), std::string::npos);
  // 600 seconds is exactly the expiry, so both the approval and a later poll see the session as
  // expired.
  server.advanceSeconds(600);
  auto r = server.client().Post("/device/approve", {{"Cookie", cookie}},
                                httplib::Params{{"csrf", csrfFrom(confirm->body)}, {"code", code}});
  EXPECT_EQ(r->status, 410);
  expectError(poll(s), 410, "device_session_expired");
}

TEST_F(Pages, SignInRedirectsOnlyToOurOwnPages) {
  auto c = server.client();
  auto page = c.Get("/account");
  // An absolute URL, a protocol-relative one and a value carrying CR LF with a header name must
  // all fall back to /account.
  for (const char* next : {"https://evil.example/", "//evil.example", "/device?code=X\r\nSet-Cookie:"}) {
    auto r = c.Post("/sign-in", {{"Cookie", cookieFrom(page)}},
                    httplib::Params{{"csrf", csrfFrom(page->body)}, {"next", next}, {"email", kEmail}, {"password", kPassword}});
    ASSERT_EQ(r->status, 303);
    EXPECT_EQ(r->get_header_value("Location"), "/account") << next;
    // A fresh anonymous page each round supplies a new cookie and csrf token for the next sign-in.
    page = c.Get("/account");
  }
}

TEST_F(Pages, SiteHasPricingAndAccountPages) {
  auto c = server.client();
  auto pricing = c.Get("/pricing");
  EXPECT_EQ(pricing->status, 200);
  // Site pages are HTML in UTF-8, unlike the API's JSON.
  EXPECT_EQ(pricing->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(pricing->body.find("<h1>Pricing</h1>"), std::string::npos);

  // The status is set before signing in, and the account page must show it in readable form.
  server.setStatus(kEmail, "past_due");
  const std::string cookie = signIn(start()["userCode"].toString().toStdString());
  auto account = c.Get("/account", {{"Cookie", cookie}});
  EXPECT_EQ(account->status, 200);
  EXPECT_NE(account->body.find(kEmail), std::string::npos);
  EXPECT_NE(account->body.find("<dd id=\"status\">Past Due</dd>"), std::string::npos);
  EXPECT_EQ(c.Get("/no-such-page")->status, 404);
}

// ---- the rest of the surface ----------------------------------------------------------------

TEST_F(Contract, WrongMethodsAndUnknownPaths) {
  auto c = server.client();
  // A wrong method answers 405 with an Allow header naming the one method the path takes.
  auto r = c.Get("/api/v1/rewrite");
  expectError(r, 405, "method_not_allowed");
  EXPECT_EQ(r->get_header_value("Allow"), "POST");
  r = c.Post("/api/v1/me", "{}", "application/json");
  expectError(r, 405, "method_not_allowed");
  EXPECT_EQ(r->get_header_value("Allow"), "GET");
  expectError(c.Put("/api/v1/me/profile", "{}", "application/json"), 405, "method_not_allowed");
  // An unknown API version is not_found rather than method_not_allowed.
  expectError(c.Get("/api/v2/rewrite"), 404, "not_found");
}

TEST_F(Contract, AccessLogKeepsNoSecretsOrText) {
  const auto link = server.link(kEmail, kPassword);
  server.postJson("/api/v1/rewrite", rewriteBody("my secret sentence"), link.token);
  server.patchJson("/api/v1/me/profile", {{"baseStylePrompt", "private style"}}, link.token);
  // The helper is asked for exactly eight lines, and the test checks that that many came back.
  const auto log = server.accessLog(8);
  ASSERT_EQ(log.size(), 8u);
  for (const std::string& line : log) {
    // No line may contain the bearer or poll token, the user code, the password, the session
    // cookie's name or any text the user sent.
    for (const std::string& secret : {link.token, std::string("secret sentence"), kPassword, std::string("private style"),
                                      link.start["pollToken"].toString().toStdString(),
                                      link.start["userCode"].toString().toStdString(), std::string("qm_session")}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
    const QJsonObject o = parseObject(line);
    // Each line is a JSON object with exactly these seven keys, so no header or body field can
    // slip in.
    EXPECT_EQ(keysOf(o), (Keys{"bytes", "durationMs", "method", "path", "remote", "status", "time"})) << line;
  }
}

}  // namespace
}  // namespace qm::server::test
