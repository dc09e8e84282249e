// The Wayland services against the session's real compositor. Its clipboard is read and written by
// wl-clipboard (another program, as the user's copies are), and the keys go to the test editor running
// as a native Wayland program.
#include "DesktopSupport.h"

#include "linux_platform/DataControlClipboard.h"
#include "linux_platform/PortalKeys.h"
#include "linux_platform/QtPlatformChoice.h"
#include "linux_platform/QtScreens.h"
#include "linux_platform/X11Connection.h"
#include "linux_platform/VirtualKeyboardKeys.h"
#include "linux_platform/WaylandConnection.h"
#include "linux_platform/QtServices.h"
#include "platform/Clipboard.h"
#include "platform/Platform.h"

#include <QCoroTask>

#include <QElapsedTimer>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>


namespace qm {
namespace {

using namespace test;

// The session's compositor, as scripts/headless-desktop starts it (QM_SESSION=gnome|kde|sway).
QString desktopName() { return qEnvironmentVariable("XDG_CURRENT_DESKTOP"); }
bool offersDataControl() { return desktopName() == u"sway"_qs || desktopName() == u"KDE"_qs; }
bool offersVirtualKeyboard() { return desktopName() == u"sway"_qs; }
// KDE's portal starts a keyboard-only remote-desktop session without asking; GNOME's asks the user.
bool grantsRemoteKeysUnasked() { return desktopName() == u"KDE"_qs; }
bool asksBeforeSendingKeys() { return desktopName() == u"GNOME"_qs; }

// Programs started by the tests run as native Wayland programs.
QProcessEnvironment waylandEnvironment()
{
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    env.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
    env.remove(QStringLiteral("DISPLAY"));
    return env;
}

class WaylandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        chooseQtPlatform(); // as the program does: our windows are Xwayland's
        application();
        if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) GTEST_SKIP() << "runs inside a Wayland session";
        m_wayland = std::make_unique<WaylandConnection>();
        ASSERT_TRUE(m_wayland->connected());
        m_clipboard = std::make_unique<DataControlClipboard>(*m_wayland);
        m_virtualKeys = std::make_unique<VirtualKeyboardKeys>(*m_wayland, m_clock);
        // Each compositor offers what it offers: never more, and never less than measured.
        EXPECT_EQ(m_clipboard->available(), offersDataControl()) << desktopName().toStdString();
        EXPECT_EQ(m_virtualKeys->available(), offersVirtualKeyboard()) << desktopName().toStdString();
        if (!m_virtualKeys->available())
            m_portalKeys = std::make_unique<PortalKeys>(m_clock, m_defaults, [](ProcessId) { return std::optional<AXElement>(); });
    }
    KeyEvents& keys() { return m_portalKeys ? static_cast<KeyEvents&>(*m_portalKeys) : *m_virtualKeys; }


    // Runs wl-copy or wl-paste as another program would, the event loop turning meanwhile (we may be
    // the clipboard's owner, answering its request). Its output, or nothing when it failed.
    std::optional<QByteArray> wl(const QString& program, const QStringList& arguments, const QByteArray& input = {})
    {
        QProcess process;
        process.setProcessEnvironment(waylandEnvironment());
        process.start(program, arguments);
        if (!input.isNull()) process.write(input);
        process.closeWriteChannel();
        const bool ended = waitFor([&] { return process.state() == QProcess::NotRunning; }, 20s);
        if (!ended || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return std::nullopt;
        return process.readAllStandardOutput();
    }
    std::optional<QByteArray> paste(const QString& type = {})
    {
        QStringList arguments{QStringLiteral("--no-newline")};
        if (!type.isEmpty()) arguments << QStringLiteral("--type") << type;
        return wl(QStringLiteral("wl-paste"), arguments);
    }

    KeyDelivery press(KeyPress key) { return QCoro::waitFor(keys().press(key, 0)); }

    QtClock m_clock;
    MemoryDefaults m_defaults;
    std::unique_ptr<WaylandConnection> m_wayland;
    std::unique_ptr<DataControlClipboard> m_clipboard;
    std::unique_ptr<VirtualKeyboardKeys> m_virtualKeys;
    std::unique_ptr<PortalKeys> m_portalKeys;
};

