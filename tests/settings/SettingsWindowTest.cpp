// The settings window under the offscreen platform: sizes, the account card in each state, the
// bindings to the store and the language rules through the real controls.
#include "settings_window/SettingsWindow.h"

#include "../OutsideTextLabels.h"
#include "../backend/ScriptedServer.h"
#include "settings/CaptureHotkey.h"
#include "settings/SettingsKeys.h"
#include "sim/SimDesktop.h"
#include "sim/SimDesktopSetup.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextCursor>

#include <gtest/gtest.h>

namespace qm {
namespace {

using test::ReceivedRequest;
using test::ScriptedAnswer;
using test::ScriptedServer;

// In-memory recorder handed to the window. While taken is set, record refuses any non-empty
// combination; otherwise it stores the combination, marks it registered and emits changed so the
// window redraws. Tests edit switches or call settle to change what the window reads.
class FixedRecorder final : public CaptureHotkeyRecorder {
public:
    std::optional<KeyCombination> combination() const override { return current; }
    ShortcutRegistration registration() const override { return state; }
    // A nullopt combination is accepted even while taken is set, which is how tests clear the
    // shortcut. A refused combination leaves current and state untouched and emits nothing, so the
    // window keeps showing the old keys.
    ShortcutRegistration record(const std::optional<KeyCombination>& c) override
    {
        if (c && taken) return ShortcutRegistration::taken;
        current = c;
        state = ShortcutRegistration::registered;
        // Both fields are updated before the signal, so a slot that re-reads combination() and
        // registration() sees the new pair.
        emit changed();
        return ShortcutRegistration::registered;
    }
    std::vector<LayoutSwitch> layoutSwitches() const override { return switches; }
    // Starts at the default combination, which is why the shortcut button first reads
    // "Ctrl+Alt+Shift+G" in the tests below.
    std::optional<KeyCombination> current = CaptureHotkey::defaultCombination;
    bool taken = false;
    // Layout switches reported to the window. Changing this field emits nothing, so tests emit
    // changed themselves afterwards.
    std::vector<LayoutSwitch> switches;
    ShortcutRegistration state = ShortcutRegistration::registered;
    // The desktop's later word on the registration.
    void settle(ShortcutRegistration settled)
    {
        // Only the state moves and current stays, so the window reports the keys it already shows
        // as held.
        state = settled;
        emit changed();
    }
};

// The fixture builds Settings over the simulated desktop's defaults and secrets, and
// AccountActions over that store, the virtual clock and a real network manager. It then builds a
// shown SettingsWindow bound to both and to the recorder. Tests drive it only through visible
// controls and the store.
class SettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Written into the same defaults the Settings below is built over, before it exists, so
        // account requests go to the scripted server.
        desktop.defaults().insert(QStringLiteral("backend_base_url"), QString::fromStdString(server.origin()));
        // Untrusted at start, so the permission row with its Request Access button is present;
        // PermissionRowAndTheShortcutTakenByAnotherProgram flips this later.
        desktop.accessibilityTrusted = false;
        settings = std::make_unique<Settings>(desktop.platform().defaults, desktop.platform().secrets, QJsonObject{});
        actions = std::make_unique<AccountActions>(*settings, desktop.clock(), desktop.platform().workspace, network,
                                                   QStringLiteral("test-host"));
        // The version and Dev channel here are what the "Version 1.2.3 (Dev)" label check expects.
        window = std::make_unique<SettingsWindow>(*settings, *actions, desktop.platform().permission, desktop.clock(),
                                                  recorder, BuildIdentity{QStringLiteral("1.2.3"), BuildIdentity::Channel::dev});
        // Shown, so isVisibleTo reflects the real layout of the selected tab; find relies on that.
        window->show();
    }
    // Returns the first child of type W whose text matches exactly and that is visible relative to
    // the window. Widgets on another tab or hidden count as absent, so a null result doubles as a
    // hidden check.
    template <class W>
    W* find(const QString& text)
    {
        for (W* w : window->findChildren<W*>())
            if (w->text() == text && w->isVisibleTo(window.get())) return w;
        return nullptr;
    }
    // True when a visible button or a visible label carries exactly this text.
    bool shown(const QString& text) { return find<QPushButton>(text) || find<QLabel>(text); }
    // Waits (for real) until the condition holds; the poll waits of the link flow stay on virtual time.
    void until(const std::function<bool()>& condition)
    {
        QElapsedTimer t;
        t.start();
        while (!condition() && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_TRUE(condition());
    }
    // Link Account pressed; the backend answers the start, then "pending" to every poll.
    void startPendingLink()
    {
        // The start answer carries a 5 s poll interval, and every later request gets "pending".
        // The link therefore never completes, and the waiting box stays up for the test to
        // inspect.
        server.setScript([](const ReceivedRequest& r) {
            if (r.path == "/api/v1/device-sessions/start")
                return ScriptedAnswer{200, R"({"deviceSessionId":"s","userCode":"C","verificationUrl":"https://x.example/v","pollToken":"p","pollIntervalSeconds":5})"};
            return ScriptedAnswer{200, R"({"status":"pending"})"};
        });
        find<QPushButton>(QStringLiteral("Link Account"))->click();
        // The box appears only once the start reply has come back over the network, so this waits
        // in real time rather than advancing the clock.
        until([&] { return shown(QStringLiteral("Finish signing in")); });
    }
    // Stores a session with a non-blank token and the raw status string. Callers check the card
    // right after this, so the window reacts to these store writes without an event loop turn.
    void link(const char* status)
    {
        settings->setAccountSession(AccountSession{QStringLiteral("ada@example.com"), QStringLiteral("tok"), QStringLiteral("d1")});
        settings->setSubscriptionStatusRaw(QString::fromLatin1(status));
    }

    // Members are destroyed in reverse order, so the window goes first, then actions and settings,
    // and only then the recorder, desktop and server they refer to.
    ScriptedServer server;
    sim::SimDesktop desktop;
    QNetworkAccessManager network;
    FixedRecorder recorder;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<AccountActions> actions;
    std::unique_ptr<SettingsWindow> window;
};

TEST_F(SettingsWindowTest, OpensOnWritingAndTheTabAreaFollowsTheTab)
{
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quillmate Settings"));
    EXPECT_EQ(window->selectedTab(), SettingsTabID::writing);
    auto* tabs = window->findChild<QTabWidget*>();
    // With the writing tab selected, the tab area has a fixed 460 by 575 size.
    EXPECT_EQ(tabs->height(), 575);
    EXPECT_EQ(tabs->width(), 460);
    window->selectTab(SettingsTabID::account);
    // The account tab gives the tab area a different fixed height, 455.
    EXPECT_EQ(tabs->height(), 455);
    // Lets the layout take in the new tab height before the size hint is read.
    QApplication::processEvents();
    // The window's hint must stay within 200 of the writing tab's 575, so switching tabs does not
    // leave it oversized.
    EXPECT_LT(window->sizeHint().height(), 575 + 200);
    EXPECT_TRUE(find<QLabel>(QStringLiteral("Version 1.2.3 (Dev)")));
}

TEST_F(SettingsWindowTest, AccountCardInEachState)
{
    window->selectTab(SettingsTabID::account);
    struct Case {
        const char* name;
        std::function<void()> set;
        std::vector<QString> shownTexts;
        std::vector<QString> hiddenTexts;
    };
    const QString linkText = QStringLiteral("Link Account"), refresh = QStringLiteral("Refresh Account"),
                  signOut = QStringLiteral("Sign Out"), manage = QStringLiteral("Manage Billing"),
                  subscribe = QStringLiteral("Subscribe");
    // The cases share one window and run in order, so each must also hide what the previous case
    // showed. The "blank token" case shows that a whitespace-only token counts as not linked: Link
    // Account stays and no billing or account buttons appear, although the e-mail still shows. An
    // unlisted status such as "trialing" is labelled Unknown.
    const std::vector<Case> cases{
        {"not linked", [&] { settings->setAccountSession(std::nullopt); }, {linkText, QStringLiteral("Not linked")},
         {refresh, signOut, manage, subscribe}},
        {"blank token", [&] {
             settings->setAccountSession(AccountSession{QStringLiteral("ada@example.com"), QStringLiteral("  "), QStringLiteral("d1")});
             settings->setSubscriptionStatusRaw(QStringLiteral("past_due"));
         },
         {linkText, QStringLiteral("ada@example.com")}, {refresh, signOut, manage}},
        {"past due", [&] { link("past_due"); }, {manage, refresh, signOut, QStringLiteral("Past Due"), QStringLiteral("Linked")}, {linkText, subscribe}},
        {"unpaid", [&] { link("unpaid"); }, {manage, QStringLiteral("Unpaid")}, {subscribe}},
        {"expired", [&] { link("expired"); }, {subscribe, QStringLiteral("Expired")}, {manage}},
        {"inactive", [&] { link("inactive"); }, {subscribe, QStringLiteral("Inactive")}, {manage}},
        {"grace", [&] { link("grace"); }, {refresh, QStringLiteral("Grace Period")}, {manage, subscribe}},
        {"active", [&] { link("active"); }, {refresh, QStringLiteral("Active")}, {manage, subscribe}},
        {"unrecognised", [&] { link("trialing"); }, {refresh, QStringLiteral("Unknown")}, {manage, subscribe}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.set();
        for (const QString& text : c.shownTexts) EXPECT_TRUE(shown(text)) << text.toStdString();
        for (const QString& text : c.hiddenTexts) EXPECT_FALSE(shown(text)) << text.toStdString();
    }
    // The billing button comes before the primary one.
    link("past_due");
    // The order is checked by horizontal position in window coordinates of the same row.
    EXPECT_LT(find<QPushButton>(manage)->x(), find<QPushButton>(refresh)->x());
}

TEST_F(SettingsWindowTest, LinkingShowsTheWaitingBoxAndDisablesTheAccountButtonsButNotBilling)
{
    window->selectTab(SettingsTabID::account);
    // Leaves actions working for the rest of the test, since the poll never ends.
    startPendingLink();
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("Link Account"))->isEnabled());
    EXPECT_TRUE(shown(QStringLiteral("Waiting for browser confirmation...")));

    // A session arriving meanwhile turns the card live; billing stays usable while work runs.
    link("expired");
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("Refresh Account"))->isEnabled());
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("Sign Out"))->isEnabled());
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("Subscribe"))->isEnabled());
    // The writing tab's sync button is disabled as well while account work runs.
    window->selectTab(SettingsTabID::writing);
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("Sync Style to Account"))->isEnabled());
}

