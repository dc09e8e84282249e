// The account operations against a real HTTP server on loopback, with the poll waits on virtual time.
#include "settings/AccountActions.h"

#include "../backend/ScriptedServer.h"
#include "backend/QuillmateAPIClient.h"
#include "backend/QuillmateAPIError.h"
#include "sim/SimDesktop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace qm {
namespace {

using test::ReceivedRequest;
using test::ScriptedAnswer;
using test::ScriptedServer;

// A full approval: email, token and device session id become the stored account session, and the
// status and style prompt go to the settings.
const std::string approval =
    R"({"status":"approved","approval":{"email":"ada@example.com","bearerToken":"tok-1","deviceSessionId":"dev-1",
        "subscriptionStatus":"past_due","baseStylePrompt":"Be brief."}})";

// The URL and the interval are spliced into the JSON as given, so tests can pass addresses that
// are not web pages and intervals that are zero, negative or huge.
std::string startAnswer(const std::string& url, long long interval)
{
    return R"({"deviceSessionId":"s1","userCode":"ABCD-EFGH","verificationUrl":")" + url +
           R"(","pollToken":"p1","pollIntervalSeconds":)" + std::to_string(interval) + "}";
}

class AccountActionsTest : public ::testing::Test {
protected:
    // The base URL goes into defaults before Settings is built, so every request reaches the
    // loopback server; AccountActions shares the desktop's clock and workspace, so poll waits are
    // virtual and opened pages are recorded.
    void SetUp() override
    {
        desktop.defaults().insert(QStringLiteral("backend_base_url"), QString::fromStdString(server.origin()));
        settings = std::make_unique<Settings>(desktop.platform().defaults, desktop.platform().secrets, QJsonObject{});
        actions = std::make_unique<AccountActions>(*settings, desktop.clock(), desktop.platform().workspace, network,
                                                   QStringLiteral("ada-laptop"));
    }

