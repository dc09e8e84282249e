// The settings window under the offscreen platform: sizes, the account card in each state, the
// bindings to the store and the language rules through the real controls.
#include "settings_window/SettingsWindow.h"

#include "../OutsideTextLabels.h"
#include "../backend/ScriptedServer.h"
#include "settings/CaptureHotkey.h"
#include "sim/SimDesktop.h"

#include <QApplication>
#include <QCheckBox>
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

class FixedRecorder final : public CaptureHotkeyRecorder {
public:
    std::optional<KeyCombination> combination() const override { return current; }
    ShortcutRegistration registration() const override { return ShortcutRegistration::registered; }
    ShortcutRegistration record(const std::optional<KeyCombination>& c) override
    {
        if (c && taken) return ShortcutRegistration::taken;
        current = c;
        emit changed();
        return ShortcutRegistration::registered;
    }
    std::vector<LayoutSwitch> layoutSwitches() const override { return switches; }
    std::optional<KeyCombination> current = CaptureHotkey::defaultCombination;
    bool taken = false;
    std::vector<LayoutSwitch> switches;
};

class SettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        desktop.defaults().insert(QStringLiteral("backend_base_url"), QString::fromStdString(server.origin()));
        desktop.accessibilityTrusted = false;
        settings = std::make_unique<Settings>(desktop.platform().defaults, desktop.platform().secrets, QJsonObject{});
        actions = std::make_unique<AccountActions>(*settings, desktop.clock(), desktop.platform().workspace, network,
                                                   QStringLiteral("test-host"));
        window = std::make_unique<SettingsWindow>(*settings, *actions, desktop.platform().permission, desktop.clock(),
                                                  recorder, BuildIdentity{QStringLiteral("1.2.3"), BuildIdentity::Channel::dev});
        window->show();
    }
    template <class W>
    W* find(const QString& text)
    {
        for (W* w : window->findChildren<W*>())
            if (w->text() == text && w->isVisibleTo(window.get())) return w;
        return nullptr;
    }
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
        server.setScript([](const ReceivedRequest& r) {
            if (r.path == "/api/v1/device-sessions/start")
                return ScriptedAnswer{200, R"({"deviceSessionId":"s","userCode":"C","verificationUrl":"https://x.example/v","pollToken":"p","pollIntervalSeconds":5})"};
            return ScriptedAnswer{200, R"({"status":"pending"})"};
        });
        find<QPushButton>(QStringLiteral("Link Account"))->click();
        until([&] { return shown(QStringLiteral("Finish signing in")); });
    }
    void link(const char* status)
    {
        settings->setAccountSession(AccountSession{QStringLiteral("ada@example.com"), QStringLiteral("tok"), QStringLiteral("d1")});
        settings->setSubscriptionStatusRaw(QString::fromLatin1(status));
    }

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
    EXPECT_EQ(tabs->height(), 575);
    EXPECT_EQ(tabs->width(), 460);
    window->selectTab(SettingsTabID::account);
    EXPECT_EQ(tabs->height(), 455);
    QApplication::processEvents();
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
    EXPECT_LT(find<QPushButton>(manage)->x(), find<QPushButton>(refresh)->x());
}

TEST_F(SettingsWindowTest, LinkingShowsTheWaitingBoxAndDisablesTheAccountButtonsButNotBilling)
{
    window->selectTab(SettingsTabID::account);
    startPendingLink();
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("Link Account"))->isEnabled());
    EXPECT_TRUE(shown(QStringLiteral("Waiting for browser confirmation...")));

    // A session arriving meanwhile turns the card live; billing stays usable while work runs.
    link("expired");
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("Refresh Account"))->isEnabled());
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("Sign Out"))->isEnabled());
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("Subscribe"))->isEnabled());
    window->selectTab(SettingsTabID::writing);
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("Sync Style to Account"))->isEnabled());
}

TEST_F(SettingsWindowTest, StatusAndErrorShowTogetherGreenFirst)
{
    window->selectTab(SettingsTabID::account);
    link("active");
    server.stop();
    find<QPushButton>(QStringLiteral("Sign Out"))->click();
    until([&] { return !actions->isWorking(); });
    QLabel* status = find<QLabel>(QStringLiteral("Signed out on this computer."));
    ASSERT_TRUE(status);
    ASSERT_TRUE(actions->errorMessage());
    QLabel* error = find<QLabel>(*actions->errorMessage());
    ASSERT_TRUE(error);
    EXPECT_LT(status->mapTo(window.get(), QPoint()).y(), error->mapTo(window.get(), QPoint()).y());
}

