// The panel and its view under the offscreen platform, driven by real runs of the view model on the
// simulated desktop against a loopback server.
#include "PanelScene.h"

#include "../OutsideTextLabels.h"

#include "correction/CorrectionPanelLayout.h"
#include "correction/CorrectionPanelPlacement.h"
#include "correction/NoImprovementMessage.h"
#include "correction/PanelControls.h"
#include "settings/CaptureHotkey.h"
#include "settings/CaptureHotkeyRecorder.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

using namespace Qt::Literals::StringLiterals;
using test::PanelScene;
using test::rewriteAnswer;
using test::ScriptedAnswer;
using test::proofread;
using test::wordAnnotations;
using namespace std::chrono_literals;

// Builds the expected height from the same layout rule the rules tests check, using the view's
// current state and the desktop's text measurement, so these checks follow the rule instead of a
// fixed figure.
double expectedPanelHeight(PanelScene& s)
{
    return CorrectionPanelLayout::panelHeight(s.panels.view()->panelState(), s.desktop.platform().textMeasurement);
}

// The states are reached one after another in a single scene, so order matters: the comparison
// case only toggles showing changes on the result already shown, and the sign-in case relies on
// the session cleared just before it.
TEST(CorrectionPanel, EveryStateShowsItsParts)
{
    PanelScene s;
    CorrectionView& view = *s.panels.view();
    // The keycaps expected in the hint, whether Apply is visible, the recovery button's title
    // (empty for none) and whether a no-improvement line is shown.
    struct Expect {
        QStringList keycaps;
        bool apply;
        QString recovery;
        bool noImprovement;
    };
    const QStringList caps{u"Ctrl"_s, u"Alt"_s, u"Shift"_s, u"G"_s};
    // Flushes first so pending view updates land before reading; the view must be exactly 40
    // shorter than the panel, the panel must match the layout rule, and the width stays 460 in
    // every state.
    auto check = [&](const char* name, const Expect& e) {
        SCOPED_TRACE(name);
        s.flush();
        EXPECT_EQ(view.keycaps(), e.keycaps);
        EXPECT_EQ(view.applyButton().isVisibleTo(&view), e.apply);
        EXPECT_EQ(view.recoveryTitle(), e.recovery);
        EXPECT_EQ(!view.noImprovementLine().isEmpty(), e.noImprovement);
        EXPECT_EQ(view.height() + 40, int(expectedPanelHeight(s)));
        EXPECT_EQ(s.panels.panel()->height(), int(expectedPanelHeight(s)));
        EXPECT_EQ(s.panels.panel()->width(), 460);
    };
    s.empty();
    check("empty", {caps, false, u""_s, false});
    // An absolute figure on top of the rule: the empty panel is 296 high, which is the empty
    // state's content height of 256 plus the 40 the panel adds.
    EXPECT_EQ(s.panels.panel()->height(), 296);
    s.capturing();
    check("capturing", {caps, false, u""_s, false});
    // While a run waits for its answer the shortcut hint is gone, so no keycaps are shown.
    s.waiting(u"slow text that waits"_s);
    check("waiting", {{}, false, u""_s, false});
    s.empty();
    ASSERT_TRUE(s.correct(u"Ths is a tset."_s));
    check("result", {{}, true, u""_s, false});
    // Switching on changes while a result is shown moves it to the comparison without a new run;
    // Apply stays visible.
    s.settings.setShowChanges(true);
    check("comparison", {{}, true, u""_s, false});
    // The corrected text comes back with no real change, so Apply is hidden and a no-improvement
    // line appears instead.
    ASSERT_TRUE(s.correct(u"Fine as it is."_s));
    check("no improvement", {{}, false, u""_s, true});
    // The line shown must be one of the fixed messages, whatever the draw picked.
    EXPECT_TRUE(NoImprovementMessage::messages().contains(view.noImprovementLine()));

    // With the desktop not trusting the app, a triggered capture offers the accessibility
    // recovery.
    s.desktop.accessibilityTrusted = false;
    s.dispatch.triggerCorrection(TriggerCorrectionContext{s.editorApp(), s.select(u"x"_s)});
    check("accessibility", {{}, false, u"Request Accessibility Access"_s, true});
    s.desktop.accessibilityTrusted = true;
    // Trusted again but with no selection captured, the panel goes back to the shortcut hint with
    // no recovery.
    s.dispatch.triggerCorrection(TriggerCorrectionContext{s.editorApp(), std::nullopt});
    check("capture failure", {caps, false, u""_s, false});
    // Clearing the account session makes the next run end in the sign-in recovery.
    s.settings.setAccountSession(std::nullopt);
    ASSERT_TRUE(s.correct(u"x"_s));
    check("sign in", {caps, false, u"Sign In"_s, false});
}