TEST_F(SettingsWindowTest, StatusAndErrorShowTogetherGreenFirst)
{
    window->selectTab(SettingsTabID::account);
    link("active");
    // With the server down, the sign-out request fails. The local sign-out still reports its
    // status, so both lines are expected together.
    server.stop();
    find<QPushButton>(QStringLiteral("Sign Out"))->click();
    // The failure arrives asynchronously, so the test waits until the actions are idle before
    // looking for either label.
    until([&] { return !actions->isWorking(); });
    QLabel* status = find<QLabel>(QStringLiteral("Signed out on this computer."));
    ASSERT_TRUE(status);
    ASSERT_TRUE(actions->errorMessage());
    // The error label is looked up by the message the actions hold, so its wording is not fixed
    // here.
    QLabel* error = find<QLabel>(*actions->errorMessage());
    ASSERT_TRUE(error);
    // Both labels are mapped into window coordinates, so the comparison holds even if they sit in
    // different parent widgets.
    EXPECT_LT(status->mapTo(window.get(), QPoint()).y(), error->mapTo(window.get(), QPoint()).y());
}

TEST_F(SettingsWindowTest, ControlsWriteThroughToTheStore)
{
    auto* prompt = window->findChild<QPlainTextEdit*>();
    prompt->setPlainText(QStringLiteral("Be brief."));
    desktop.clock().advanceBy(SettingsWindow::promptSaveDelay); // stored once the typing pauses
    EXPECT_EQ(settings->baseStylePrompt(), QStringLiteral("Be brief."));
    EXPECT_EQ(desktop.defaults().value(QStringLiteral("base_style_prompt")).toString(), QStringLiteral("Be brief."));

    // findChild returns the first combo box and line edit, which this test takes to be the
    // language picker and its custom field.
    auto* picker = window->findChild<QComboBox*>();
    auto* custom = window->findChild<QLineEdit*>();
    // A picker choice is stored immediately, with no save delay, unlike typed text.
    picker->setCurrentText(QStringLiteral("French"));
    EXPECT_EQ(settings->translationTargetLanguage(), QStringLiteral("French"));
    EXPECT_FALSE(custom->isVisibleTo(window.get()));
    // Choosing Other clears the stored language to empty and opens the custom field blank.
    picker->setCurrentText(QStringLiteral("Other"));
    EXPECT_EQ(settings->translationTargetLanguage(), QString());
    ASSERT_TRUE(custom->isVisibleTo(window.get()));
    EXPECT_EQ(custom->text(), QString());
    custom->setFocus();
    // Typed text waits for the save delay before it reaches the store.
    custom->insert(QStringLiteral("Klingon"));
    desktop.clock().advanceBy(SettingsWindow::promptSaveDelay); // stored once the typing pauses
    EXPECT_EQ(settings->translationTargetLanguage(), QStringLiteral("Klingon"));
    EXPECT_EQ(picker->currentText(), QStringLiteral("Other"));

    auto* showChanges = window->findChild<QCheckBox*>();
    // Show Changes forces the picker to Preserve and locks it. The stored language is left alone,
    // so unchecking restores Other with "Klingon" in the field.
    showChanges->setChecked(true);
    EXPECT_TRUE(settings->showChanges());
    EXPECT_EQ(picker->currentText(), QStringLiteral("Preserve original language"));
    EXPECT_FALSE(picker->isEnabled());
    EXPECT_FALSE(custom->isVisibleTo(window.get()));
    EXPECT_EQ(settings->translationTargetLanguage(), QStringLiteral("Klingon"));
    showChanges->setChecked(false);
    EXPECT_EQ(picker->currentText(), QStringLiteral("Other"));
    EXPECT_EQ(custom->text(), QStringLiteral("Klingon"));
}