// What the user copied in a native program, in any format, is read whole, replaced by ours, and put
// back exactly, through the clipboard the desktop's services choose: data control on sway and KDE,
// Xwayland's clipboard on GNOME (whose own bridge carries it to native programs). None of it takes
// the keyboard focus from the program the user works in.
TEST_F(WaylandTest, TheUsersClipboardIsReadAndRestoredInEveryFormat)
{
    test::Desktop desktop;
    Clipboard& clipboard = desktop.linux.platform().clipboard;
    Program editor(QStringLiteral(QM_TEST_EDITOR), {QStringLiteral("--text"), QStringLiteral("abc")}, waylandEnvironment());
    ASSERT_TRUE(waitFor([&] {
        clickToFocusOnGnome();
        return editor.waitForLine("focused", 2s);
    }, 60s)) << "the editor never had the keyboard focus";
    const QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR" + QByteArray(70000, '\x7f'), 16 + 70000);
    struct Case {
        QString type;
        QByteArray bytes;
    };
    const Case cases[] = {
        {QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("Grüße 😀 中文 e\u0301").toUtf8()},
        {QStringLiteral("text/html"), QByteArray("<b>bold</b> & <i>more</i>")},
        {QStringLiteral("image/png"), png},
    };
    // Without data control (GNOME) wl-copy and wl-paste each hold the focus for a moment, and a busy
    // editor may say so after the tool has ended (or say nothing, when the focus came back before
    // its own round trip): ours is counted only once the editor has the focus and has been quiet
    // about it for a while, or a late loss of theirs would be taken for ours.
    const auto focusSettled = [&] {
        qsizetype said = -1;
        QElapsedTimer quiet;
        return waitFor([&] {
            const qsizetype now = editor.timesSaid("focused") + editor.timesSaid("unfocused");
            if (now != said) {
                said = now;
                quiet.start();
            }
            return editor.focused() && quiet.elapsed() >= 2000;
        }, 60s);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type.toStdString());
        ASSERT_TRUE(wl(QStringLiteral("wl-copy"), {QStringLiteral("--type"), c.type}, c.bytes));
        ASSERT_TRUE(focusSettled()) << "the editor never had the focus back from wl-copy";
        const qsizetype focusLosses = editor.timesSaid("unfocused");
        std::vector<ClipboardItem> snapshot;
        ASSERT_TRUE(waitFor([&] { return !(snapshot = clipboard.items()).empty() && snapshot[0].data(c.type) == c.bytes; }, 10s));
        ASSERT_EQ(snapshot.size(), 1u);

        ASSERT_TRUE(clipboard.writeString(QStringLiteral("marker ✓")));
        EXPECT_EQ(clipboard.string(), QStringLiteral("marker ✓"));
        // (KWin leaves wl-paste waiting on an empty clipboard: asked of our own reading.)
        clipboard.clear();
        EXPECT_TRUE(clipboard.items().empty());
        EXPECT_FALSE(clipboard.string());
        ASSERT_TRUE(clipboard.writeString(QStringLiteral("marker ✓")));
        settle(300ms);
        EXPECT_EQ(editor.timesSaid("unfocused"), focusLosses) << "reaching the clipboard took the keyboard focus";
        EXPECT_EQ(paste(), QStringLiteral("marker ✓").toUtf8());

        ASSERT_TRUE(clipboard.writeItems(snapshot));
        EXPECT_EQ(paste(c.type), c.bytes);
    }
}

// A copy by another program takes the clipboard from us, and we say so instead of claiming it.
TEST_F(WaylandTest, AnotherProgramsCopyReplacesOurs)
{
    if (!m_clipboard->available()) GTEST_SKIP() << desktopName().toStdString() << " offers no data control";
    ASSERT_TRUE(m_clipboard->writeString(QStringLiteral("ours")));
    ASSERT_TRUE(wl(QStringLiteral("wl-copy"), {QStringLiteral("theirs")}));
    EXPECT_EQ(m_clipboard->string(), QStringLiteral("theirs"));
    EXPECT_EQ(m_clipboard->data(ClipboardType::plainText), QByteArray("theirs"));
}