TEST(CorrectionPanel, ARunWaitingForTheKeyringSaysSoUntilItAnswers)
{
    PanelScene s;
    CorrectionView& view = *s.panels.view();
    // Holds the run until the keyring answers; the original text is already in the state while the
    // busy reason names the keyring.
    s.waitingForKeyring(u"Ths is a tset."_s);
    s.flush();
    EXPECT_EQ(view.busyReason(), CorrectionView::keyringWaitText);
    EXPECT_EQ(view.panelState().originalText, u"Ths is a tset."_s);
    // The busy reason must not change the height, so the panel still equals the layout rule, which
    // knows nothing of it.
    EXPECT_EQ(s.panels.panel()->height(), int(expectedPanelHeight(s))); // the words take no room of their own

    // Closed while waiting, then pressed again: said again, and gone once the keyring has answered.
    s.empty();
    // After closing, the busy reason is cleared even though the keyring has not answered.
    s.flush();
    EXPECT_EQ(view.busyReason(), QString());
    // Triggering again while the keyring is still pending shows the keyring wait once more.
    s.dispatch.triggerCorrection(TriggerCorrectionContext{s.editorApp(), s.select(u"Ths is a tset."_s)});
    s.flush();
    EXPECT_EQ(view.busyReason(), CorrectionView::keyringWaitText);
    // Runs the scene until processing ends, which needs the keyring's answer; the busy reason then
    // clears and the corrected text arrives.
    ASSERT_TRUE(s.settle([&] { return !s.viewModel.isProcessing(); }));
    s.flush();
    EXPECT_EQ(view.busyReason(), QString());
    EXPECT_EQ(s.viewModel.correctedText(), u"This is a test."_s);

    // Waiting for the backend is the usual wait: nothing is said.
    s.waiting(u"slow text that waits"_s);
    // An ordinary slow answer keeps the run processing but leaves the busy reason empty.
    s.flush();
    EXPECT_TRUE(s.viewModel.isProcessing());
    EXPECT_EQ(view.busyReason(), QString());
}