TEST_F(SettingsWindowTest, TypingInThePromptIsStoredOnceAndNeitherLostNorMovedByTheServersPrompt)
{
    link("active");
    // Stored first, so the editor starts with "Be brief." and the caret moved to its end extends
    // that text.
    settings->setBaseStylePrompt(QStringLiteral("Be brief."));
    std::string serverPrompt = "Server style.";
    server.setScript([&](const ReceivedRequest&) {
        return ScriptedAnswer{200, R"({"email":"ada@example.com","subscriptionStatus":"active","baseStylePrompt":")" +
                                       serverPrompt + R"("})"};
    });
    auto refresh = [&] {
        actions->refreshAccount();
        until([&] { return !actions->isWorking(); });
    };
    auto* prompt = window->findChild<QPlainTextEdit*>();
    prompt->moveCursor(QTextCursor::End);
    // Counting writes to the defaults shows whether each keystroke was written separately.
    const int writes = desktop.defaultsWrites();
    QTest::keyClicks(prompt, QStringLiteral(" And kind."));
    EXPECT_EQ(desktop.defaultsWrites(), writes); // not a rewrite of the settings file per key

    // The server's prompt arrives while the typing is not stored yet: the editor keeps it, caret too.
    refresh();
    EXPECT_EQ(settings->baseStylePrompt(), QStringLiteral("Server style."));
    EXPECT_EQ(prompt->toPlainText(), QStringLiteral("Be brief. And kind."));
    EXPECT_EQ(prompt->textCursor().position(), prompt->toPlainText().size());
    const int afterRefresh = desktop.defaultsWrites();
    // When the delay elapses, the editor's text is written exactly once and replaces the server's
    // prompt in the store.
    desktop.clock().advanceBy(SettingsWindow::promptSaveDelay);
    EXPECT_EQ(settings->baseStylePrompt(), QStringLiteral("Be brief. And kind."));
    EXPECT_EQ(desktop.defaultsWrites() - afterRefresh, 1);

    // Nothing unsaved: the server's next prompt shows, with the caret where it was.
    QTextCursor caret = prompt->textCursor();
    // Caret at 3 in "Be brief. And kind.", with nothing pending, so the next server prompt may
    // replace the text.
    caret.setPosition(3);
    prompt->setTextCursor(caret);
    serverPrompt = "Server style, longer.";
    refresh();
    // Replaced by the server's text, with the caret kept at its old index, 3.
    EXPECT_EQ(prompt->toPlainText(), QStringLiteral("Server style, longer."));
    EXPECT_EQ(prompt->textCursor().position(), 3);

    // A sync sends what the editor shows, even before the pause.
    QTest::keyClicks(prompt, QStringLiteral("X"));
    window->selectTab(SettingsTabID::writing);
    find<QPushButton>(QStringLiteral("Sync Style to Account"))->click();
    until([&] { return !actions->isWorking(); });
    // received().back() is the sync request, the last one sent.
    EXPECT_NE(server.received().back().body.find("SerXver style, longer."), std::string::npos);
}

