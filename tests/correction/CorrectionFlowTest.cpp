// The correction view model and its dispatch on the simulated desktop, talking to a real HTTP
// server on loopback. The virtual clock runs whenever the test waits for the network.
#include "ScriptedServer.h"

#include "backend/QuillmateAPIError.h"
#include "capture/AccessibilityManager.h"
#include "correction/CorrectionDispatch.h"
#include "correction/CorrectionPanelControl.h"
#include "correction/CorrectionViewModel.h"
#include "settings/Settings.h"
#include "sim/SimDesktop.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

namespace qm {
namespace {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using test::ReceivedRequest;
using test::ScriptedAnswer;
using test::ScriptedServer;

// The signed-in account set in SetUp; its token is what the Authorization header must carry.
const AccountSession session{u"ada@example.com"_s, u"token-1"_s, u"dev-1"_s};
// Application information handed to every Settings object in these tests.
const QJsonObject info{{"CFBundleShortVersionString", "1.0"}, {"QLTEBuildChannel", "prod"},
                       {"QLTEDefaultBackendURL", "https://api.quillmate.example"}};

// Builds the JSON body the server returns. It holds correctedText, and changeAnnotations only when
// given, so the plain path gets a body without that key.
std::string rewriteAnswer(const QString& corrected, const std::optional<QJsonArray>& annotations = std::nullopt)
{
    QJsonObject body{{"correctedText", corrected}};
    if (annotations) body.insert("changeAnnotations", *annotations);
    return QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
}

// Parses a captured request body. An unparsable body gives an empty object, so later lookups yield
// undefined values instead of failing.
QJsonObject bodyOf(const ReceivedRequest& r)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
}

// The text the client sent for correction; the default script upper-cases it.
QString selectedTextOf(const ReceivedRequest& r)
{
    return bodyOf(r).value("selectedText").toString();
}

// A network stack that fails in a way no backend error describes.
class ThrowingSession final : public QNetworkAccessManager {
protected:
    // Throws where a reply would be created, so the view model meets an exception and not a reply;
    // the test expects the exception's text as the error message.
    QNetworkReply* createRequest(Operation, const QNetworkRequest&, QIODevice*) override
    {
        throw std::runtime_error("the network stack gave up");
    }
};

// Counts how often the view model orders the panel out; the apply tests use this to tell whether a
// run closed the panel.
struct CountingPanel final : CorrectionPanelControl {
    int orderOuts = 0;
    void orderOut() override { ++orderOuts; }
};

// Holds back the server's answer to one text until the test opens it.
struct Gate {
    std::promise<void> promise;
    // A shared future lets the scripted answer wait on the gate while the test opens it from its
    // own code.
    std::shared_future<void> opened = promise.get_future().share();
    bool isOpen = false;
    // A promise's value may be set only once, so the flag makes open safe to repeat; TearDown
    // opens the gate even after tests that already did.
    void open()
    {
        if (!isOpen) promise.set_value();
        isOpen = true;
    }
};

// Members are built in declaration order, so the server, desktop and manager exist before the
// Settings and view model that take them. The editor and its field exist before SetUp runs.
class CorrectionFlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The editor is put in front so captures and replacements act on it. The backend address
        // is the server's loopback origin.
        desktop.bringToFront(editor);
        settings.setBackendBaseURL(QString::fromStdString(server.origin()));
        settings.setAccountSession(session);
        viewModel.setPanel(&panel);
        // Each text is corrected by upper-casing it, unless the test scripts otherwise.
        server.setScript([this](const ReceivedRequest& r) {
            const QString text = selectedTextOf(r);
            // The wait is capped at ten seconds, so a test that never opens the gate still gets an
            // answer instead of a hung request.
            if (text.startsWith(u"slow"_s)) gate.opened.wait_for(10s);
            return ScriptedAnswer{200, rewriteAnswer(text.toUpper())};
        });
        // Counts every finished reply, including answers the view model discards, so tests can
        // wait until a late answer has arrived.
        QObject::connect(&urlSession, &QNetworkAccessManager::finished, [this] { ++repliesFinished; });
    }
    void TearDown() override
    {
        // Opening the gate lets any held request answer, and waiting for both flags to clear keeps
        // a pending run or apply from outliving the fixture.
        gate.open();
        settle([this] { return !viewModel.isProcessing() && !viewModel.isApplying(); });
    }

    // Waits for the network while the virtual clock runs whatever falls due.
    bool settle(const std::function<bool()>& done)
    {
        // Spins Qt's event loop for up to ten seconds. Each poll first runs every virtual timer
        // already due, so network progress and simulated delays interleave until done holds.
        return QTest::qWaitFor(
            [&] {
                while (desktop.clock().runNext()) {}
                return done();
            },
            10000);
    }
    bool runsFinished() { return settle([this] { return !viewModel.isProcessing(); }); }
    bool applyFinished() { return settle([this] { return !viewModel.isApplying(); }); }

    std::optional<RunningApplication> app(ProcessId pid) { return desktop.platform().workspace.runningApplication(pid); }
    // Puts the text in the field, selects all of it, and runs the capture to completion on the
    // virtual clock.
    CaptureTarget targetFor(const QString& text)
    {
        desktop.node(field).value = text;
        desktop.node(field).selection = TextRange{0, text.size()};
        return *desktop.clock().run(manager.captureSelectedText(app(editor)));
    }
    // Runs a whole correction of text and fails the test if the run does not finish.
    void correct(const QString& text)
    {
        dispatch.triggerCorrection(TriggerCorrectionContext{app(editor), targetFor(text)});
        ASSERT_TRUE(runsFinished());
    }
    // Tests compare this count to show that refused runs sent nothing.
    std::size_t requests() const { return server.received().size(); }

    Gate gate;
    ScriptedServer server;
    sim::SimDesktop desktop;
    AccessibilityManager manager{desktop.platform()};
    Settings settings{desktop.platform().defaults, desktop.platform().secrets, info};
    QNetworkAccessManager urlSession;
    CorrectionViewModel viewModel{manager, settings, desktop.platform().workspace, desktop.platform().permission,
                                  urlSession};
    CorrectionDispatch dispatch{viewModel};
    CountingPanel panel;
    ProcessId editor = desktop.addApplication({u"Editor"_s, u"org.example.Editor"_s});
    // The field's starting text is 14 units long and fully selected.
    sim::NodeId field = desktop.addTextField(editor, u"Ths is a tset."_s, TextRange{0, 14});
    int repliesFinished = 0;
};