// The recovery for a 403 follows the stored subscription status; an unrecognised status string is
// treated like active and offers the pricing page.
TEST(CorrectionPanel, BillingErrorsOfferTheRightPage)
{
    PanelScene s;
    CorrectionView& view = *s.panels.view();
    struct Case {
        const char* status;
        QString title;
        QString path;
    };
    const Case cases[] = {
        {"past_due", u"Manage Billing"_s, u"/account"_s},
        {"unpaid", u"Manage Billing"_s, u"/account"_s},
        {"active", u"Subscribe"_s, u"/pricing"_s},
        {"something new", u"Subscribe"_s, u"/pricing"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // The raw status is stored as a string, so values the app does not know are exercised too.
        s.settings.setSubscriptionStatusRaw(QString::fromLatin1(c.status));
        // The body's code is "other", so the choice between billing and subscribing rests on the
        // status, not on the code.
        ASSERT_TRUE(s.failWith(403, R"({"error":"Your Subscription is not active.","code":"other"})"));
        s.flush();
        EXPECT_EQ(view.recoveryTitle(), c.title);
        // Clicking the recovery opens a URL; only the last opened one is checked, since each pass
        // of the loop adds one.
        view.recoveryButton().click();
        ASSERT_FALSE(s.desktop.openedURLs().empty());
        EXPECT_EQ(s.desktop.openedURLs().back().path(), c.path);
    }

    // The other two recoveries.
    view.performRecoveryAction(CorrectionRecoveryAction::signIn);
    // Sign-in brings the app to the front and opens the settings window, once each.
    EXPECT_EQ(s.desktop.activateSelfCount(), 1);
    EXPECT_EQ(s.settingsWindowsOpened, 1);
    // The accessibility recovery both requests the permission and opens the system settings, once
    // each.
    view.performRecoveryAction(CorrectionRecoveryAction::requestAccessibilityAccess);
    EXPECT_EQ(s.desktop.permissionRequests, 1);
    EXPECT_EQ(s.desktop.settingsOpened, 1);
}

TEST(CorrectionPanel, ResizesAboutItsCentreOncePerPass)
{
    PanelScene s;
    CorrectionPanel& panel = *s.panels.panel();
    s.panels.show(false);
    // The centre is taken before any content change, so later growth can be measured against it.
    const QPointF centre = QRectF(panel.geometry()).center();
    s.flush();
    // Resizes already applied while showing are counted out of the later check.
    const int before = s.panels.resizesApplied();

    s.settings.setShowChanges(true);
    // Each answer appends a long phrase so the result needs more lines and the panel must grow.
    s.answerWith([](const QString& text) {
        return ScriptedAnswer{200, rewriteAnswer(text + u" and more words to fill another line"_s)};
    });
    s.dispatch.triggerCorrection(TriggerCorrectionContext{s.editorApp(), s.select(u"A text."_s)});
    // The two triggers and the reset happen with no flush between them, so their resize requests
    // pile up as one pending resize.
    s.viewModel.reset();
    s.dispatch.triggerCorrection(TriggerCorrectionContext{s.editorApp(), s.select(u"A longer text to show."_s)});
    EXPECT_TRUE(s.panels.hasPendingResize());
    s.flush();
    // Coalescing means the panel is resized once per flush, however many state changes came before
    // it.
    EXPECT_EQ(s.panels.resizesApplied() - before, 1); // three runs' worth of changes, one resize
    ASSERT_TRUE(s.settle([&] { return !s.viewModel.isProcessing(); }));
    s.flush();
    EXPECT_FALSE(s.panels.hasPendingResize());
    EXPECT_EQ(panel.height(), int(expectedPanelHeight(s)));
    // Growth is split evenly above and below, so the centre stays within half a pixel in both
    // axes.
    EXPECT_NEAR(QRectF(panel.geometry()).center().y(), centre.y(), 0.5);
    EXPECT_NEAR(QRectF(panel.geometry()).center().x(), centre.x(), 0.5);
}

TEST(CorrectionPanel, ComesBackWhereTheUserLeftIt)
{
    PanelScene s;
    CorrectionPanel& panel = *s.panels.panel();
    DefaultsStore& defaults = s.desktop.platform().defaults;
    EXPECT_FALSE(panel.isVisible());
    // The panel is prepared for the screens once at setup, even though it is not yet visible.
    ASSERT_EQ(s.desktop.screens().preparedWindows().size(), 1u);
    EXPECT_EQ(s.desktop.screens().preparedWindows().front(), &panel);

    // Never dragged: centred on the primary screen's available area, nothing saved.
    s.panels.show(false);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(s.desktop.activateSelfCount(), 0);
    // With no saved centre, the panel centres on the primary screen's available area and the app
    // is not activated.
    EXPECT_EQ(QRectF(panel.geometry()).center(), QRectF(sim::SimScreens::defaultAvailableGeometry).center());
    s.flush();
    EXPECT_EQ(CorrectionPanelPlacement::savedCenter(defaults), std::nullopt);

    // A drag by the background saves the centre once, when it ends; moves of our own do not.
    const int writes = s.desktop.defaultsWrites();
    // A press at (5, 5) lands on the panel's background, which starts a drag the manager watches.
    QTest::mousePress(&panel, Qt::LeftButton, {}, QPoint(5, 5));
    panel.move(250, 150);
    s.flush();
    panel.move(300, 200);
    s.flush();
    // Moves during the drag are not saved; the save waits for the drag to end.
    EXPECT_EQ(s.desktop.defaultsWrites(), writes); // nothing written while it moves
    QTest::mouseRelease(&panel, Qt::LeftButton, {}, QPoint(5, 5));
    // After the release the manager waits the settle delay before treating the drag as finished
    // and saving.
    s.desktop.clock().advanceBy(PanelManager::dragSettleDelay);
    const QPointF dragged = QRectF(panel.geometry()).center();
    EXPECT_EQ(CorrectionPanelPlacement::savedCenter(defaults), dragged);
    // Two writes, one for each coordinate, and no more for the moves made during the drag.
    EXPECT_EQ(s.desktop.defaultsWrites() - writes, 2); // the two coordinates, once
    // Growing for a result moves the panel by the app's own doing, which must leave the saved
    // centre alone.
    ASSERT_TRUE(s.correct(u"Grow a little."_s));
    s.flush();
    EXPECT_EQ(CorrectionPanelPlacement::savedCenter(defaults), dragged);

    // A new manager (a restart) puts a panel there again.
    s.panels.orderOut();
    EXPECT_FALSE(panel.isVisible());
    // A fresh manager on the same platform and settings reads the saved centre back, standing in
    // for a restart.
    PanelManager again(s.desktop.platform(), s.settings);
    again.setup(s.viewModel);
    again.show(false);
    EXPECT_NEAR(QRectF(again.panel()->geometry()).center().x(), dragged.x(), 0.5);

    // Near the edge of a second screen: clamped into it; that screen gone: the primary's area.
    s.desktop.screens().addScreen(u"right"_s, QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 984));
    // (3190, 1000) lies on the right screen but too near its corner for the panel; clamping puts
    // the right edge at 3200 and the bottom at the available area's 984.
    CorrectionPanelPlacement::saveCenter(defaults, QPointF(3190, 1000));
    again.show(false);
    // QRect's right() and bottom() are inclusive, hence the + 1 to get the edge coordinate.
    EXPECT_EQ(again.panel()->geometry().right() + 1, 3200);
    EXPECT_EQ(again.panel()->geometry().bottom() + 1, 984);
    s.desktop.screens().removeScreen(u"right"_s);
    // The saved point now lies on no screen, so the panel is clamped into the primary's available
    // area, whose right and bottom edges are 1920 and 1080.
    again.show(false);
    EXPECT_EQ(again.panel()->geometry().right() + 1, 1920);
    EXPECT_EQ(again.panel()->geometry().bottom() + 1, 1080);
}

