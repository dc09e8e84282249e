// The shell on the simulated desktop: launch order, the shortcut's trigger, focus tracking, the
// shortcut's recording, the tray popup's rows and the permission re-checks.
#include "app/AppDelegate.h"
#include "settings/Settings.h"
#include "app/MenuBarActionPolicy.h"
#include "settings/AccessibilityAccess.h"
#include "settings/CaptureHotkey.h"
#include "sim/SimDesktop.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace qm {
namespace {

using sim::SimDesktop;

// Records the panel's steps in the diagnostics' own sequence, with what the view model held then.
class RecordingPanel final : public PanelPresenter {
public:
    // The panel holds a reference to the desktop, so the desktop must outlive it; the fixture
    // declares the desktop first.
    explicit RecordingPanel(SimDesktop& desktop) : m_desktop(desktop) {}
    // Keeps the view model so that showWithoutActivating can read its error at the moment of
    // showing, and logs into the shell's own diagnostics so that tests can check the order of
    // panel steps against shell lines.
    void setUp(CorrectionViewModel& viewModel, const CaptureHotkeyRecorder&) override
    {
        m_viewModel = &viewModel;
        log(QStringLiteral("[panel set up]"));
    }
    // Each show appends one entry to both vectors, so their size counts the shows; the
    // self-activation count taken at that moment shows whether the program brought itself forward
    // to show the panel.
    void showWithoutActivating() override
    {
        log(QStringLiteral("[panel shown]"));
        activationsWhenShown.push_back(m_desktop.activateSelfCount());
        // Records nullopt if setUp never ran.
        errorsWhenShown.push_back(m_viewModel ? m_viewModel->errorMessage() : std::nullopt);
    }
    void log(const QString& line) { m_desktop.platform().diagnostics.line(line); }

    std::vector<int> activationsWhenShown;
    std::vector<std::optional<QString>> errorsWhenShown;

private:
    SimDesktop& m_desktop;
    CorrectionViewModel* m_viewModel = nullptr;
};

// Members are built in declaration order, and each one takes references to earlier ones: settings
// uses the desktop's defaults and secrets, the panel uses the desktop, and the delegate uses all
// of them. Moving a member above something it uses would hand it an object that is not yet
// constructed.
class AppShellTest : public ::testing::Test {
protected:
    ProcessId addEditor(const QString& text, TextRange selection)
    {
        // Every call adds a new program, so two editors in one test are two separate processes.
        const ProcessId pid = desktop.addApplication({QStringLiteral("Mousepad"), QStringLiteral("org.xfce.mousepad")});
        desktop.addTextField(pid, text, selection);
        return pid;
    }
    void press()
    {
        // Fails the test when the desktop reports that the press was not delivered; runUntilIdle
        // then runs everything the press scheduled on the simulated clock before any check.
        ASSERT_TRUE(desktop.pressShortcut());
        desktop.clock().runUntilIdle();
    }