TEST_F(SettingsWindowTest, TypingACustomLanguageIsStoredOnceAndKeptWhenTheWindowCloses)
{
    // An empty stored language shows Other with the custom field open, per the picker rules.
    settings->setTranslationTargetLanguage(QString());
    auto* custom = window->findChild<QLineEdit*>();
    auto* picker = window->findChild<QComboBox*>();
    ASSERT_TRUE(custom->isVisibleTo(window.get()));
    const auto stored = [&] { return desktop.defaults().value(SettingsKeys::translationTargetLanguage()).toString(); };
    const int writes = desktop.defaultsWrites();
    QTest::keyClicks(custom, QStringLiteral("Klingon"));
    EXPECT_EQ(desktop.defaultsWrites(), writes); // not a rewrite of the settings file per key
    // Re-reading the store does not overwrite text that has not been saved yet.
    window->refresh();                           // what the store says does not replace the typing
    EXPECT_EQ(custom->text(), QStringLiteral("Klingon"));
    desktop.clock().advanceBy(SettingsWindow::promptSaveDelay);
    EXPECT_EQ(stored(), QStringLiteral("Klingon"));
    // Exactly one write for all seven keystrokes.
    EXPECT_EQ(desktop.defaultsWrites() - writes, 1);

    // Typed, then closed before the pause: kept, and written once.
    QTest::keyClicks(custom, QStringLiteral(" II"));
    // Closing writes the pending text at once. The later delay adds nothing, so the count since
    // the start is 2: "Klingon", then "Klingon II".
    window->close();
    EXPECT_EQ(stored(), QStringLiteral("Klingon II"));
    desktop.clock().advanceBy(SettingsWindow::promptSaveDelay);
    EXPECT_EQ(desktop.defaultsWrites() - writes, 2);

    // Typed, then a language chosen before the pause: the choice stays.
    window->show();
    QTest::keyClicks(custom, QStringLiteral("!"));
    // The picker choice is stored at once. The pending "!" edit must not replace it when the delay
    // runs out.
    picker->setCurrentText(QStringLiteral("French"));
    desktop.clock().advanceBy(SettingsWindow::promptSaveDelay);
    EXPECT_EQ(stored(), QStringLiteral("French"));
}