// Never dragged, the panel comes centred on the monitor the user works on, where the desktop tells it;
// a position the user left on a monitor now gone lands there too.
TEST(CorrectionPanel, ComesOnTheScreenTheUserWorksOn)
{
    PanelScene s;
    CorrectionPanel& panel = *s.panels.panel();
    const QRect right(1920, 0, 1280, 1024);
    const QRect rightAvailable(1920, 0, 1280, 984);
    s.desktop.screens().addScreen(u"right"_s, right, rightAvailable);
    // The point where the user works lies on the right screen, so an undragged panel centres on
    // that screen's available area.
    s.desktop.screens().mainPoint = QPoint(2400, 300);
    s.panels.show(false);
    EXPECT_EQ(QRectF(panel.geometry()).center(), QRectF(rightAvailable).center());

    // The user moved to the primary monitor: the next panel follows.
    s.desktop.screens().mainPoint = QPoint(100, 100);
    s.panels.show(false);
    EXPECT_EQ(QRectF(panel.geometry()).center(), QRectF(sim::SimScreens::defaultAvailableGeometry).center());

    s.desktop.screens().mainPoint = QPoint(2400, 300);
    // A saved centre at x 5000 lies on no screen; the screen holding the work point is used and
    // the panel is clamped to its right edge at 3200.
    CorrectionPanelPlacement::saveCenter(s.desktop.platform().defaults, QPointF(5000, 300));
    s.panels.show(false);
    EXPECT_TRUE(rightAvailable.contains(panel.geometry())) << "a saved centre on no monitor lands where the user works";
    EXPECT_EQ(panel.geometry().right() + 1, 3200);
}

TEST(CorrectionPanel, ADragEndsWhenTheWindowRestsWithTheButtonUpAndLaterMovesAreNotTheUsers)
{
    PanelScene s;
    CorrectionPanel& panel = *s.panels.panel();
    DefaultsStore& defaults = s.desktop.platform().defaults;
    s.panels.show(false);
    s.flush();
    const int writes = s.desktop.defaultsWrites();

    // The window manager carries the window and keeps the release to itself.
    s.desktop.screens().buttonHeld = true;
    QTest::mousePress(&panel, Qt::LeftButton, {}, QPoint(5, 5));
    // Each move is flushed and followed by 100 ms, the way a carried window moves in steps.
    for (int x : {200, 260, 320}) {
        panel.move(x, 200);
        s.flush();
        s.desktop.clock().advanceBy(100ms);
    }
    // Two seconds held still with the button down still counts as the drag, so nothing is saved.
    s.desktop.clock().advanceBy(2s); // held still, not let go: still the drag
    EXPECT_EQ(s.desktop.defaultsWrites(), writes);
    s.desktop.screens().buttonHeld = false;
    // Once the button is up the settle delay ends the drag and the resting centre is saved, two
    // writes as before.
    s.desktop.clock().advanceBy(PanelManager::dragSettleDelay);
    const QPointF dropped = QRectF(panel.geometry()).center();
    EXPECT_EQ(CorrectionPanelPlacement::savedCenter(defaults), dropped);
    EXPECT_EQ(s.desktop.defaultsWrites() - writes, 2);

    // Later the window manager moves it (a workspace or screen change): not where the user put it.
    panel.move(700, 500);
    // A move with no press before it is not the user's: even after two seconds neither the saved
    // centre nor the write count changes.
    s.flush();
    s.desktop.clock().advanceBy(2s);
    EXPECT_EQ(CorrectionPanelPlacement::savedCenter(defaults), dropped);
    EXPECT_EQ(s.desktop.defaultsWrites() - writes, 2);
}