    // Runs an operation to its end: virtual waits run at once, network answers arrive in real time.
    void run(QCoro::Task<> task)
    {
        bool done = false;
        // The wrapper takes ownership of the task and sets done when it ends, which the loop below
        // can check.
        auto driver = [](QCoro::Task<> t, bool& d) -> QCoro::Task<> {
            co_await std::move(t);
            d = true;
        }(std::move(task), done);
        QElapsedTimer elapsed;
        elapsed.start();
        // Network replies are delivered first; if the task is still waiting, the next virtual
        // clock event, such as a poll wait, fires at once; with no event pending, the loop blocks
        // for real network traffic, and gives up after 20 s of real time.
        while (!done && elapsed.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (done) break;
            if (desktop.clock().hasPending()) desktop.clock().runNext();
            else QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        ASSERT_TRUE(done) << "the operation did not end";
    }

    // Polls answer "pending" until the n-th, which answers `last`.
    void scriptLink(const std::string& start, int pendingPolls, ScriptedAnswer last)
    {
        server.setScript([=, this](const ReceivedRequest& r) {
            if (r.path == "/api/v1/device-sessions/start") return ScriptedAnswer{200, start};
            if (r.path == "/api/v1/device-sessions/poll")
                return polls++ < pendingPolls ? ScriptedAnswer{200, R"({"status":"pending"})"} : last;
            return ScriptedAnswer{404, R"({"error":"no such route"})"};
        });
    }
    // Stores a session and the active status directly, without the device flow.
    void link(const AccountSession& session)
    {
        settings->setAccountSession(session);
        settings->setSubscriptionStatusRaw(QStringLiteral("active"));
    }
    std::size_t requestsTo(const std::string& path) const
    {
        const auto all = server.received();
        return std::count_if(all.begin(), all.end(), [&](const ReceivedRequest& r) { return r.path == path; });
    }

    ScriptedServer server;
    // polls is atomic because the script runs apart from the test thread; one test blocks inside
    // the script while the test goes on.
    std::atomic<int> polls{0};
    sim::SimDesktop desktop;
    QNetworkAccessManager network;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<AccountActions> actions;
    // The session that the approval answer should produce.
    const AccountSession session{QStringLiteral("ada@example.com"), QStringLiteral("tok-1"), QStringLiteral("dev-1")};
};

TEST_F(AccountActionsTest, LinkPollsUntilApprovedAndStoresTheAccount)
{
    // Interval 5 s, two pending polls, then the approval.
    scriptLink(startAnswer("http://127.0.0.1/link?code=ABCD", 5), 2, {200, approval});
    auto task = actions->startDeviceLink();
    // isWorking is already set when the task is created, before any network answer.
    EXPECT_TRUE(actions->isWorking()); // at once, before any answer
    run(std::move(task));

    // The verification page is opened once, as sent.
    EXPECT_EQ(desktop.openedURLs(), std::vector<QUrl>{QUrl(QStringLiteral("http://127.0.0.1/link?code=ABCD"))});
    // Every poll one interval after the one before, the first one interval after the start.
    EXPECT_EQ(desktop.clock().sleeps(), (std::vector<Milliseconds>(3, Milliseconds{5000})));
    // Three polls, each after a 5000 ms wait: two pending answers and the approval.
    EXPECT_EQ(polls.load(), 3);
    ASSERT_TRUE(settings->accountSession());
    EXPECT_EQ(*settings->accountSession(), session);
    EXPECT_EQ(settings->subscriptionStatusRaw(), QStringLiteral("past_due"));
    EXPECT_EQ(settings->baseStylePrompt(), QStringLiteral("Be brief."));
    // The link session is cleared once the account has been stored.
    EXPECT_FALSE(actions->linkSession());
    EXPECT_EQ(actions->statusMessage(), QStringLiteral("Account linked successfully."));
    EXPECT_FALSE(actions->errorMessage());
    EXPECT_FALSE(actions->isWorking());
    // The device name is the computer's.
    EXPECT_NE(server.received().front().body.find("ada-laptop"), std::string::npos);
}

TEST_F(AccountActionsTest, LinkOutcomes)
{
    struct Case {
        const char* name;
        ScriptedAnswer last;
        bool linkSessionKept;
        std::optional<QString> status;
        QString error;
    };
    const QString expired = QStringLiteral("Account linking expired. Start the link flow again.");
    const QString waiting = QStringLiteral("Waiting for browser confirmation...");
    // Denied gives the same message as expired. An approval without data keeps the session and the
    // waiting message and reports an invalid response. A 410 keeps them as well, and its error
    // text is not compared.
    const std::vector<Case> cases{
        {"expired", {200, R"({"status":"expired"})"}, false, std::nullopt, expired},
        {"denied", {200, R"({"status":"denied"})"}, false, std::nullopt, expired},
        {"approved without data", {200, R"({"status":"approved"})"}, true, waiting,
         QuillmateAPIError(QuillmateAPIError::Kind::invalidResponse).errorDescription()},
        {"expired session as an error", {410, R"({"error":"gone","code":"device_session_expired"})"}, true, waiting,
         QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        polls = 0;
        // Other cases of the status word keep polling.
        server.setScript([&](const ReceivedRequest& r) {
            if (r.path == "/api/v1/device-sessions/start") return ScriptedAnswer{200, startAnswer("https://x.example/v", 1)};
            const int n = polls++;
            // "Approved" with a capital letter does not count as approval and keeps the polling
            // going, like an unknown word; the third poll gets the case's answer.
            if (n == 0) return ScriptedAnswer{200, R"({"status":"Approved"})"};
            if (n == 1) return ScriptedAnswer{200, R"({"status":"something new"})"};
            return c.last;
        });
        run(actions->startDeviceLink());
        EXPECT_EQ(polls.load(), 3);
        EXPECT_EQ(actions->linkSession().has_value(), c.linkSessionKept);
        EXPECT_EQ(actions->statusMessage(), c.status);
        ASSERT_TRUE(actions->errorMessage());
        // An empty expected error means that only the presence of an error is checked.
        if (!c.error.isEmpty()) {
            EXPECT_EQ(*actions->errorMessage(), c.error);
        }
        EXPECT_FALSE(actions->isWorking());
        EXPECT_FALSE(settings->accountSession());
    }
}

TEST_F(AccountActionsTest, VerificationAddressOtherThanAWebPageOpensNothingAndPollingGoesOn)
{
    // None of these is an http or https page, so nothing opens, yet the single poll still gets the
    // approval.
    for (const char* url : {"javascript:alert(1)", "file:///etc/passwd", "not a url at all", "ftp://x.example/"}) {
        SCOPED_TRACE(url);
        polls = 0;
        const std::size_t opened = desktop.openedURLs().size();
        scriptLink(startAnswer(url, 1), 0, {200, approval});
        run(actions->startDeviceLink());
        EXPECT_EQ(desktop.openedURLs().size(), opened);
        EXPECT_EQ(polls.load(), 1);
        EXPECT_TRUE(settings->hasActiveSession());
        // The session is cleared so that the next address starts unlinked.
        settings->setAccountSession(std::nullopt);
    }
}

TEST_F(AccountActionsTest, PollIntervalIsAtLeastOneSecondAndAtMostAnHour)
{
    // Zero and negative intervals are raised to 1 s.
    for (long long interval : {0LL, -7LL}) {
        scriptLink(startAnswer("https://x.example/v", interval), 0, {200, approval});
        run(actions->startDeviceLink());
        EXPECT_EQ(desktop.clock().sleeps().back(), Milliseconds{1000});
    }
    // Beyond what a 64-bit count of nanoseconds holds: clamped, no crash.
    scriptLink(startAnswer("https://x.example/v", 9007199254740991LL), 0, {200, approval});
    run(actions->startDeviceLink());
    // The huge interval is clamped to one hour.
    EXPECT_EQ(desktop.clock().sleeps().back(), Milliseconds{3600 * 1000});
    EXPECT_TRUE(settings->hasActiveSession());
}

TEST_F(AccountActionsTest, StartFailuresLeaveTheFlowIdleWithTheMessage)
{
    // The error text in the 500 body becomes the error message.
    server.setScript([](const ReceivedRequest&) { return ScriptedAnswer{500, R"({"error":"Backend is down."})"}; });
    run(actions->startDeviceLink());
    EXPECT_EQ(actions->errorMessage(), QStringLiteral("Backend is down."));
    EXPECT_FALSE(actions->statusMessage());
    EXPECT_FALSE(actions->linkSession());
    EXPECT_FALSE(actions->isWorking());
    EXPECT_TRUE(desktop.openedURLs().empty());

    // A base URL that cannot be parsed ends the flow with an error and leaves it idle.
    settings->setBackendBaseURL(QStringLiteral("not a url"));
    run(actions->startDeviceLink());
    ASSERT_TRUE(actions->errorMessage());
    EXPECT_FALSE(actions->isWorking());
}

TEST_F(AccountActionsTest, NetworkFailureWhilePollingStallsWithTheWaitingStateKept)
{
    server.setScript([this](const ReceivedRequest& r) {
        if (r.path == "/api/v1/device-sessions/start") return ScriptedAnswer{200, startAnswer("https://x.example/v", 2)};
        // Polls get an empty scripted answer until the server is stopped.
        return ScriptedAnswer{};
    });
    auto task = actions->startDeviceLink();
    // The server goes away once the start has been answered.
    while (!actions->linkSession()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    server.stop();
    run(std::move(task));
    // A failed poll ends the work with an error but keeps the link session and the waiting
    // message.
    EXPECT_TRUE(actions->linkSession());
    EXPECT_EQ(actions->statusMessage(), QStringLiteral("Waiting for browser confirmation..."));
    EXPECT_TRUE(actions->errorMessage());
    EXPECT_FALSE(actions->isWorking());
}

TEST_F(AccountActionsTest, RefreshAndSyncTakeTheServersProfile)
{
    link(session);
    settings->setBaseStylePrompt(QStringLiteral("Mine"));
    server.setScript([](const ReceivedRequest& r) {
        // PATCH requests get a different prompt, so the stored prompt shows whether refresh or
        // sync wrote it.
        const std::string prompt = r.method == "PATCH" ? "Stored by server" : "Fetched";
        return ScriptedAnswer{200, R"({"email":"other@example.com","subscriptionStatus":"grace","baseStylePrompt":")" +
                                       prompt + R"("})"};
    });
    run(actions->refreshAccount());
    EXPECT_EQ(settings->subscriptionStatusRaw(), QStringLiteral("grace"));
    EXPECT_EQ(settings->baseStylePrompt(), QStringLiteral("Fetched"));
    // Refresh takes status and prompt from the server but keeps the stored e-mail.
    EXPECT_EQ(settings->accountSession(), session); // the e-mail is not taken
    EXPECT_EQ(actions->statusMessage(), QStringLiteral("Account state refreshed."));

    settings->setBaseStylePrompt(QStringLiteral("Mine again"));
    run(actions->syncStylePrompt());
    // Sync sends the local prompt in the request body and then stores the prompt the server
    // returns.
    EXPECT_NE(server.received().back().body.find("Mine again"), std::string::npos);
    EXPECT_EQ(settings->baseStylePrompt(), QStringLiteral("Stored by server"));
    EXPECT_EQ(actions->statusMessage(), QStringLiteral("Writing style synced."));
    EXPECT_FALSE(actions->isWorking());
}

TEST_F(AccountActionsTest, FailedRefreshOrSyncKeepsTheStoredValuesAndTheSession)
{
    link(session);
    settings->setBaseStylePrompt(QStringLiteral("Mine"));
    // Every request is refused with 401.
    server.setScript([](const ReceivedRequest&) { return ScriptedAnswer{401, R"({"error":"no"})"}; });
    run(actions->refreshAccount());
    ASSERT_TRUE(actions->errorMessage());
    run(actions->syncStylePrompt());
    ASSERT_TRUE(actions->errorMessage());
    EXPECT_EQ(settings->baseStylePrompt(), QStringLiteral("Mine"));
    EXPECT_EQ(settings->subscriptionStatusRaw(), QStringLiteral("active"));
    EXPECT_TRUE(settings->hasActiveSession());
    EXPECT_FALSE(actions->isWorking());
}

TEST_F(AccountActionsTest, SignOutWithTheBackendUnreachableStillSignsOutLocally)
{
    link(session);
    server.stop();
    run(actions->signOut());
    EXPECT_FALSE(settings->accountSession());
    // Signing out locally clears the session, sets the status to inactive and empties the secret
    // store, even though the server request failed.
    EXPECT_EQ(settings->subscriptionStatusRaw(), QStringLiteral("inactive"));
    EXPECT_EQ(actions->statusMessage(), QStringLiteral("Signed out on this computer."));
    EXPECT_TRUE(actions->errorMessage());
    EXPECT_FALSE(actions->isWorking());
    EXPECT_TRUE(desktop.secrets().empty());
}

TEST_F(AccountActionsTest, WithoutASessionRefreshSyncAndSignOutChangeNothing)
{
    // A denied link leaves no session and an error message, which the later calls must keep
    // unchanged.
    scriptLink(startAnswer("https://x.example/v", 1), 0, {200, R"({"status":"denied"})"});
    run(actions->startDeviceLink());
    const auto error = actions->errorMessage();
    ASSERT_TRUE(error);
    const std::size_t before = server.received().size();
    run(actions->refreshAccount());
    run(actions->syncStylePrompt());
    run(actions->signOut());
    EXPECT_EQ(actions->errorMessage(), error);
    // Without a session, none of the three operations sends a request.
    EXPECT_EQ(server.received().size(), before);
}

TEST_F(AccountActionsTest, BillingPages)
{
    struct Case {
        SubscriptionStatus status;
        const char* path;
        std::optional<const char*> title;
    };
    // pastDue and unpaid lead to /account with "Manage Billing"; expired and inactive lead to
    // /pricing with "Subscribe"; the rest lead to /pricing with no button.
    const std::vector<Case> cases{
        {SubscriptionStatus::pastDue, "/account", "Manage Billing"}, {SubscriptionStatus::unpaid, "/account", "Manage Billing"},
        {SubscriptionStatus::expired, "/pricing", "Subscribe"},      {SubscriptionStatus::inactive, "/pricing", "Subscribe"},
        {SubscriptionStatus::active, "/pricing", std::nullopt},      {SubscriptionStatus::grace, "/pricing", std::nullopt},
        {SubscriptionStatus::unknown, "/pricing", std::nullopt},
    };
    // The page address is the base host with its leading "api." label removed.
    settings->setBackendBaseURL(QStringLiteral("https://api.quillmate.example"));
    for (const Case& c : cases) {
        actions->openBillingPage(c.status);
        EXPECT_EQ(desktop.openedURLs().back(), QUrl(QStringLiteral("https://quillmate.example") + QLatin1String(c.path)));
        EXPECT_EQ(AccountActions::billingButtonTitle(c.status),
                  c.title ? std::optional<QString>(QString::fromLatin1(*c.title)) : std::nullopt);
    }
    // An address that is unusable, or whose page would not be a web page, opens the fixed site's page.
    for (const char* base : {"::::", "ftp://api.files.example", "smb://api.share.example/x", "file://host/etc"}) {
        SCOPED_TRACE(base);
        settings->setBackendBaseURL(QString::fromLatin1(base));
        actions->openBillingPage(SubscriptionStatus::unpaid);
        EXPECT_EQ(desktop.openedURLs().back(), QUrl(QStringLiteral("https://quillmate.example/account")));
    }
    // A loopback http base keeps its host and port.
    settings->setBackendBaseURL(QStringLiteral("http://127.0.0.1:8787"));
    actions->openBillingPage(SubscriptionStatus::unpaid);
    EXPECT_EQ(desktop.openedURLs().back(), QUrl(QStringLiteral("http://127.0.0.1:8787/account")));
    // Status words are matched exactly, so "Active" reads as unknown.
    EXPECT_EQ(AccountActions::subscriptionStatus(QStringLiteral("Active")), SubscriptionStatus::unknown);
}

TEST_F(AccountActionsTest, ACodeThatStaysPendingIsPolledOnlyUntilItExpires)
{
    // Five minutes left by this computer's clock, a poll every 30 s, and a backend that never decides.
    const QString expiresAt = QDateTime::currentDateTimeUtc().addSecs(300).toString(Qt::ISODate);
    // The insert at 1 puts expiresAt right after the opening brace. 300 s at 30 s a poll allows at
    // most 10 polls; the range checked below leaves slack for the real time that passes.
    scriptLink(startAnswer("https://x.example/v", 30).insert(1, R"("expiresAt":")" + expiresAt.toStdString() + R"(",)"),
               1000000, {200, approval});
    run(actions->startDeviceLink());
    EXPECT_EQ(actions->errorMessage(), QStringLiteral("Account linking expired. Start the link flow again."));
    EXPECT_FALSE(actions->linkSession());
    EXPECT_FALSE(actions->isWorking());
    EXPECT_GE(polls.load(), 8); // every poll up to the expiry, none after it
    EXPECT_LE(polls.load(), 10);
    EXPECT_FALSE(settings->accountSession());
}

TEST_F(AccountActionsTest, HowLongACodeIsPolled)
{
    using namespace std::chrono;
    // A fixed now makes each lifetime exact.
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-12-15T20:00:00Z"), Qt::ISODate);
    struct Case {
        const char* name;
        std::optional<QString> expiresAt;
        Milliseconds expected;
    };
    // The lifetime is expiry minus now, at least 1 minute and at most 60, and 15 minutes when the
    // expiry is absent or unreadable; 21:05 at +01:00 is 20:05Z, 5 minutes, and 20:02:30.5 gives
    // 150500 ms.
    const Case cases[] = {
        {"ten minutes left", QStringLiteral("2026-12-15T20:10:00Z"), minutes(10)},
        {"with milliseconds", QStringLiteral("2026-12-15T20:02:30.500Z"), milliseconds(150500)},
        {"an offset", QStringLiteral("2026-12-15T21:05:00+01:00"), minutes(5)},
        {"already past by this clock", QStringLiteral("2026-12-15T19:00:00Z"), minutes(1)},
        {"a day away", QStringLiteral("2026-12-16T20:00:00Z"), minutes(60)},
        {"absent", std::nullopt, minutes(15)},
        {"unreadable", QStringLiteral("soon"), minutes(15)},
    };
    for (const Case& c : cases) EXPECT_EQ(AccountActions::linkLifetime(c.expiresAt, now), c.expected) << c.name;
}

TEST_F(AccountActionsTest, CancelEndsTheWaitAndALateApprovalIsDropped)
{
    // The poll is answered "approved" only after the user has cancelled.
    std::promise<void> cancelled;
    std::shared_future<void> whenCancelled = cancelled.get_future().share();
    // The poll blocks on the server side, for at most 10 s, until the test has cancelled, so the
    // approval arrives late.
    server.setScript([&, whenCancelled](const ReceivedRequest& r) {
        if (r.path == "/api/v1/device-sessions/start") return ScriptedAnswer{200, startAnswer("https://x.example/v", 5)};
        ++polls;
        whenCancelled.wait_for(std::chrono::seconds(10));
        return ScriptedAnswer{200, approval};
    });
    auto task = actions->startDeviceLink();
    // Events and the virtual clock are pumped until the start has been answered and the first poll
    // is in flight.
    while (!actions->linkSession() || polls.load() == 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (desktop.clock().hasPending()) desktop.clock().runNext();
    }
    // Cancelling clears the session and the working flag at once, while the poll is still pending.
    actions->cancelDeviceLink();
    EXPECT_FALSE(actions->linkSession());
    EXPECT_FALSE(actions->isWorking());
    EXPECT_EQ(actions->statusMessage(), QStringLiteral("Linking cancelled."));
    cancelled.set_value();
    // The late approval is dropped: no account is stored, the cancel message stays, and no error
    // appears.
    run(std::move(task));
    EXPECT_FALSE(settings->accountSession());
    EXPECT_EQ(polls.load(), 1);
    EXPECT_EQ(actions->statusMessage(), QStringLiteral("Linking cancelled."));
    EXPECT_FALSE(actions->errorMessage());

    // A new link after the cancel runs as usual.
    polls = 0;
    // scriptLink replaces the blocking script, so the new link is answered at once.
    scriptLink(startAnswer("https://x.example/v", 5), 0, {200, approval});
    run(actions->startDeviceLink());
    EXPECT_TRUE(settings->hasActiveSession());
}

} // namespace
} // namespace qm