TEST_F(SettingsWindowTest, OutsideTextIsShownAsPlainText)
{
    window->selectTab(SettingsTabID::account);
    // The same text is used as the account e-mail and inside the proxy's HTML body, so it can
    // reach the window through two paths.
    const QString markup = test::outsideMarkup;
    settings->setAccountSession(AccountSession{markup, QStringLiteral("tok"), QStringLiteral("d1")});
    settings->setSubscriptionStatusRaw(QStringLiteral("active"));
    // A proxy answers the refresh with its own error page.
    server.setScript([&](const ReceivedRequest&) {
        return ScriptedAnswer{502, "<html><body>" + markup.toStdString() + "</body></html>"};
    });
    find<QPushButton>(QStringLiteral("Refresh Account"))->click();
    until([&] { return actions->errorMessage().has_value(); });
    // Counts the labels whose text contains the markup and how many of them would render it as
    // markup. At least two must show it, and none as rich text.
    const test::LabelsShowing shown = test::labelsShowing(*window, markup);
    EXPECT_GE(shown.count, 2); // the e-mail and the error line
    EXPECT_EQ(shown.asMarkup, 0);
}

TEST_F(SettingsWindowTest, WaitingForTheBrowserCanBeCancelled)
{
    window->selectTab(SettingsTabID::account);
    startPendingLink();
    // Cancelling acts at once, without waiting on the network: the box goes, a status line appears
    // and Link Account is enabled again.
    find<QPushButton>(QStringLiteral("Cancel"))->click();
    EXPECT_FALSE(shown(QStringLiteral("Finish signing in")));
    EXPECT_TRUE(shown(QStringLiteral("Linking cancelled.")));
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("Link Account"))->isEnabled());
}