TEST_F(CorrectionFlowTest, ASuccessfulRunPublishesTheAnswerAsReceived)
{
    // With changes shown, the request asks for annotations, which is checked below as
    // includeChangeAnnotations.
    settings.setShowChanges(true);
    const QJsonArray annotations{QJsonObject{{"kind", "spelling"},
                                             {"originalStartUtf16", 0},
                                             {"originalEndUtf16", 3},
                                             {"correctedStartUtf16", 0},
                                             {"correctedEndUtf16", 4},
                                             {"originalText", "Ths"},
                                             {"correctedText", "This"}}};
    server.setScript([&](const ReceivedRequest&) {
        return ScriptedAnswer{200, rewriteAnswer(u"  This is a test.\n"_s, annotations)};
    });
    const CaptureTarget target = targetFor(u"Ths is a tset."_s);
    dispatch.triggerCorrection(TriggerCorrectionContext{app(editor), target});
    // Waiting for the backend: the original is up, the result is not.
    EXPECT_TRUE(viewModel.isProcessing());
    EXPECT_EQ(viewModel.originalText(), u"Ths is a tset."_s);
    EXPECT_EQ(viewModel.correctedText(), QString());
    EXPECT_EQ(viewModel.currentTarget(), target);
    ASSERT_TRUE(runsFinished());

    EXPECT_EQ(viewModel.correctedText(), u"  This is a test.\n"_s); // untrimmed
    ASSERT_EQ(viewModel.changeAnnotations().size(), 1);
    EXPECT_EQ(viewModel.changeAnnotations()[0].correctedText, u"This"_s);
    EXPECT_EQ(viewModel.errorMessage(), std::nullopt);
    const QJsonObject body = bodyOf(server.received().at(0));
    EXPECT_EQ(body.value("sourceApp"), "org.example.Editor");
    EXPECT_EQ(body.value("includeChangeAnnotations"), true);
    EXPECT_EQ(server.received().at(0).header("Authorization"), "Bearer token-1");

    // No annotations in the answer: an empty list. No identifier: the program's name is the source.
    const ProcessId plain = desktop.addApplication({u"Plain Writer"_s, std::nullopt});
    desktop.addTextField(plain, u"teh"_s, TextRange{0, 3});
    desktop.bringToFront(plain);
    server.setScript([](const ReceivedRequest&) { return ScriptedAnswer{200, rewriteAnswer(u"the"_s)}; });
    dispatch.triggerCorrection(*app(plain)); // a bare program: the view model captures by itself
    ASSERT_TRUE(runsFinished());
    EXPECT_EQ(viewModel.originalText(), u"teh"_s);
    EXPECT_EQ(viewModel.correctedText(), u"the"_s);
    EXPECT_TRUE(viewModel.changeAnnotations().isEmpty());
    EXPECT_EQ(bodyOf(server.received().at(1)).value("sourceApp"), "Plain Writer");
}