    SimDesktop desktop;
    QNetworkAccessManager network;
    Settings settings{desktop.platform().defaults, desktop.platform().secrets, QJsonObject{}};
    RecordingPanel panel{desktop};
    AppDelegate delegate{desktop.platform(), settings, network, panel};
};

TEST_F(AppShellTest, LaunchesInOrderAndRegistersTheDefaultShortcut)
{
    EXPECT_FALSE(desktop.registeredShortcut());
    delegate.applicationDidFinishLaunching();
    EXPECT_TRUE(delegate.focusTracker().isStarted());
    const std::vector<QString> expected{QStringLiteral("[panel set up]"),
                                        QStringLiteral("Quillmate: App fully launched and monitoring.")};
    EXPECT_EQ(desktop.diagnostics(), expected);
    // Launching registers the default combination because no shortcut was stored yet.
    EXPECT_EQ(desktop.registeredShortcut(), CaptureHotkey::defaultCombination);
    // First use stores the default, in the stored form.
    EXPECT_EQ(desktop.defaults().value(CaptureHotkey::defaultsKey()).toString(),
              QStringLiteral(R"({"carbonKeyCode":5,"carbonModifiers":2816})"));
    // Launching never brings the program itself to the front.
    EXPECT_EQ(desktop.activateSelfCount(), 0);
}

TEST_F(AppShellTest, ShortcutCapturesThenHandsOverThenShowsThePanelWithoutActivating)
{
    delegate.applicationDidFinishLaunching();
    const ProcessId editor = addEditor(QStringLiteral("Their is a mistake."), TextRange{0, 19});
    desktop.bringToFront(editor);
    press();

    const std::vector<QString>& log = desktop.diagnostics();
    // at returns the index of the first matching line, or the log's size when the line is absent;
    // the ASSERT_LT below turns a missing trigger line into a failure instead of a comparison that
    // passes by accident.
    const auto at = [&](const QString& line) { return std::find(log.begin(), log.end(), line) - log.begin(); };
    const auto triggered = at(QStringLiteral("Quillmate: Hotkey triggered!"));
    ASSERT_LT(triggered, std::ssize(log));
    EXPECT_LT(triggered, at(QStringLiteral("[panel shown]")));

    // The capture reached the view model before the panel was shown (no account yet: it asks to sign in).
    EXPECT_EQ(panel.errorsWhenShown, std::vector<std::optional<QString>>{CorrectionViewModel::signInMessage});
    // The panel was shown once, at a point where the program had activated itself zero times, and
    // the editor stays frontmost.
    EXPECT_EQ(panel.activationsWhenShown, std::vector<int>{0});
    EXPECT_EQ(desktop.frontmost(), editor);
}

TEST_F(AppShellTest, TriggerWithNothingSelectedHandsOverNoTargetAndStillShowsThePanel)
{
    delegate.applicationDidFinishLaunching();
    // A selection of length 0 at offset 3, together with a copy that never lands, captures no
    // text; the panel still shows, with the capture-failure message naming the program.
    const ProcessId editor = addEditor(QStringLiteral("No selection here."), TextRange{3, 0});
    desktop.app(editor).copy.never = true;
    desktop.bringToFront(editor);
    press();
    EXPECT_EQ(panel.errorsWhenShown,
              std::vector<std::optional<QString>>{CorrectionViewModel::captureFailureMessage(QStringLiteral("Mousepad"))});
}

TEST_F(AppShellTest, TriggerAsShortcutRunsTheSameSequence)
{
    delegate.applicationDidFinishLaunching();
    const ProcessId editor = addEditor(QStringLiteral("Select me"), TextRange{0, 6});
    desktop.bringToFront(editor);
    // Calling triggerAsShortcut directly, with no key press, must produce the same trigger line
    // and the same panel.
    delegate.triggerAsShortcut();
    desktop.clock().runUntilIdle();
    EXPECT_NE(std::find(desktop.diagnostics().begin(), desktop.diagnostics().end(),
                        QStringLiteral("Quillmate: Hotkey triggered!")),
              desktop.diagnostics().end());
    EXPECT_EQ(panel.errorsWhenShown, std::vector<std::optional<QString>>{CorrectionViewModel::signInMessage});
}

TEST_F(AppShellTest, TriggerBeforeTheLaunchHasFinishedRunsRightAfterIt)
{
    const ProcessId editor = addEditor(QStringLiteral("Select me"), TextRange{0, 6});
    desktop.bringToFront(editor);
    // Two triggers before launch show nothing yet; after launch the panel is shown exactly once,
    // so the early triggers are held and run as a single sequence.
    delegate.triggerAsShortcut();
    delegate.triggerAsShortcut();
    desktop.clock().runUntilIdle();
    EXPECT_TRUE(panel.errorsWhenShown.empty());
    delegate.applicationDidFinishLaunching();
    desktop.clock().runUntilIdle();
    EXPECT_EQ(panel.errorsWhenShown, std::vector<std::optional<QString>>{CorrectionViewModel::signInMessage});
}

TEST_F(AppShellTest, WithoutThePermissionNoKeyIsSentAndThePanelAsksForIt)
{
    delegate.applicationDidFinishLaunching();
    const ProcessId editor = addEditor(QStringLiteral("Only a copy shows this."), TextRange{0, 4});
    // With the selection hidden from every accessibility query, only a copy could capture it; with
    // trust withdrawn as well, no key may be sent and no copy requested.
    desktop.node(*desktop.app(editor).focused).reportsSelectedText = false;
    desktop.node(*desktop.app(editor).focused).reportsStringForRange = false;
    desktop.node(*desktop.app(editor).focused).reportsValue = false;
    desktop.bringToFront(editor);
    desktop.accessibilityTrusted = false;
    press();
    EXPECT_TRUE(desktop.keyLog().empty());
    EXPECT_EQ(desktop.app(editor).copyRequests, 0);
    EXPECT_EQ(panel.errorsWhenShown, std::vector<std::optional<QString>>{CorrectionViewModel::accessibilityMessage});
}

TEST_F(AppShellTest, AnOlderPressWhoseCaptureEndsLaterNeverWins)
{
    delegate.applicationDidFinishLaunching();
    // The first press goes to a program whose copy never lands: its capture ends after 2.5 s.
    const ProcessId slow = desktop.addApplication({QStringLiteral("Slow"), QStringLiteral("org.example.Slow")});
    sim::SimNode& hidden = desktop.node(desktop.addTextField(slow, QStringLiteral("hidden"), TextRange{0, 6}));
    hidden.reportsSelectedText = hidden.reportsStringForRange = hidden.reportsValue = false;
    desktop.app(slow).copy.never = true;
    const ProcessId editor = addEditor(QStringLiteral("Select me"), TextRange{0, 6});
    desktop.userCopies(QStringLiteral("the user's clipboard"));

    desktop.bringToFront(slow);
    ASSERT_TRUE(desktop.pressShortcut());
    // The second press comes 300 ms into the first capture. Only one show happens, carrying the
    // second press's sign-in message rather than the first press's capture failure, and the user's
    // earlier clipboard is back at the end.
    desktop.clock().advanceBy(std::chrono::milliseconds(300));
    desktop.bringToFront(editor);
    ASSERT_TRUE(desktop.pressShortcut());
    desktop.clock().runUntilIdle();

    EXPECT_EQ(panel.errorsWhenShown, std::vector<std::optional<QString>>{CorrectionViewModel::signInMessage});
    EXPECT_EQ(desktop.platform().clipboard.string(), QStringLiteral("the user's clipboard"));
}

TEST_F(AppShellTest, FocusTrackerIgnoresOurselvesAndCountsProgramsWithoutIdentifier)
{
    const ProcessId self = desktop.addApplication({QStringLiteral("Quillmate"), desktop.ownBundleIdentifier});
    const ProcessId editor = desktop.addApplication({QStringLiteral("Editor"), QStringLiteral("org.example.Editor")});
    const ProcessId anonymous = desktop.addApplication({QStringLiteral("xterm"), std::nullopt});
    AppFocusTracker& tracker = delegate.focusTracker();
    tracker.start();
    // Nothing has come to the front since start, so no program is recorded yet.
    tracker.start(); // one observer only

    EXPECT_FALSE(tracker.lastNonQuillmatePID());
    desktop.bringToFront(self);
    // The program's own identifier is skipped, and bringing it forward later keeps the last other
    // program recorded.
    EXPECT_FALSE(tracker.lastNonQuillmatePID());
    desktop.bringToFront(editor);
    EXPECT_EQ(tracker.lastNonQuillmatePID(), editor);
    desktop.bringToFront(self);
    EXPECT_EQ(tracker.lastNonQuillmatePID(), editor);
    desktop.bringToFront(anonymous);
    // A program with no identifier still counts as another program.
    EXPECT_EQ(tracker.lastNonQuillmatePID(), anonymous);
}

TEST_F(AppShellTest, RecordedShortcutReplacesTheOldAtOnceAndSurvivesARestart)
{
    delegate.applicationDidFinishLaunching();
    const KeyCombination ctrlShiftK{0x28, CarbonModifier::command | CarbonModifier::shift};
    // record answers registered, and the desktop holds the new combination at once, without
    // waiting for a restart.
    EXPECT_EQ(delegate.hotkeys().record(ctrlShiftK), ShortcutRegistration::registered);
    EXPECT_EQ(desktop.registeredShortcut(), ctrlShiftK);

    // A restart: a new shell over the same defaults registers the recorded combination.
    RecordingPanel panel2{desktop};
    // panel2 is declared before restarted, so restarted is destroyed first and never outlives the
    // panel it refers to; both shells share settings, so the second reads the combination the
    // first recorded.
    AppDelegate restarted{desktop.platform(), settings, network, panel2};
    restarted.applicationDidFinishLaunching();
    EXPECT_EQ(desktop.registeredShortcut(), ctrlShiftK);
    EXPECT_EQ(restarted.hotkeys().combination(), ctrlShiftK);
}

TEST_F(AppShellTest, ShortcutTakenByAnotherProgramIsReportedAndTheOldOneStays)
{
    delegate.applicationDidFinishLaunching();
    const KeyCombination taken{0x0E, CarbonModifier::command | CarbonModifier::option};
    // The desktop now treats this combination as held by another program.
    desktop.takenShortcuts.insert({taken.carbonKeyCode, taken.carbonModifiers});
    // record reports taken and leaves both the desktop's registration and the recorder's
    // combination at the default.
    EXPECT_EQ(delegate.hotkeys().record(taken), ShortcutRegistration::taken);
    EXPECT_EQ(desktop.registeredShortcut(), CaptureHotkey::defaultCombination);
    EXPECT_EQ(delegate.hotkeys().combination(), CaptureHotkey::defaultCombination);
    // The old one still triggers.
    EXPECT_TRUE(desktop.pressShortcut());
}

TEST_F(AppShellTest, ClearedShortcutStaysClearedAndTriggersNothing)
{
    delegate.applicationDidFinishLaunching();
    // Clearing stores false under the key rather than removing it; an absent key gets the default
    // at first launch, as the launch test shows, so false is what stops a restart from registering
    // the default again.
    delegate.hotkeys().record(std::nullopt);
    EXPECT_FALSE(desktop.registeredShortcut());
    EXPECT_EQ(desktop.defaults().value(CaptureHotkey::defaultsKey()), QJsonValue(false));
    RecordingPanel panel2{desktop};
    AppDelegate restarted{desktop.platform(), settings, network, panel2};
    restarted.applicationDidFinishLaunching();
    EXPECT_FALSE(desktop.registeredShortcut());
}

TEST_F(AppShellTest, QuitWaitsForTheSessionWriteStillUnderWay)
{
    delegate.applicationDidFinishLaunching();
    // Every keyring write now answers only after 1 s of simulated time.
    desktop.secretStoreLatency = std::chrono::seconds(1);
    // Linked a moment ago: the keyring has not answered yet when the user quits.
    settings.setAccountSession(AccountSession{QStringLiteral("a@b.c"), QStringLiteral("token"), QStringLiteral("d")});
    const auto stored = [&] { return desktop.secrets().size() == 1; };
    int quits = 0;
    bool storedAtQuit = false;
    const auto quit = [&] {
        ++quits;
        storedAtQuit = stored();
    };
    auto first = delegate.terminate(quit);
    auto second = delegate.terminate(quit); // pressed again while waiting
    // At 500 ms the keyring has not answered, so neither terminate has quit; after idle, quit runs
    // exactly once despite two requests, and storedAtQuit confirms the session reached the keyring
    // first.
    desktop.clock().advanceBy(std::chrono::milliseconds(500));
    EXPECT_EQ(quits, 0);
    desktop.clock().runUntilIdle();
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(storedAtQuit) << "quit before the session reached the keyring";
}

TEST_F(AppShellTest, QuitWaitsForTheCaptureUnderWayToGiveTheClipboardBack)
{
    delegate.applicationDidFinishLaunching();
    const ProcessId editor = addEditor(QStringLiteral("Only a copy shows this."), TextRange{0, 4});
    sim::SimNode& field = desktop.node(*desktop.app(editor).focused);
    field.reportsSelectedText = field.reportsStringForRange = field.reportsValue = false;
    desktop.app(editor).copy.never = true; // the capture polls for 2.5 s
    desktop.userCopies(QStringLiteral("the user's clipboard"));
    desktop.bringToFront(editor);
    ASSERT_TRUE(desktop.pressShortcut());
    // Quit is asked 400 ms into the capture and is still waiting 500 ms later; it runs only once
    // the capture has ended, and by then the user's clipboard has been given back.
    desktop.clock().advanceBy(std::chrono::milliseconds(400));

    std::optional<QString> clipboardAtQuit;
    auto quitting = delegate.terminate([&] { clipboardAtQuit = desktop.platform().clipboard.string(); });
    desktop.clock().advanceBy(std::chrono::milliseconds(500));
    EXPECT_FALSE(clipboardAtQuit.has_value());
    desktop.clock().runUntilIdle();
    EXPECT_EQ(clipboardAtQuit, QStringLiteral("the user's clipboard"));
}

TEST_F(AppShellTest, TakenAtLaunchIsSaidOnce)
{
    // The default combination is taken before launch, so the very first registration fails.
    desktop.takenShortcuts.insert({CaptureHotkey::defaultCombination.carbonKeyCode,
                                   CaptureHotkey::defaultCombination.carbonModifiers});
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(delegate.hotkeys().registration(), ShortcutRegistration::taken);
    // The taken line appears exactly once after launch.
    EXPECT_EQ(std::count(desktop.diagnostics().begin(), desktop.diagnostics().end(),
                         QStringLiteral("Quillmate: Shortcut Ctrl+Alt+Shift+G is taken by another program.")),
              1);
}

TEST_F(AppShellTest, KeysTheDesktopGaveToAnotherOfItsShortcutsAreToldUntilAnotherCombinationWorks)
{
    delegate.applicationDidFinishLaunching();
    int changes = 0;
    // Counts each changed signal so the test can tell a new state from a repeated one.
    QObject::connect(&delegate.hotkeys(), &CaptureHotkeyRecorder::changed, [&] { ++changes; });
    // settleShortcut delivers the desktop's later answer about the registered combination;
    // heldByDesktop changes the registration state and emits changed once.
    ASSERT_TRUE(desktop.settleShortcut(ShortcutRegistration::heldByDesktop));
    EXPECT_EQ(delegate.hotkeys().registration(), ShortcutRegistration::heldByDesktop);
    EXPECT_EQ(changes, 1);
    const QString said = QStringLiteral(
        "Quillmate: Shortcut Ctrl+Alt+Shift+G is used by another shortcut of the desktop, which gave it no keys.");
    ASSERT_TRUE(desktop.settleShortcut(ShortcutRegistration::heldByDesktop)); // the same word again: said once
    EXPECT_EQ(std::count(desktop.diagnostics().begin(), desktop.diagnostics().end(), said), 1);
    EXPECT_EQ(changes, 1);

    const KeyCombination ctrlShiftK{0x28, CarbonModifier::command | CarbonModifier::shift};
    // Recording another combination that registers ends the heldByDesktop state at once, and a
    // later registered answer leaves it that way.
    EXPECT_EQ(delegate.hotkeys().record(ctrlShiftK), ShortcutRegistration::registered);
    EXPECT_EQ(delegate.hotkeys().registration(), ShortcutRegistration::registered);
    ASSERT_TRUE(desktop.settleShortcut(ShortcutRegistration::registered));
    EXPECT_EQ(delegate.hotkeys().registration(), ShortcutRegistration::registered);

    // Cleared: a late word about the old combination changes nothing.
    EXPECT_EQ(delegate.hotkeys().record(std::nullopt), ShortcutRegistration::registered);
    // After the clear, the test expects settleShortcut to return false and the registration state
    // to stay unchanged.
    EXPECT_FALSE(desktop.settleShortcut(ShortcutRegistration::heldByDesktop));
    EXPECT_EQ(delegate.hotkeys().registration(), ShortcutRegistration::registered);
}

TEST(MenuBarActionPolicyTest, RowsFollowTheGrant)
{
    using A = MenuBarAction;
    // Without the grant, the request row comes first; with the grant, that row is dropped and the
    // other three keep their order.
    EXPECT_EQ(MenuBarActionPolicy::actions(false),
              (std::vector<A>{A::requestAccessibilityAccess, A::settings, A::checkForUpdates, A::quit}));
    EXPECT_EQ(MenuBarActionPolicy::actions(true), (std::vector<A>{A::settings, A::checkForUpdates, A::quit}));
    const std::vector<std::pair<A, const char*>> titles{{A::requestAccessibilityAccess, "Request Accessibility Access"},
                                                        {A::settings, "Settings..."},
                                                        {A::checkForUpdates, "Check for Updates..."},
                                                        {A::quit, "Quit"}};
    // Each action has a fixed title.
    for (const auto& [action, title] : titles) EXPECT_EQ(MenuBarActionPolicy::title(action), QString::fromLatin1(title));
}

TEST(AccessibilityAccessTest, RequestOpensSettingsAndRechecksAtFixedMomentsFromTheRequest)
{
    SimDesktop desktop;
    desktop.accessibilityTrusted = true;
    AccessibilityAccess access(desktop.platform().permission, desktop.clock());
    EXPECT_TRUE(access.hasAccess());
    // Asked while already granted: the settings open all the same.
    access.request(true);
    // Exactly one permission request and one opening of the settings.
    EXPECT_EQ(desktop.permissionRequests, 1);
    EXPECT_EQ(desktop.settingsOpened, 1);
    desktop.clock().runUntilIdle();

    desktop.accessibilityTrusted = false;
    // recheck reads the permission again immediately, without making a request.
    access.recheck();
    EXPECT_FALSE(access.hasAccess());
    // start is taken before the request, so seenAt measures time from the request.
    const auto start = desktop.clock().now();
    access.request(false);
    // Granted one second later: seen at the 1.5 s re-check, not before.
    desktop.clock().schedule(std::chrono::milliseconds(1000), [&] { desktop.accessibilityTrusted = true; });
    std::vector<Milliseconds> seenAt;
    // Only grants are recorded, so a change to false adds no entry.
    QObject::connect(&access, &AccessibilityAccess::changed, [&](bool granted) {
        if (granted) seenAt.push_back(desktop.clock().now() - start);
    });
    desktop.clock().runUntilIdle();
    // The rechecks fall at 300, 1500 and 3000 ms from the request; the grant at 1000 ms comes
    // after the first, so it is first seen at 1500 ms. The last three scheduled delays are exactly
    // those three moments.
    EXPECT_EQ(seenAt, std::vector<Milliseconds>{Milliseconds{1500}});
    EXPECT_EQ((std::vector<Milliseconds>(desktop.clock().delays().end() - 3, desktop.clock().delays().end())),
              (std::vector<Milliseconds>{Milliseconds{300}, Milliseconds{1500}, Milliseconds{3000}}));
}

TEST(AccessibilityAccessTest, RecheckAfterTheObserverIsGoneDoesNothing)
{
    SimDesktop desktop;
    desktop.accessibilityTrusted = false;
    {
        // access is destroyed at the closing brace while its rechecks are still scheduled on the
        // clock.
        AccessibilityAccess access(desktop.platform().permission, desktop.clock());
        access.request(false);
    }
    desktop.accessibilityTrusted = true;
    desktop.clock().runUntilIdle(); // must not touch the destroyed copy
    // The test passes by reaching this line without a crash once the leftover rechecks have fired.
    SUCCEED();
}

} // namespace
} // namespace qm