TEST_F(SettingsWindowTest, PermissionRowAndTheShortcutTakenByAnotherProgram)
{
    window->selectTab(SettingsTabID::account);
    QPushButton* request = find<QPushButton>(QStringLiteral("Request Access"));
    ASSERT_TRUE(request);
    request->click();
    // The button asks the desktop to open its settings, counted by settingsOpened.
    EXPECT_EQ(desktop.settingsOpened, 1);
    desktop.accessibilityTrusted = true;
    // Runs the timed permission re-checks on the virtual clock, and they now find trust granted.
    desktop.clock().runUntilIdle(); // the re-checks
    EXPECT_FALSE(shown(QStringLiteral("Request Access")));

    QPushButton* shortcut = find<QPushButton>(QStringLiteral("Ctrl+Alt+Shift+G"));
    ASSERT_TRUE(shortcut);
    // The next non-empty record is refused.
    recorder.taken = true;
    shortcut->click();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    // The key press goes to the button's parent, the widget that records while armed. The refused
    // keys are named in a message and the old combination stays on the button.
    QApplication::sendEvent(shortcut->parentWidget(), &press);
    EXPECT_TRUE(shown(QStringLiteral("Ctrl+Alt+K is taken by another program.")));
    EXPECT_TRUE(shown(QStringLiteral("Ctrl+Alt+Shift+G")));
}

TEST_F(SettingsWindowTest, KeysTheDesktopGaveToAnotherShortcutAreToldUntilAnotherCombinationIsRecorded)
{
    window->selectTab(SettingsTabID::account);
    const auto held = [](const char* keys) {
        // %1 appears twice; arg fills every occurrence with the same key text.
        return QStringLiteral("%1 is used by another shortcut of the desktop, so pressing it does nothing here. Record "
                              "another shortcut, or free %1 in the desktop's keyboard shortcut settings.")
            .arg(QLatin1String(keys));
    };
    EXPECT_FALSE(shown(held("Ctrl+Alt+Shift+G")));
    // The held message appears only after the desktop's later report, not at start.
    recorder.settle(ShortcutRegistration::heldByDesktop);
    EXPECT_TRUE(shown(held("Ctrl+Alt+Shift+G")));

    QPushButton* shortcut = find<QPushButton>(QStringLiteral("Ctrl+Alt+Shift+G"));
    ASSERT_TRUE(shortcut);
    shortcut->click();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    QApplication::sendEvent(shortcut->parentWidget(), &press);
    // Recording the new keys sets the state back to registered, so the old message goes and none
    // is shown for the new keys.
    EXPECT_FALSE(shown(held("Ctrl+Alt+Shift+G")));
    EXPECT_FALSE(shown(held("Ctrl+Alt+K"))) << "told before the desktop said so";
    recorder.settle(ShortcutRegistration::heldByDesktop); // the desktop holds these as well
    EXPECT_TRUE(shown(held("Ctrl+Alt+K")));
}

// The desktop's card: what cannot work here, and the shortcut the desktop binds for us.
class DesktopCardTest : public SettingsWindowTest {
protected:
    // Adds the desktop card with the simulated setup and, optionally, the actions a tray would
    // otherwise offer. It then selects the account tab, where the card is shown.
    void add(std::optional<SettingsWindow::ProgramActions> trayless = std::nullopt)
    {
        window->addDesktopSection(setup, std::move(trayless));
        window->selectTab(SettingsTabID::account);
    }
    // Dereferences the current combination, so it is called only while a shortcut is recorded.
    QString keys() const { return CaptureHotkey::displayText(*recorder.current); }
    QString result()
    {
        // Empty when the result label is missing or hidden, so until can wait for a non-empty
        // text.
        auto* label = window->findChild<QLabel*>(QStringLiteral("DesktopShortcutResult"));
        return label && label->isVisibleTo(window.get()) ? label->text() : QString();
    }
    void press(const QString& text)
    {
        QPushButton* b = find<QPushButton>(text);
        // Stops the test if the button is absent, hidden or disabled, instead of clicking nothing.
        ASSERT_TRUE(b && b->isEnabled()) << text.toStdString();
        b->click();
    }
    // Fields the card reads (kind, limitationNotes, scriptedResults) and fields it writes through
    // calls (installed, installCalls, removeCalls) are set and checked directly.
    sim::SimDesktopSetup setup;
};