TEST_F(CorrectionFlowTest, FailuresOfTheRequestAreItsMessage)
{
    struct Case {
        const char* name;
        ScriptedAnswer answer;
        QString message;
    };
    // A 200 with white space only counts as missing content, a 500 gives the server's error text,
    // and truncated JSON is an invalid response.
    const Case cases[] = {
        {"white space only", {200, rewriteAnswer(u" \n\t "_s)},
         QuillmateAPIError(QuillmateAPIError::Kind::missingContent).errorDescription()},
        {"server message", {500, R"({"error":"Your subscription has ended."})"}, u"Your subscription has ended."_s},
        {"unreadable answer", {200, "{"}, QuillmateAPIError(QuillmateAPIError::Kind::invalidResponse).errorDescription()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lambda holds c by reference, which stays valid because each correct call finishes
        // before the loop moves on.
        server.setScript([&](const ReceivedRequest&) { return c.answer; });
        correct(u"Ths is a tset."_s);
        EXPECT_EQ(viewModel.errorMessage(), c.message);
        EXPECT_EQ(viewModel.originalText(), u"Ths is a tset."_s);
        EXPECT_EQ(viewModel.correctedText(), QString());
        EXPECT_TRUE(viewModel.currentTarget());
        EXPECT_FALSE(viewModel.isProcessing());
    }

    // Nobody listening: the transfer's own description.
    server.stop();
    correct(u"Ths is a tset."_s);
    EXPECT_EQ(viewModel.errorMessage(), u"Connection refused"_s);
}

TEST_F(CorrectionFlowTest, PreconditionsStopTheRunBeforeAnyRequest)
{
    // A first result, so the refusals below can be seen to leave it shown. Only this run reaches
    // the server, which the final count of one checks.
    correct(u"first result"_s);
    ASSERT_EQ(viewModel.correctedText(), u"FIRST RESULT"_s);

    // No permission: the message, nothing busy, and the earlier result stays.
    desktop.accessibilityTrusted = false;
    dispatch.triggerCorrection(TriggerCorrectionContext{app(editor), targetFor(u"other"_s)});
    EXPECT_FALSE(viewModel.isProcessing());
    EXPECT_EQ(viewModel.errorMessage(), CorrectionViewModel::accessibilityMessage);
    EXPECT_EQ(viewModel.correctedText(), u"FIRST RESULT"_s);
    desktop.accessibilityTrusted = true;

    // No account.
    settings.setAccountSession(std::nullopt);
    correct(u"other"_s);
    EXPECT_EQ(viewModel.errorMessage(), CorrectionViewModel::signInMessage);
    EXPECT_EQ(viewModel.correctedText(), u"FIRST RESULT"_s);
    settings.setAccountSession(session);

    // An unusable backend address.
    settings.setBackendBaseURL(u"not a url"_s);
    // A bad address refuses the run before sending, and the original text stays the earlier run's,
    // not "other".
    correct(u"other"_s);
    EXPECT_EQ(viewModel.errorMessage(), QuillmateAPIError::invalidBackendURLMessage);
    EXPECT_EQ(viewModel.originalText(), u"first result"_s);
    EXPECT_FALSE(viewModel.isProcessing());

    EXPECT_EQ(requests(), 1u);
}

TEST_F(CorrectionFlowTest, NothingCapturedNamesTheProgramOrAsksForASelection)
{
    // Programs that exist only as values, one with no name and one with an empty name; both get
    // the generic message, as a missing program does.
    const std::optional<RunningApplication> unnamed = RunningApplication{4242, std::nullopt};
    const std::optional<RunningApplication> emptyName = RunningApplication{4243, u""_s};
    struct Case {
        const char* name;
        std::optional<RunningApplication> app;
        QString message;
    };
    const Case cases[] = {
        {"named", app(editor), CorrectionViewModel::captureFailureMessage(u"Editor"_s)},
        {"no name", unnamed, CorrectionViewModel::noTextMessage},
        {"empty name", emptyName, CorrectionViewModel::noTextMessage},
        {"no program", std::nullopt, CorrectionViewModel::noTextMessage},
    };
    EXPECT_EQ(CorrectionViewModel::captureFailureMessage(u"Editor"_s),
              u"Could not capture selected text from Editor. Try selecting text again. If it still fails, press Ctrl+C in Editor first, then trigger Quillmate."_s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a shown result, so the test can see the failed capture clear it.
        correct(u"earlier"_s);
        // The shortcut's capture failed: the earlier result goes, the message comes.
        dispatch.triggerCorrection(TriggerCorrectionContext{c.app, std::nullopt});
        EXPECT_EQ(viewModel.errorMessage(), c.message);
        EXPECT_EQ(viewModel.originalText(), QString());
        EXPECT_EQ(viewModel.correctedText(), QString());
        EXPECT_FALSE(viewModel.isProcessing());
    }
    desktop.accessibilityTrusted = false;
    dispatch.triggerCorrection(TriggerCorrectionContext{app(editor), std::nullopt});
    EXPECT_EQ(viewModel.errorMessage(), CorrectionViewModel::accessibilityMessage);
    desktop.accessibilityTrusted = true;

    // The view model's own capture finds no selection: the message only while no result is shown.
    desktop.node(field).selection = TextRange{3, 0};
    // Reset first so no result is on display; only then may the failure message appear.
    viewModel.reset();
    dispatch.triggerCorrection(*app(editor));
    ASSERT_TRUE(runsFinished());
    EXPECT_EQ(viewModel.errorMessage(), CorrectionViewModel::captureFailureMessage(u"Editor"_s));

    correct(u"shown"_s);
    desktop.node(field).selection = TextRange{3, 0};
    dispatch.triggerCorrection(*app(editor));
    ASSERT_TRUE(runsFinished());
    EXPECT_EQ(viewModel.errorMessage(), std::nullopt);
    EXPECT_EQ(viewModel.correctedText(), u"SHOWN"_s);
    EXPECT_EQ(requests(), 5u); // four earlier results and "shown"; no failed capture sent anything

    // Objects the dispatch does not know are ignored.
    dispatch.triggerCorrection(std::monostate{});
    EXPECT_EQ(viewModel.correctedText(), u"SHOWN"_s);
}

TEST_F(CorrectionFlowTest, OnlyTheNewestRunPublishes)
{
    // The first run's answer comes last.
    dispatch.triggerCorrection(targetFor(u"slow first"_s)); // a bare target
    ASSERT_TRUE(settle([&] { return requests() == 1; }));
    dispatch.triggerCorrection(TriggerCorrectionContext{app(editor), targetFor(u"second"_s)});
    ASSERT_TRUE(settle([&] { return viewModel.correctedText() == u"SECOND"_s; }));
    EXPECT_FALSE(viewModel.isProcessing());
    gate.open();
    // Both replies must have finished, so the first run's late answer has arrived before the
    // checks that it changed nothing.
    ASSERT_TRUE(settle([&] { return repliesFinished == 2; }));
    EXPECT_EQ(viewModel.correctedText(), u"SECOND"_s);
    EXPECT_EQ(viewModel.originalText(), u"second"_s);
    EXPECT_FALSE(viewModel.isProcessing());
}

TEST_F(CorrectionFlowTest, AResetWhileWaitingEmptiesThePanelAndDropsTheLateAnswer)
{
    dispatch.triggerCorrection(TriggerCorrectionContext{app(editor), targetFor(u"slow text"_s)});
    ASSERT_TRUE(settle([&] { return requests() == 1; }));
    ASSERT_TRUE(viewModel.isProcessing());
    // The nonce marks the current run; the test expects a reset to replace it and the held answer
    // to change nothing afterwards.
    const QUuid before = viewModel.processNonce();
    dispatch.resetCorrectionUI();
    EXPECT_NE(viewModel.processNonce(), before);
    EXPECT_FALSE(viewModel.isProcessing());
    EXPECT_EQ(viewModel.originalText(), QString());
    EXPECT_EQ(viewModel.currentTarget(), std::nullopt);
    gate.open();
    ASSERT_TRUE(settle([&] { return repliesFinished == 1; }));
    EXPECT_EQ(viewModel.correctedText(), QString());
    EXPECT_EQ(viewModel.errorMessage(), std::nullopt);
    EXPECT_FALSE(viewModel.isProcessing());
}

TEST_F(CorrectionFlowTest, ApplyEndsByItsOutcome)
{
    struct Case {
        const char* name;
        std::function<void()> setup;
        bool closes;
        std::optional<QString> message;
    };
    // In the unverified case the field accepts the write but ignores it. In the failed case the
    // editor quits, so the replacement cannot focus it.
    const Case cases[] = {
        {"verified", [] {}, true, std::nullopt},
        {"unverified: closes and says nothing",
         [this] { desktop.node(field).valueWrite = sim::WriteBehavior::acceptedIgnored; }, true,
         std::nullopt},
        {"failed: the result stays with the message", [this] { desktop.quit(editor); }, false,
         ReplacementMessage::notFocused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        correct(u"wrold"_s);
        c.setup();
        // Counts are read before applying, since earlier cases in the loop have already closed the
        // panel.
        const int orderOuts = panel.orderOuts;
        const int hides = desktop.hideSelfCount();
        viewModel.applyCorrection();
        ASSERT_TRUE(applyFinished());
        EXPECT_EQ(panel.orderOuts - orderOuts, c.closes ? 1 : 0);
        EXPECT_EQ(desktop.hideSelfCount() - hides, c.closes ? 1 : 0);
        EXPECT_EQ(viewModel.errorMessage(), c.message);
        EXPECT_EQ(viewModel.correctedText(), c.closes ? QString() : u"WROLD"_s);
        EXPECT_EQ(viewModel.currentTarget().has_value(), !c.closes);
        // In every outcome the corrected text is left on the clipboard.
        EXPECT_EQ(desktop.platform().clipboard.string(), u"WROLD"_s);
    }
    // Nothing to apply: nothing happens.
    viewModel.reset();
    const int hides = desktop.hideSelfCount();
    viewModel.applyCorrection();
    EXPECT_FALSE(viewModel.isApplying());
    EXPECT_EQ(desktop.hideSelfCount(), hides);
}

TEST_F(CorrectionFlowTest, ApplyRunsOnceAtATime)
{
    correct(u"wrold"_s);
    int writes = 0;
    // Counts writes to the field, so a second apply running alongside the first would show as two.
    desktop.node(field).onWrite = [&](WritableAttribute) { ++writes; };
    // Another program in front: the replacement activates the editor and waits for it.
    desktop.bringToFront(desktop.addApplication({u"Elsewhere"_s, std::nullopt}));
    viewModel.applyCorrection();
    ASSERT_TRUE(viewModel.isApplying()); // suspended in the replacement's waits
    viewModel.applyCorrection();         // a second press while it awaits
    ASSERT_TRUE(applyFinished());
    // One write, one close and one hide: the second press did nothing while the first apply ran.
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(panel.orderOuts, 1);
    EXPECT_EQ(desktop.hideSelfCount(), 1);
    EXPECT_EQ(desktop.node(field).value, u"WROLD"_s);
}

TEST_F(CorrectionFlowTest, ARunBeforeTheKeyringAnswersShowsItsSelectionWaitingThenGoesOn)
{
    // Settles the fixture's Settings, so the account written in SetUp is in the keyring for the
    // fresh instance below.
    desktop.clock().run(settings.settled()); // the account is in the keyring
    // A fresh start: only the keyring knows the account, so a run that did not wait for it would ask
    // to sign in.
    Settings starting{desktop.platform().defaults, desktop.platform().secrets, info};
    CorrectionViewModel model{manager, starting, desktop.platform().workspace, desktop.platform().permission,
                              urlSession};
    // Keyring reads now take five virtual seconds, so the session is still loading when the run
    // starts.
    desktop.secretStoreLatency = 5s; // an unlock prompt nobody has answered yet
    auto loading = starting.load();
    ASSERT_TRUE(starting.isLoadingSession());
    model.processSelection(targetFor(u"wrold"_s), app(editor));
    // One virtual second in, the run is still waiting for the keyring: it shows its original text
    // and no sign-in message.
    desktop.clock().advanceBy(1000ms);
    EXPECT_TRUE(model.isProcessing());
    EXPECT_EQ(model.originalText(), u"wrold"_s);
    EXPECT_EQ(model.errorMessage(), std::nullopt);

    // settle keeps running the clock past the five seconds, so loading ends and the run goes on to
    // the server.
    ASSERT_TRUE(settle([&] { return !model.isProcessing(); }));
    EXPECT_FALSE(starting.isLoadingSession());
    EXPECT_EQ(model.errorMessage(), std::nullopt);
    EXPECT_EQ(model.correctedText(), u"WROLD"_s);
}

TEST_F(CorrectionFlowTest, AnUnexpectedFailureEndsTheRunWithItsMessage)
{
    ThrowingSession failing;
    CorrectionViewModel model{manager, settings, desktop.platform().workspace, desktop.platform().permission, failing};
    model.processSelection(targetFor(u"wrold"_s), app(editor));
    ASSERT_TRUE(settle([&] { return !model.isProcessing(); }));
    EXPECT_EQ(model.errorMessage(), u"the network stack gave up"_s);
    EXPECT_EQ(model.originalText(), u"wrold"_s);
}

TEST_F(CorrectionFlowTest, AResetDuringApplyLeavesTheNextResultAppliable)
{
    correct(u"wrold"_s);
    desktop.bringToFront(desktop.addApplication({u"Elsewhere"_s, std::nullopt}));
    viewModel.applyCorrection();
    ASSERT_TRUE(viewModel.isApplying());
    viewModel.reset(); // Close while the replacement is awaited
    EXPECT_FALSE(viewModel.isApplying());
    // Running the clock lets the abandoned replacement finish; the next result must still apply
    // after it.
    desktop.clock().runUntilIdle(); // the old replacement ends unseen

    correct(u"second"_s);
    viewModel.applyCorrection();
    ASSERT_TRUE(applyFinished());
    EXPECT_EQ(desktop.node(field).value, u"SECOND"_s);
    // Only the second apply closed the panel; the abandoned one ended without closing it.
    EXPECT_EQ(panel.orderOuts, 1);
}

TEST_F(CorrectionFlowTest, AStaleApplyLeavesANewerRunAlone)
{
    correct(u"wrold"_s);
    const ProcessId other = desktop.addApplication({u"Other"_s, u"org.example.Other"_s});
    desktop.addTextField(other, u"newer"_s, TextRange{0, 5});
    desktop.bringToFront(other);
    viewModel.applyCorrection();
    ASSERT_TRUE(viewModel.isApplying());
    // A new trigger while the replacement is awaited.
    CaptureTarget newer{desktop.element(desktop.app(other).focused.value()), u"Other"_s, other,
                        u"org.example.Other"_s, u"newer"_s, TextRange{0, 5}};
    dispatch.triggerCorrection(TriggerCorrectionContext{app(other), newer});
    ASSERT_TRUE(applyFinished());
    ASSERT_TRUE(runsFinished());
    EXPECT_EQ(desktop.node(field).value, u"WROLD"_s); // the old Apply did land
    // The stale apply closes and hides nothing, since a newer run now owns the panel.
    EXPECT_EQ(panel.orderOuts, 0);
    EXPECT_EQ(desktop.hideSelfCount(), 0);
    EXPECT_EQ(viewModel.originalText(), u"newer"_s);
    EXPECT_EQ(viewModel.correctedText(), u"NEWER"_s);
    EXPECT_EQ(viewModel.currentTarget(), newer);
}

} // namespace
} // namespace qm