TEST(CorrectionPanel, GrowingNearAnEdgeKeepsThePanelOnItsScreen)
{
    PanelScene s;
    CorrectionPanel& panel = *s.panels.panel();
    DefaultsStore& defaults = s.desktop.platform().defaults;
    s.settings.setShowChanges(true);
    // Long enough to wrap in either pane of the comparison, so the panel grows by well over 100.
    const QString longText = u"Ths is a tset of a text long enough to fill more than one line in either pane, "
                             "and a few words more to be sure."_s;
    // Answers with a proofread text and word annotations between the two, so the comparison has
    // highlights to show.
    s.answerWith([](const QString& text) {
        return ScriptedAnswer{200, rewriteAnswer(proofread(text), wordAnnotations(text, proofread(text)))};
    });
    s.desktop.screens().addScreen(u"right"_s, QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 984));
    struct Case {
        const char* name;
        QPointF leftAt;  // where the user left it: near the bottom edge
        QRect available; // of the screen that holds it
    };
    // Each centre is near the bottom of its screen's available area, where growing straight about
    // the centre would cross the edge.
    const Case cases[] = {
        {"primary", QPointF(1700, 1040), sim::SimScreens::defaultAvailableGeometry},
        {"second screen", QPointF(3100, 950), QRect(1920, 0, 1280, 984)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.empty();
        s.flush();
        // The centre is saved before showing, so the manager places the panel from it and clamps
        // it on show.
        CorrectionPanelPlacement::saveCenter(defaults, c.leftAt);
        s.panels.show(false);
        ASSERT_TRUE(c.available.contains(panel.geometry()));
        const int small = panel.height();
        ASSERT_TRUE(s.correct(longText));
        s.flush();
        EXPECT_GT(panel.height(), small + 100); // grown for the comparison
        // After growing, the whole panel must still be inside the same screen's available area.
        EXPECT_TRUE(c.available.contains(panel.geometry())) << "panel at " << panel.geometry().x() << ","
                                                            << panel.geometry().y() << " height " << panel.height();
    }
}