TEST_F(DesktopCardTest, AbsentWhereTheDesktopHasNothingToSay)
{
    add();
    // With no notes and no shortcut kind, neither the card heading nor a quit button is shown.
    EXPECT_FALSE(shown(QStringLiteral("Desktop")));
    EXPECT_FALSE(shown(QStringLiteral("Quit")));
    EXPECT_FALSE(window->findChild<QLabel*>(QStringLiteral("DesktopLimitation")));
    // What the desktop offers may change after the window was made (a portal answering late).
    setup.limitationNotes = {QStringLiteral("No global shortcut here.")};
    // refresh re-reads the setup, so the card appears and disappears with its notes.
    window->refresh();
    EXPECT_TRUE(shown(QStringLiteral("Desktop")));
    setup.limitationNotes.clear();
    window->refresh();
    EXPECT_FALSE(shown(QStringLiteral("Desktop")));
}

TEST_F(DesktopCardTest, SaysWhatCannotWorkHere)
{
    setup.limitationNotes = {QStringLiteral("This desktop does not let programs set a global shortcut."),
                             QStringLiteral("Keys <b>only</b> in X11 programs.")};
    add();
    EXPECT_TRUE(shown(QStringLiteral("Desktop")));
    QStringList shownNotes;
    for (QLabel* label : window->findChildren<QLabel*>(QStringLiteral("DesktopLimitation"))) {
        EXPECT_TRUE(label->isVisibleTo(window.get()));
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        shownNotes << label->text();
    }
    // One label per note, in the setup's order.
    EXPECT_EQ(shownNotes, setup.limitationNotes);
}

TEST_F(DesktopCardTest, GnomeShortcutChangesOnlyWhenPressedAndSaysHowItWent)
{
    setup.kind = DesktopShortcutKind::gnomeCustom;
    add();
    window->refresh();
    // Neither adding nor refreshing the card installs or removes anything.
    EXPECT_EQ(setup.installCalls + setup.removeCalls, 0); // showing the window changes nothing
    EXPECT_EQ(result(), QString());

    press(QStringLiteral("Add to GNOME Shortcuts"));
    // The install reports back asynchronously, so this waits for the result line to appear.
    until([&] { return !result().isEmpty(); });
    EXPECT_EQ(result(), QStringLiteral("Added %1 to GNOME's keyboard shortcuts.").arg(keys()));
    EXPECT_EQ(setup.installed, recorder.current);

    // A new combination recorded, then the same button: our one entry follows it.
    recorder.record(KeyCombination{0x28, CarbonModifier::command | CarbonModifier::option}); // Ctrl+Alt+K
    // Pressing Add again with an entry already installed reports "Updated" and moves that entry to
    // the new keys.
    press(QStringLiteral("Add to GNOME Shortcuts"));
    until([&] { return result().startsWith(QStringLiteral("Updated")); });
    EXPECT_EQ(result(), QStringLiteral("Updated Quillmate's GNOME keyboard shortcut to Ctrl+Alt+K."));
    EXPECT_EQ(setup.installed, recorder.current);

    press(QStringLiteral("Remove from GNOME Shortcuts"));
    until([&] { return result().startsWith(QStringLiteral("Removed")); });
    EXPECT_FALSE(setup.installed);
    // A second removal finds nothing and says so, instead of failing.
    press(QStringLiteral("Remove from GNOME Shortcuts"));
    until([&] { return result() == QStringLiteral("GNOME's keyboard shortcuts held no shortcut of Quillmate's."); });

    // The next desktop call returns this failure. The message appends its reason and a period.
    setup.scriptedResults = {{DesktopShortcutOutcome::failed, QStringLiteral("the keys are already those of \"Terminal\"")}};
    press(QStringLiteral("Add to GNOME Shortcuts"));
    until([&] { return result().startsWith(QStringLiteral("Could not")); });
    EXPECT_EQ(result(), QStringLiteral("Could not change GNOME's keyboard shortcuts: the keys are already those of \"Terminal\"."));
    // Still empty from the removal above, since the failed add installed nothing.
    EXPECT_FALSE(setup.installed);

    // Without a shortcut there is nothing to add; removing stays possible.
    recorder.record(std::nullopt);
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("Add to GNOME Shortcuts"))->isEnabled());
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("Remove from GNOME Shortcuts"))->isEnabled());
    EXPECT_FALSE(window->findChild<QLabel*>(QStringLiteral("DesktopShortcutLine"))->isVisibleTo(window.get())); // no line on GNOME
}

