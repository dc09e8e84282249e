// The shortcut and our own keys under the keyboard layouts people use, pressed through XTest as a
// person presses them: the shortcut fires and nothing reaches the program; copy, paste and
// Shift+Left reach it on every layout.
#include "DesktopSupport.h"

#include "linux_platform/QtServices.h"
#include "linux_platform/X11Connection.h"
#include "linux_platform/X11Input.h"

#include <QProcess>

#include <csignal>

#include <gtest/gtest.h>

namespace qm::test {
namespace {

// Our connection has every event the server sent so far (a round trip reads them and has them
// handled), and the main loop runs on them.
void catchUp(LinuxDesktop& desktop)
{
    desktop.x11().serverTime();
    settle(200ms);
}

// The server's whole keymap as text: every key's type, groups and keysyms.
QByteArray serverKeymap()
{
    QProcess dump;
    dump.start(QStringLiteral("xkbcomp"), {QStringLiteral("-xkb"), qEnvironmentVariable("DISPLAY"), QStringLiteral("-")});
    dump.waitForFinished(10000);
    return dump.exitCode() == 0 ? dump.readAllStandardOutput() : QByteArray();
}

class KeyboardLayoutTest : public ::testing::Test {
protected:
    void TearDown() override { resetKeyboardLayout(); }

    Desktop desktop;
};

TEST_F(KeyboardLayoutTest, ShortcutFiresAndOurKeysArriveOnEveryLayout)
{
    const QString text = QStringLiteral("one two");
    auto editor = startEditor({QStringLiteral("--text"), text, QStringLiteral("--select"), QStringLiteral("4"), QStringLiteral("3")});
    ASSERT_TRUE(editor->waitForLine("ready"));
    ASSERT_TRUE(waitForFocusedText(desktop.linux, editor->pid()));

    // Registered once, on the US layout: every change below must carry the grab along.
    ASSERT_TRUE(resetKeyboardLayout());
    int presses = 0;
    ASSERT_EQ(desktop.linux.shortcut().registerShortcut(
                  KeyCombination{0x05, CarbonModifier::command | CarbonModifier::option | CarbonModifier::shift},
                  [&] { ++presses; }),
              ShortcutRegistration::registered);
    auto& clipboard = desktop.linux.clipboard();
    QString expected = text;
    QString selected = QStringLiteral("two");
    QByteArray withoutLatin; // the keymap of the layout without Latin letters, before any key is lent

    for (const KeyboardLayout& layout : keyboardLayouts()) {
        SCOPED_TRACE(layout.name);
        ASSERT_TRUE(useKeyboardLayout(layout));
        catchUp(desktop.linux);
        if (!keysymHasKey(QStringLiteral("c"))) withoutLatin = serverKeymap();

        // The shortcut, as the user presses it: the modifiers in order, then the key.
        const int before = presses;
        const QStringList keysBefore = editor->echoedKeyPresses();
        tapKeys({QStringLiteral("Control_L"), QStringLiteral("Alt_L"), QStringLiteral("Shift_L"), layout.letterG});
        EXPECT_TRUE(waitFor([&] { return presses == before + 1; })) << "the shortcut did not fire";
        settle(300ms);
        EXPECT_EQ(presses, before + 1) << "one press fired more than once";
        EXPECT_EQ(activeKeyboardGroup(), layout.group) << "the layout switch inside the shortcut left its group";
        const QStringList stray = editor->echoedKeyPresses().mid(keysBefore.size());
        EXPECT_TRUE(stray.isEmpty()) << "a key reached the program: " << stray.join(u", ").toStdString();
        EXPECT_EQ(editor->echoedText().value_or(expected), expected);
        ASSERT_TRUE(enterKeyboardGroup(layout));

        // Our own keys: copy the selection, paste over it, select what was pasted with Shift+Left.
        clipboard.writeString(QStringLiteral("before"));
        ASSERT_EQ(QCoro::waitFor(desktop.linux.keys().press(KeyPress::Copy, editor->pid())), KeyDelivery::sent);
        EXPECT_TRUE(waitFor([&] { return clipboard.string() == selected; })) << clipboard.string().value_or(QString()).toStdString();
        const QString replacement = QString::fromLatin1(layout.name).left(2).toUpper();
        clipboard.writeString(replacement);
        ASSERT_EQ(QCoro::waitFor(desktop.linux.keys().press(KeyPress::Paste, editor->pid())), KeyDelivery::sent);
        expected = expected.left(expected.size() - selected.size()) + replacement;
        EXPECT_TRUE(waitFor([&] { return editor->echoedText() == expected; }))
            << editor->echoedText().value_or(QString()).toStdString();
        for (qsizetype i = 0; i < replacement.size(); ++i)
            ASSERT_EQ(QCoro::waitFor(desktop.linux.keys().press(KeyPress::ExtendSelectionLeft, editor->pid())), KeyDelivery::sent);
        selected = replacement;
        EXPECT_EQ(activeKeyboardGroup(), layout.group) << "the group lent for a key was not given back";
    }
    clipboard.writeString(QStringLiteral("before"));
    ASSERT_EQ(QCoro::waitFor(desktop.linux.keys().press(KeyPress::Copy, editor->pid())), KeyDelivery::sent);
    EXPECT_TRUE(waitFor([&] { return clipboard.string() == selected; })) << "Shift+Left on the last layout";

    // A layout without Latin letters: the key lent c for Ctrl+C gets its own mapping back after a while.
    EXPECT_TRUE(waitFor([] { return !keysymHasKey(QStringLiteral("c")); }, 10s)) << "the lent key kept its keysym";
    ASSERT_FALSE(withoutLatin.isEmpty());
    EXPECT_TRUE(waitFor([&] { return serverKeymap() == withoutLatin; }, 10s)) << "the lent key did not get its own mapping back";
}

// A busy program gets to our key long after it was sent, and only then looks up what the key gives:
// the key lent v must still give v by then. Stopped for longer than a loan would last on its own.
TEST_F(KeyboardLayoutTest, AProgramThatGetsToALentKeyLateReadsTheLentKeysym)
{
    auto editor = startEditor({QStringLiteral("--text"), QStringLiteral("one two"), QStringLiteral("--select"),
                               QStringLiteral("4"), QStringLiteral("3")});
    ASSERT_TRUE(editor->waitForLine("ready"));
    ASSERT_TRUE(waitForFocusedText(desktop.linux, editor->pid()));
    ASSERT_TRUE(useKeyboardLayout(keyboardLayout("ru")));
    catchUp(desktop.linux);
    desktop.linux.clipboard().writeString(QStringLiteral("late"));

    ASSERT_EQ(::kill(editor->pid(), SIGSTOP), 0);
    std::optional<KeyDelivery> delivered;
    auto pressPaste = [&]() -> QCoro::Task<void> { delivered = co_await desktop.linux.keys().press(KeyPress::Paste, editor->pid()); };
    QCoro::Task<void> pressing = pressPaste();
    settle(XTestKeyEvents::keyLoan * 2);
    ::kill(editor->pid(), SIGCONT);
    EXPECT_TRUE(waitFor([&] { return delivered.has_value(); }, 30s));
    EXPECT_EQ(delivered, KeyDelivery::sent);
    EXPECT_TRUE(waitFor([&] { return editor->echoedText() == QStringLiteral("one late"); }))
        << "the editor read: " << editor->echoedKeyPresses().join(u", ").toStdString();
}

} // namespace
} // namespace qm::test
