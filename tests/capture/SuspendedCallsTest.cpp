// The engine and the settings share one event loop. While a menu press and a secret-store write are
// suspended, settings writes run and a second trigger waits for the clipboard's turn; every result
// lands, in order, and nothing of one leaks into another.
#include "EngineFixture.h"

#include "settings/JsonDefaultsStore.h"
#include "settings/Settings.h"

#include <QTemporaryDir>

namespace qm {
namespace {

using namespace Qt::Literals::StringLiterals;

std::optional<QByteArray> storedToken(sim::SimDesktop& desktop)
{
    for (const auto& [key, bytes] : desktop.secrets())
        if (key.second == u"account_session"_s) return decodeJSON<AccountSession>(bytes)->bearerToken.toUtf8();
    return std::nullopt;
}

TEST_F(EngineTest, ASettingsWriteRunsAndASecondTriggerWaitsItsTurnWhileAPressAndASecretWriteAreSuspended)
{
    QTemporaryDir dir;
    JsonDefaultsStore defaults(dir.path() + u"/defaults.json"_s);
    Settings settings(defaults, desktop.platform().secrets, QJsonObject{});
    clock().run(settings.load());

    // The editor's selection only a copy reveals, and its Copy item answers after half a second.
    hideSelection(desktop.node(desktop.addTextField(editor, u"first selection"_s, TextRange{0, 15})));
    desktop.addEditMenu(editor);
    desktop.pressLatency = 500ms;
    desktop.secretStoreLatency = 1s;
    desktop.userCopies(u"the user's clipboard"_s);
    const ProcessId reader = desktop.addApplication({u"Reader"_s, u"org.example.Reader"_s});
    desktop.addTextField(reader, u"second selection"_s, TextRange{0, 16});

    // Virtual time from here on, in ms since the first trigger.
    auto at = [&](Milliseconds time) { clock().advanceBy(time - clock().now()); };
    auto first = manager.captureSelectedText(app(editor));
    at(130ms); // the marker is out and the Copy item pressed; it has not answered yet
    ASSERT_TRUE(desktop.pressedElements().empty());
    settings.setAccountSession(AccountSession{u"a@b.c"_s, u"t1"_s, u"d"_s});

    at(200ms);
    auto second = manager.captureSelectedText(app(reader));
    at(300ms);
    settings.setAccountSession(AccountSession{u"a@b.c"_s, u"t2"_s, u"d"_s});
    settings.setShowChanges(true);
    EXPECT_EQ(defaults.boolean(u"show_changes"_s), true); // the defaults need no wait
    EXPECT_FALSE(first.isReady());

    at(350ms); // the second capture waits for the first to give the clipboard back; nothing else waits
    EXPECT_FALSE(second.isReady());
    EXPECT_FALSE(first.isReady());
    EXPECT_TRUE(desktop.pressedElements().empty());

    at(744ms); // the press answered at 620 ms and the copy landed; the poll finds it at 745 ms
    EXPECT_FALSE(first.isReady());
    EXPECT_EQ(desktop.pressedElements().size(), 1u);
    at(745ms);
    ASSERT_TRUE(first.isReady());
    EXPECT_FALSE(second.isReady());
    at(895ms); // then the reader's turn: its activation wait, and its selection read at once
    ASSERT_TRUE(second.isReady());

    at(2129ms); // the first save, begun at 130 ms: replace (none yet) and add, a second each
    EXPECT_FALSE(storedToken(desktop));
    at(2130ms);
    EXPECT_EQ(storedToken(desktop), "t1");
    clock().run(settings.settled()); // then the second
    EXPECT_EQ(storedToken(desktop), "t2");
    EXPECT_EQ(clock().now(), 3130ms);

    EXPECT_EQ(clock().run(std::move(first))->selectedText, u"first selection"_s);
    EXPECT_EQ(clock().run(std::move(second))->selectedText, u"second selection"_s);
    EXPECT_EQ(desktop.platform().clipboard.string(), u"the user's clipboard"_s);
    EXPECT_EQ(settings.accountSession()->bearerToken, u"t2"_s);
    EXPECT_TRUE(settings.showChanges());
}

} // namespace
} // namespace qm