TEST_F(DesktopCardTest, ConfigLineFollowsTheShortcutAndCopies)
{
    setup.kind = DesktopShortcutKind::configLine;
    add();
    auto* line = window->findChild<QLabel*>(QStringLiteral("DesktopShortcutLine"));
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->isVisibleTo(window.get()));
    EXPECT_EQ(line->textFormat(), Qt::PlainText);
    EXPECT_TRUE(line->textInteractionFlags() & Qt::TextSelectableByMouse);
    // For the config-line kind, the label shows the setup's text for the current combination,
    // selectable as plain text.
    EXPECT_EQ(line->text(), setup.shortcutSetup(recorder.current).text);
    EXPECT_FALSE(shown(QStringLiteral("Add to GNOME Shortcuts")));

    recorder.record(KeyCombination{0x28, CarbonModifier::command | CarbonModifier::option});
    // Re-recording updates the line through the recorder's changed signal.
    EXPECT_EQ(line->text(), setup.shortcutSetup(recorder.current).text);
    press(QStringLiteral("Copy"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), line->text());

    // With no shortcut, the line hides and a hint takes its place.
    recorder.record(std::nullopt);
    EXPECT_FALSE(line->isVisibleTo(window.get()));
    EXPECT_TRUE(shown(QStringLiteral("Record a shortcut first; the line for your compositor's configuration shows here.")));
    // The whole config-line flow never calls install or remove.
    EXPECT_EQ(setup.installCalls + setup.removeCalls, 0);
}

TEST_F(DesktopCardTest, WithoutATrayTheTraysActionsAreHere)
{
    int checks = 0, quits = 0;
    bool canCheck = true;
    // The actions are, in order: check for updates, whether a check may run now, and quit. The
    // counters show each button reaches its own callback.
    add(SettingsWindow::ProgramActions{[&] { ++checks; }, [&] { return canCheck; }, [&] { ++quits; }});
    // Adding the card leaves the permission row in place.
    EXPECT_TRUE(shown(QStringLiteral("Request Access"))); // the grant's row was there already
    press(QStringLiteral("Check for Updates..."));
    EXPECT_EQ(checks, 1);
    canCheck = false;
    // refresh re-reads the canCheck callback, which decides whether the update button is enabled.
    window->refresh();
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("Check for Updates..."))->isEnabled());
    press(QStringLiteral("Quit"));
    EXPECT_EQ(quits, 1);
}

TEST_F(SettingsWindowTest, TheShortcutHoldingTheLayoutSwitchIsToldAndAFreeOneOffered)
{
    using namespace CarbonModifier;
    window->selectTab(SettingsTabID::account);
    const QString message = QStringLiteral("Ctrl+Alt+Shift+G also presses Alt+Shift, which switches the keyboard layout.");
    EXPECT_FALSE(shown(message));
    // Alt+Shift sits inside Ctrl+Alt+Shift+G. The field change emits nothing, so changed is
    // emitted by hand.
    recorder.switches = {LayoutSwitch{option | shift, std::nullopt, QStringLiteral("Alt+Shift")}};
    emit recorder.changed();
    EXPECT_TRUE(shown(message));
    QPushButton* use = find<QPushButton>(QStringLiteral("Use Ctrl+Alt+G"));
    ASSERT_TRUE(use);
    // The offered combination is recorded through the recorder, which then shows it and drops both
    // the warning and the button.
    use->click();
    EXPECT_EQ(recorder.current, (KeyCombination{0x05, command | option}));
    EXPECT_FALSE(shown(message));
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("Use Ctrl+Alt+G")));
    EXPECT_TRUE(shown(QStringLiteral("Ctrl+Alt+G")));

    // Where every choice holds a switch, the message asks for another shortcut and offers none.
    recorder.switches = {LayoutSwitch{command, std::nullopt, QStringLiteral("Left Ctrl")}};
    emit recorder.changed();
    EXPECT_TRUE(shown(QStringLiteral("Ctrl+Alt+G also presses Left Ctrl, which switches the keyboard layout. "
                                     "Record a shortcut without it.")));
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("Use Ctrl+Alt+G")));
}

} // namespace
} // namespace qm