// Copy, Shift+Left and Paste reach a native Wayland program as those keys and nothing else, through the
// keys and clipboard the desktop's services choose: on sway the virtual keyboard and data control, on
// KDE the remote-desktop portal and data control, on GNOME the remote-desktop portal (its consent
// dialog answered as the user does) and Xwayland's clipboard. The program's text changes only as
// those keys should make it, and it keeps the keyboard focus.
TEST_F(WaylandTest, KeysReachANativeProgramExactly)
{
    test::Desktop desktop;
    Platform platform = desktop.linux.platform();
    std::unique_ptr<Program> consent;
    if (asksBeforeSendingKeys()) consent = std::make_unique<Program>(QStringLiteral(QM_ANSWER_PORTAL_DIALOG), QStringList{QStringLiteral("share")});
    const QString text = QStringLiteral("Ça va? Héllo 😀 wörld");
    Program editor(QStringLiteral(QM_TEST_EDITOR),
                   {QStringLiteral("--text"), text, QStringLiteral("--select"), QStringLiteral("13"), QStringLiteral("8")},
                   waylandEnvironment());
    ASSERT_TRUE(editor.waitForLine("ready"));
    ASSERT_TRUE(waitFor([&] {
        activateOnGnome(editor.pid());
        return editor.waitForLine("focused", 2s);
    }, 60s)) << "the editor never had the keyboard focus";
    const ProcessId pid = editor.pid();
    ASSERT_TRUE(platform.keys.canReach(pid));
    const auto press = [&](KeyPress key) { return QCoro::waitFor(platform.keys.press(key, pid)); };
    const auto copied = [&] { return platform.clipboard.string().value_or(QString()); };

    platform.clipboard.writeString(QStringLiteral("before"));
    EXPECT_EQ(press(KeyPress::Copy), KeyDelivery::sent);
    if (consent) {
        EXPECT_TRUE(consent->waitForLine("answered", 0ms)) << "the keys went out before the user allowed them";
        // The dialog had the focus; it comes back to the editor when the dialog closes.
        ASSERT_TRUE(waitFor([&] { return editor.focused(); }, 60s)) << "the editor never had the focus back";
    }
    EXPECT_TRUE(waitFor([&] { return copied() == QStringLiteral("😀 wörld"); }, 10s)) << copied().toStdString();

    const QString replacement = QStringLiteral("中文 e\u0301 👍");
    ASSERT_TRUE(platform.clipboard.writeString(replacement));
    EXPECT_EQ(press(KeyPress::Paste), KeyDelivery::sent);
    const QString pasted = QStringLiteral("Ça va? Héllo ") + replacement;
    EXPECT_TRUE(waitFor([&] { return editor.echoedText() == pasted; }, 10s)) << editor.echoedText().value_or(QString()).toStdString();

    // Two characters back over the emoji and the space before it, then copied.
    EXPECT_EQ(press(KeyPress::ExtendSelectionLeft), KeyDelivery::sent);
    EXPECT_EQ(press(KeyPress::ExtendSelectionLeft), KeyDelivery::sent);
    EXPECT_EQ(press(KeyPress::Copy), KeyDelivery::sent);
    EXPECT_TRUE(waitFor([&] { return copied() == QStringLiteral(" 👍"); }, 10s)) << copied().toStdString();
    settle(200ms);
    EXPECT_EQ(editor.echoedText(), pasted); // no key was typed as text
    EXPECT_TRUE(editor.focused());
}