TEST_F(SettingsWindowTest, ControlsWriteThroughToTheStore)
{
    auto* prompt = window->findChild<QPlainTextEdit*>();
    prompt->setPlainText(QStringLiteral("Be brief."));
    desktop.clock().advanceBy(SettingsWindow::promptSaveDelay); // stored once the typing pauses
    EXPECT_EQ(settings->baseStylePrompt(), QStringLiteral("Be brief."));
    EXPECT_EQ(desktop.defaults().value(QStringLiteral("base_style_prompt")).toString(), QStringLiteral("Be brief."));

    auto* picker = window->findChild<QComboBox*>();
    auto* custom = window->findChild<QLineEdit*>();
    picker->setCurrentText(QStringLiteral("French"));
    EXPECT_EQ(settings->translationTargetLanguage(), QStringLiteral("French"));
    EXPECT_FALSE(custom->isVisibleTo(window.get()));
    picker->setCurrentText(QStringLiteral("Other"));
    EXPECT_EQ(settings->translationTargetLanguage(), QString());
    ASSERT_TRUE(custom->isVisibleTo(window.get()));
    EXPECT_EQ(custom->text(), QString());
    custom->setFocus();
    custom->insert(QStringLiteral("Klingon"));
    EXPECT_EQ(settings->translationTargetLanguage(), QStringLiteral("Klingon"));
    EXPECT_EQ(picker->currentText(), QStringLiteral("Other"));

    auto* showChanges = window->findChild<QCheckBox*>();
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
    const int writes = desktop.defaultsWrites();
    QTest::keyClicks(prompt, QStringLiteral(" And kind."));
    EXPECT_EQ(desktop.defaultsWrites(), writes); // not a rewrite of the settings file per key

    // The server's prompt arrives while the typing is not stored yet: the editor keeps it, caret too.
    refresh();
    EXPECT_EQ(settings->baseStylePrompt(), QStringLiteral("Server style."));
    EXPECT_EQ(prompt->toPlainText(), QStringLiteral("Be brief. And kind."));
    EXPECT_EQ(prompt->textCursor().position(), prompt->toPlainText().size());
    const int afterRefresh = desktop.defaultsWrites();
    desktop.clock().advanceBy(SettingsWindow::promptSaveDelay);
    EXPECT_EQ(settings->baseStylePrompt(), QStringLiteral("Be brief. And kind."));
    EXPECT_EQ(desktop.defaultsWrites() - afterRefresh, 1);

    // Nothing unsaved: the server's next prompt shows, with the caret where it was.
    QTextCursor caret = prompt->textCursor();
    caret.setPosition(3);
    prompt->setTextCursor(caret);
    serverPrompt = "Server style, longer.";
    refresh();
    EXPECT_EQ(prompt->toPlainText(), QStringLiteral("Server style, longer."));
    EXPECT_EQ(prompt->textCursor().position(), 3);

    // A sync sends what the editor shows, even before the pause.
    QTest::keyClicks(prompt, QStringLiteral("X"));
    window->selectTab(SettingsTabID::writing);
    find<QPushButton>(QStringLiteral("Sync Style to Account"))->click();
    until([&] { return !actions->isWorking(); });
    EXPECT_NE(server.received().back().body.find("SerXver style, longer."), std::string::npos);
}

TEST_F(SettingsWindowTest, OutsideTextIsShownAsPlainText)
{
    window->selectTab(SettingsTabID::account);
    const QString markup = test::outsideMarkup;
    settings->setAccountSession(AccountSession{markup, QStringLiteral("tok"), QStringLiteral("d1")});
    settings->setSubscriptionStatusRaw(QStringLiteral("active"));
    // A proxy answers the refresh with its own error page.
    server.setScript([&](const ReceivedRequest&) {
        return ScriptedAnswer{502, "<html><body>" + markup.toStdString() + "</body></html>"};
    });
    find<QPushButton>(QStringLiteral("Refresh Account"))->click();
    until([&] { return actions->errorMessage().has_value(); });
    const test::LabelsShowing shown = test::labelsShowing(*window, markup);
    EXPECT_GE(shown.count, 2); // the e-mail and the error line
    EXPECT_EQ(shown.asMarkup, 0);
}

TEST_F(SettingsWindowTest, WaitingForTheBrowserCanBeCancelled)
{
    window->selectTab(SettingsTabID::account);
    startPendingLink();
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
    EXPECT_EQ(desktop.settingsOpened, 1);
    desktop.accessibilityTrusted = true;
    desktop.clock().runUntilIdle(); // the re-checks
    EXPECT_FALSE(shown(QStringLiteral("Request Access")));

    QPushButton* shortcut = find<QPushButton>(QStringLiteral("Ctrl+Alt+Shift+G"));
    ASSERT_TRUE(shortcut);
    recorder.taken = true;
    shortcut->click();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    QApplication::sendEvent(shortcut->parentWidget(), &press);
    EXPECT_TRUE(shown(QStringLiteral("Ctrl+Alt+K is taken by another program.")));
    EXPECT_TRUE(shown(QStringLiteral("Ctrl+Alt+Shift+G")));
}

TEST_F(SettingsWindowTest, TheShortcutHoldingTheLayoutSwitchIsToldAndAFreeOneOffered)
{
    using namespace CarbonModifier;
    window->selectTab(SettingsTabID::account);
    const QString message = QStringLiteral("Ctrl+Alt+Shift+G also presses Alt+Shift, which switches the keyboard layout.");
    EXPECT_FALSE(shown(message));
    recorder.switches = {LayoutSwitch{option | shift, std::nullopt, QStringLiteral("Alt+Shift")}};
    emit recorder.changed();
    EXPECT_TRUE(shown(message));
    QPushButton* use = find<QPushButton>(QStringLiteral("Use Ctrl+Alt+G"));
    ASSERT_TRUE(use);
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