TEST(CorrectionPanel, OutsideTextIsShownAsPlainText)
{
    // Text that would render as markup if a label took it as rich text.
    const QString markup = test::outsideMarkup;
    PanelScene s;
    CorrectionView& view = *s.panels.view();
    // A program whose name is that markup, so capture errors that name it carry it too.
    const ProcessId odd = s.desktop.addApplication({markup, u"org.example.Odd"_s});
    struct Case {
        const char* name;
        std::function<void()> bringAbout;
    };
    // The selection case last: its request is answered only when the scene ends.
    const Case cases[] = {
        {"a server's message",
         [&] {
             // A JSON error body whose message is the markup.
             const QJsonObject body{{"error", markup}};
             s.failWith(500, QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString());
         }},
        {"a proxy's error page", [&] { s.failWith(502, "<html><body>" + markup.toStdString() + "</body></html>"); }},
        {"a program's name",
         [&] {
             // The odd program is in front and no selection is captured, so the panel has that
             // program to report.
             s.desktop.bringToFront(odd);
             s.dispatch.triggerCorrection(
                 TriggerCorrectionContext{s.desktop.platform().workspace.runningApplication(odd), std::nullopt});
         }},
        {"the selection while waiting", [&] { s.waiting(u"slow "_s + markup); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.bringAbout();
        s.flush();
        // Each case must put the markup on screen in at least one label and in none as rendered
        // markup.
        const test::LabelsShowing shown = test::labelsShowing(view, markup);
        EXPECT_GE(shown.count, 1);
        EXPECT_EQ(shown.asMarkup, 0);
    }
}

// The shortcut's registration as the settings window's recorder sees it.
class FixedHotkey final : public CaptureHotkeyRecorder {
public:
    // Reports whatever set last stored, starting from the default combination.
    std::optional<KeyCombination> combination() const override { return current; }
    ShortcutRegistration registration() const override { return state; }
    // Recording ignores the combination given and returns the current registration, so only set
    // changes what the view sees.
    ShortcutRegistration record(const std::optional<KeyCombination>&) override { return state; }
    // Emits changed after updating both, which the view follows at once: the test reads the hint
    // right after each set with no flush.
    void set(std::optional<KeyCombination> c, ShortcutRegistration r)
    {
        current = c;
        state = r;
        emit changed();
    }
    std::optional<KeyCombination> current = CaptureHotkey::defaultCombination;
    ShortcutRegistration state = ShortcutRegistration::registered;
};

TEST(CorrectionPanel, TheHintShowsTheShortcutThatWorks)
{
    FixedHotkey hotkey;
    // The scene is given this recorder, so the view's hint follows it instead of the stored
    // shortcut.
    PanelScene s(1, &hotkey);
    CorrectionView& view = *s.panels.view();
    const QStringList defaultCaps{u"Ctrl"_s, u"Alt"_s, u"Shift"_s, u"G"_s};
    s.empty();
    s.flush();
    EXPECT_EQ(view.hintLine(), u"Select text and press"_s);
    EXPECT_EQ(view.keycaps(), defaultCaps);
    // A taken shortcut keeps its keycaps and changes only the hint's words.
    hotkey.set(CaptureHotkey::defaultCombination, ShortcutRegistration::taken);
    EXPECT_EQ(view.hintLine(), u"Another program has taken this shortcut:"_s);
    EXPECT_EQ(view.keycaps(), defaultCaps);
    // No combination: no keycaps and a hint pointing to Settings.
    hotkey.set(std::nullopt, ShortcutRegistration::registered);
    EXPECT_EQ(view.hintLine(), u"No shortcut is set. Choose one in Settings."_s);
    EXPECT_EQ(view.keycaps(), QStringList());
    // The command modifier appears as Ctrl in the keycaps.
    hotkey.set(KeyCombination{0x28, CarbonModifier::command}, ShortcutRegistration::registered);
    EXPECT_EQ(view.keycaps(), (QStringList{u"Ctrl"_s, u"K"_s}));

    // Without the shortcut's owner the stored shortcut counts; a cleared one shows no caps either.
    PanelScene plain;
    // With no recorder the view reads the shortcut from defaults; storing none clears it, and
    // refresh makes the view read it again.
    CaptureHotkey::store(plain.desktop.platform().defaults, std::nullopt);
    plain.panels.view()->refresh();
    EXPECT_EQ(plain.panels.view()->hintLine(), u"No shortcut is set. Choose one in Settings."_s);
    EXPECT_EQ(plain.panels.view()->keycaps(), QStringList());
}

TEST(CorrectionPanel, CloseAndQuillitFromTheButtons)
{
    PanelScene s;
    CorrectionView& view = *s.panels.view();
    s.panels.show(false);
    ASSERT_TRUE(s.correct(u"wrold"_s));
    s.flush();
    // Another program in front: the Apply waits for the editor to come back, and meanwhile the
    // button is off and a second press does nothing.
    s.desktop.bringToFront(s.desktop.addApplication({u"Elsewhere"_s, std::nullopt}));
    // With another program in front, Apply starts applying but has to wait for the editor to come
    // back.
    view.applyButton().click();
    ASSERT_TRUE(s.viewModel.isApplying());
    // While applying the button is disabled, so the second click below starts nothing.
    EXPECT_FALSE(view.applyButton().isEnabled());
    view.applyButton().click();
    // Once applying ends the field holds the correction, the panel is hidden and the app hid
    // itself once.
    ASSERT_TRUE(s.settle([&] { return !s.viewModel.isApplying(); }));
    EXPECT_EQ(s.desktop.node(s.field).value, u"world"_s);
    EXPECT_FALSE(s.panels.panel()->isVisible());
    EXPECT_EQ(s.desktop.hideSelfCount(), 1);

    s.panels.show(false);
    ASSERT_TRUE(s.correct(u"again"_s));
    // Close hides the panel, clears the original text and hides the app a second time.
    view.closeButton().click();
    EXPECT_FALSE(s.panels.panel()->isVisible());
    EXPECT_EQ(s.viewModel.originalText(), QString());
    EXPECT_EQ(s.desktop.hideSelfCount(), 2);
}

} // namespace
} // namespace qm