// The portal's first key waits for the keyboard focus to come back where it was before the session
// was asked for (GNOME's dialog holds it meanwhile), and goes nowhere while it does not come back.
// The program's focus is played by the test: its element is away until the session has started.
TEST_F(WaylandTest, ThePortalsFirstKeyWaitsForTheFocusToComeBack)
{
    if (!m_portalKeys) GTEST_SKIP() << desktopName().toStdString() << " has no remote-desktop portal in use";
    struct Held final : ElementRef {
        bool sameAs(const ElementRef& other) const override { return &other == this; }
    };
    const AXElement field(std::make_shared<const Held>());
    struct Case {
        const char* name;
        std::optional<Milliseconds> backAfter; // after the session started; never when empty
        KeyDelivery expected;
    };
    for (const Case& c : {Case{"comes back", 1500ms, KeyDelivery::sent}, Case{"never comes back", std::nullopt, KeyDelivery::unavailable}}) {
        std::unique_ptr<Program> consent;
        if (asksBeforeSendingKeys()) consent = std::make_unique<Program>(QStringLiteral(QM_ANSWER_PORTAL_DIALOG), QStringList{QStringLiteral("share")});
        int asked = 0;
        std::optional<Milliseconds> startedAt;
        PortalKeys keys(m_clock, m_defaults, [&](ProcessId) -> std::optional<AXElement> {
            if (asked++ == 0) return field; // before the session: the program has the focus
            if (!startedAt) startedAt = m_clock.now();
            if (c.backAfter && m_clock.now() - *startedAt >= *c.backAfter) return field;
            return std::nullopt;
        });
        const KeyDelivery delivery = QCoro::waitFor(keys.press(KeyPress::Copy, 4242));
        const Milliseconds returnedAt = m_clock.now();
        EXPECT_EQ(delivery, c.expected) << c.name;
        ASSERT_TRUE(startedAt) << c.name << ": the key did not wait for the focus";
        const Milliseconds waited = returnedAt - *startedAt;
        EXPECT_GE(waited, c.backAfter.value_or(PortalKeys::focusReturnLimit - 100ms)) << c.name; // the limit runs from the start
        if (consent) {
            EXPECT_TRUE(consent->waitForLine("answered", 0ms)) << c.name;
        }
    }
}

// The panel shows above the user's native Wayland program and leaves it the keyboard focus: the
// program never loses it, and a paste still lands there.
TEST_F(WaylandTest, ThePanelShowsWithoutTakingTheKeyboardFocus)
{
    if (!offersVirtualKeyboard() && !grantsRemoteKeysUnasked())
        GTEST_SKIP() << desktopName().toStdString() << " asks the user before it lets keys be sent";
    if (!m_clipboard->available()) GTEST_SKIP() << desktopName().toStdString() << " offers no data control";
    Program editor(QStringLiteral(QM_TEST_EDITOR), {QStringLiteral("--text"), QStringLiteral("abc")}, waylandEnvironment());
    ASSERT_TRUE(editor.waitForLine("focused"));

    X11Connection x;
    ASSERT_TRUE(x.display());
    QtScreens screens(x);
    QWidget panel;
    panel.resize(460, 300);
    screens.prepareFloatingWindow(panel);
    panel.move(40, 40);
    panel.show();
    // Exposed: the X server mapped it and shows some of it.
    ASSERT_TRUE(waitFor([&] { return panel.windowHandle() && panel.windowHandle()->isExposed(); }));
    settle(400ms); // a compositor that hands it the focus does so at once
    EXPECT_FALSE(editor.waitForLine("unfocused", 0ms)) << "the panel took the keyboard focus";

    ASSERT_TRUE(m_clipboard->writeString(QStringLiteral("Ω")));
    EXPECT_EQ(press(KeyPress::Paste), KeyDelivery::sent);
    // The caret starts at the beginning.
    EXPECT_TRUE(waitFor([&] { return editor.echoedText() == QStringLiteral("Ωabc"); }, 10s))
        << editor.echoedText().value_or(QString()).toStdString();
    EXPECT_FALSE(panel.isActiveWindow());
}

// Without the protocol nothing is sent, and the delivery says so.
TEST(WaylandAbsentTest, WithoutACompositorNoKeyIsSentAndTheClipboardIsNotClaimed)
{
    application();
    WaylandConnection none("qm-no-such-wayland-socket");
    QtClock clock;
    VirtualKeyboardKeys keys(none, clock);
    DataControlClipboard clipboard(none);
    EXPECT_FALSE(keys.canReach(1));
    EXPECT_EQ(QCoro::waitFor(keys.press(KeyPress::Paste, 1)), KeyDelivery::unavailable);
    EXPECT_FALSE(clipboard.available());
    EXPECT_FALSE(clipboard.writeString(QStringLiteral("x")));
    EXPECT_TRUE(clipboard.items().empty());
    EXPECT_FALSE(clipboard.string());
}

} // namespace
} // namespace qm
