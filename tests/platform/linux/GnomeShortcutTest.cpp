// GNOME's custom shortcut, made by the settings window's button inside the headless GNOME session:
// what GNOME's settings hold afterwards, read by gsettings as GNOME's own tools read them, and the
// shortcut pressed on GNOME's keyboard running our trigger.
#include "DesktopSupport.h"

#include "core/AppIdentity.h"
#include "core/DesktopTrigger.h"
#include "core/TriggerCommand.h"
#include "linux_platform/DesktopShortcutRules.h"
#include "linux_platform/LinuxDesktopSetup.h"
#include "settings/CaptureHotkey.h"
#include "settings_window/DesktopSection.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

// Failures show the texts themselves.
void PrintTo(const QString& text, std::ostream* out) { *out << text.toStdString(); }

namespace qm {
namespace {

using namespace test;
using desktop_shortcut_rules::ownPath;

// The list schema's custom-keybindings key holds the entry paths in order. The entry schema is
// relocatable, so every read or write of it names a path as "schema:path".
const QString listSchema = QString::fromLatin1(GnomeCustomShortcut::listSchema);
const QString entrySchema = QString::fromLatin1(GnomeCustomShortcut::entrySchema);
// The user's own entry, set up before each test. Ours lives at ownPath and must be added beside
// this one, never over it.
const QString usersPath = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/");
// In these tests command and option become GNOME's Control and Alt: the test expects this
// combination to be written as '<Control><Alt>k'.
const KeyCombination ctrlAltK{0x28, CarbonModifier::command | CarbonModifier::option};
// The Carbon control modifier becomes Super here, so this combination collides with the user's
// '<Super>t' binding.
const KeyCombination superT{0x11, CarbonModifier::control};

// A substring match, so a colon-separated list that includes GNOME counts too. An unset variable
// gives an empty string, and the test is skipped.
bool onGnome() { return qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QLatin1String("GNOME")); }

// gsettings as another program: its output, trimmed.
QString gsettings(const QStringList& arguments)
{
    // If gsettings cannot start, the state is already NotRunning, so this returns an empty string
    // at once instead of waiting.
    QProcess process;
    process.start(QStringLiteral("gsettings"), arguments);
    waitFor([&] { return process.state() == QProcess::NotRunning; }, 30s);
    // Trimming drops gsettings' trailing newline, so results compare directly with printed values
    // such as "'Terminal'".
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}
QString entry(const QString& path, const char* key)
{
    return gsettings({QStringLiteral("get"), entrySchema + u':' + path, QString::fromLatin1(key)});
}
QString list() { return gsettings({QStringLiteral("get"), listSchema, QStringLiteral("custom-keybindings")}); }

// Stands in for the running Quillmate on the session bus: counts the trigger calls that reach it.
class RunningQuillmate final : public QDBusVirtualObject {
public:
    // Both registrations must succeed. Because && stops early, the service name is never claimed
    // if the object path is already taken.
    RunningQuillmate()
    {
        auto bus = QDBusConnection::sessionBus();
        registered = bus.registerVirtualObject(QString::fromLatin1(AppIdentity::busObjectPath), this)
                     && bus.registerService(QString::fromLatin1(AppIdentity::bundleIdentifier));
    }
    // Undoes the constructor in reverse order so the next test can register the same name and path
    // again.
    ~RunningQuillmate() override
    {
        auto bus = QDBusConnection::sessionBus();
        bus.unregisterService(QString::fromLatin1(AppIdentity::bundleIdentifier));
        bus.unregisterObject(QString::fromLatin1(AppIdentity::busObjectPath));
    }
    QString introspect(const QString&) const override { return {}; }
    // Returning false leaves every other call to Qt. A trigger call gets an empty reply so the
    // caller does not wait out its timeout.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() != QLatin1String(AppIdentity::bundleIdentifier)
            || message.member() != QLatin1String(AppIdentity::busTriggerMethod))
            return false;
        ++triggers;
        connection.send(message.createReply());
        return true;
    }
    bool registered = false;
    int triggers = 0;
};

// Keys pressed on GNOME's own keyboard (a remote-desktop session of mutter's), as the user presses them.
void pressOnGnome(const std::vector<quint32>& keysyms)
{
    // Drives mutter's remote-desktop interface. It creates a session, starts it, sends key events,
    // and stops it. Only CreateSession's reply is checked, and errors from the later calls are
    // ignored.
    const QString service = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
    auto bus = QDBusConnection::sessionBus();
    const QDBusMessage created = bus.call(QDBusMessage::createMethodCall(
        service, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), service, QStringLiteral("CreateSession")));
    ASSERT_EQ(created.type(), QDBusMessage::ReplyMessage) << created.errorMessage().toStdString();
    // The session's object path comes back as the reply's first argument. Every later call goes to
    // that path.
    const QString path = created.arguments().first().value<QDBusObjectPath>().path();
    const auto call = [&](const QString& method, const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, service + QStringLiteral(".Session"), method);
        message.setArguments(arguments);
        bus.call(message);
    };
    call(QStringLiteral("Start"), {});
    // Keys go down in the order given and come up in reverse, as a person lets go of the letter
    // before the modifiers.
    for (const quint32 keysym : keysyms) call(QStringLiteral("NotifyKeyboardKeysym"), {keysym, true});
    for (auto k = keysyms.rbegin(); k != keysyms.rend(); ++k) call(QStringLiteral("NotifyKeyboardKeysym"), {*k, false});
    call(QStringLiteral("Stop"), {});
}

class Recorder final : public CaptureHotkeyRecorder {
public:
    // Starts at the default combination, which the first press turns into Ctrl+Alt+Shift+G.
    std::optional<KeyCombination> combination() const override { return current; }
    ShortcutRegistration registration() const override { return ShortcutRegistration::registered; }
    // Emits changed so anything watching the recorder sees the new combination before the next
    // button press reads it.
    ShortcutRegistration record(const std::optional<KeyCombination>& c) override
    {
        current = c;
        emit changed();
        return ShortcutRegistration::registered;
    }
    std::optional<KeyCombination> current = CaptureHotkey::defaultCombination;
};

class GnomeShortcut : public ::testing::Test {
protected:
    // The application must exist before any widget is made. The user's entry and the list are
    // written before LinuxDesktopSetup is built, so it sees an existing custom shortcut.
    void SetUp() override
    {
        application();
        if (!onGnome()) GTEST_SKIP() << "runs inside the headless GNOME session";
        // The user's own custom shortcut, as GNOME's keyboard settings make one.
        for (const auto& [key, value] : {std::pair{"name", "'Terminal'"}, {"command", "'kgx'"}, {"binding", "'<Super>t'"}})
            gsettings({QStringLiteral("set"), entrySchema + u':' + usersPath, QString::fromLatin1(key), QString::fromLatin1(value)});
        gsettings({QStringLiteral("set"), listSchema, QStringLiteral("custom-keybindings"), QStringLiteral("['%1']").arg(usersPath)});
        ASSERT_EQ(list(), QStringLiteral("['%1']").arg(usersPath));
        setup = std::make_unique<LinuxDesktopSetup>(desktop.linux.paths(), trigger);
        // Stops the test unless the setup chose GNOME's custom-shortcut route for this
        // combination.
        ASSERT_EQ(setup->shortcutSetup(recorder.current).kind, DesktopShortcutKind::gnomeCustom);
        section = std::make_unique<DesktopSection>(*setup, recorder);
        section->show();
    }
    // Resets the user's entry, ours, and the list, so the next test starts from the same settings
    // even after a failed expectation.
    void TearDown() override
    {
        gsettings({QStringLiteral("reset-recursively"), entrySchema + u':' + usersPath});
        gsettings({QStringLiteral("reset-recursively"), entrySchema + u':' + QString::fromLatin1(ownPath)});
        gsettings({QStringLiteral("reset"), listSchema, QStringLiteral("custom-keybindings")});
    }
    // Presses the button and waits for the card's answer.
    QString press(const char* title)
    {
        // The label is cleared first, so waiting for non-empty text sees the answer to this press
        // rather than the previous one.
        QLabel* result = section->findChild<QLabel*>(QStringLiteral("DesktopShortcutResult"));
        result->clear();
        // Clicks every button whose text matches the title.
        for (QPushButton* b : section->findChildren<QPushButton*>())
            if (b->text() == QLatin1String(title)) b->click();
        waitFor([&] { return !result->text().isEmpty(); }, 60s);
        return result->text();
    }
    void expectUsersUntouched()
    {
        EXPECT_EQ(entry(usersPath, "name"), QStringLiteral("'Terminal'"));
        EXPECT_EQ(entry(usersPath, "command"), QStringLiteral("'kgx'"));
        EXPECT_EQ(entry(usersPath, "binding"), QStringLiteral("'<Super>t'"));
    }

    // Members are destroyed in reverse order, so section goes before setup and recorder, which it
    // holds by reference.
    Desktop desktop;
    Recorder recorder;
    // The program's own choice would be this test binary with --trigger: the built helper instead.
    const QString trigger = DesktopTrigger::commandLine({QStringLiteral(QM_TRIGGER_HELPER)});
    std::unique_ptr<LinuxDesktopSetup> setup;
    std::unique_ptr<DesktopSection> section;
};

TEST_F(GnomeShortcut, TheButtonCreatesUpdatesAndRemovesOursAndLeavesTheUsersAlone)
{
    // Our entry is appended after the user's, keeping the user's entry first.
    const QString both = QStringLiteral("['%1', '%2']").arg(usersPath, QString::fromLatin1(ownPath));
    EXPECT_EQ(press("Add to GNOME Shortcuts"), QStringLiteral("Added Ctrl+Alt+Shift+G to GNOME's keyboard shortcuts."));
    EXPECT_EQ(list(), both);
    EXPECT_EQ(entry(QString::fromLatin1(ownPath), "name"), QStringLiteral("'Quillmate'"));
    EXPECT_EQ(entry(QString::fromLatin1(ownPath), "binding"), QStringLiteral("'<Control><Alt><Shift>g'"));
    EXPECT_EQ(entry(QString::fromLatin1(ownPath), "command"),
              desktop_shortcut_rules::printString(trigger));
    EXPECT_TRUE(TriggerCommand::isTriggerCommandLine(trigger));
    expectUsersUntouched();

    // Another combination: the same entry follows it, the list stays as it is.
    recorder.record(ctrlAltK);
    // The entry already exists, so pressing again rewrites its binding and reports an update
    // instead of adding a second path.
    EXPECT_EQ(press("Add to GNOME Shortcuts"), QStringLiteral("Updated Quillmate's GNOME keyboard shortcut to Ctrl+Alt+K."));
    EXPECT_EQ(list(), both);
    EXPECT_EQ(entry(QString::fromLatin1(ownPath), "binding"), QStringLiteral("'<Control><Alt>k'"));

    // The user's own keys are refused, and nothing changes.
    recorder.record(superT);
    EXPECT_EQ(press("Add to GNOME Shortcuts"),
              QStringLiteral("Could not change GNOME's keyboard shortcuts: the keys are already those of the GNOME "
                             "shortcut \u201cTerminal\u201d."));
    EXPECT_EQ(entry(QString::fromLatin1(ownPath), "binding"), QStringLiteral("'<Control><Alt>k'"));

    // Removing takes our path out of the list and resets our entry, leaving only the user's path.
    EXPECT_EQ(press("Remove from GNOME Shortcuts"), QStringLiteral("Removed Quillmate's shortcut from GNOME's keyboard shortcuts."));
    EXPECT_EQ(list(), QStringLiteral("['%1']").arg(usersPath));
    // A reset key reads back as its default, the empty string.
    EXPECT_EQ(entry(QString::fromLatin1(ownPath), "binding"), QStringLiteral("''")); // nothing of it left behind
    expectUsersUntouched();
    // A second remove finds nothing of ours and says so instead of failing.
    EXPECT_EQ(press("Remove from GNOME Shortcuts"), QStringLiteral("GNOME's keyboard shortcuts held no shortcut of Quillmate's."));
}

// An entry whose command is "quillmate --trigger" counts as ours wherever it sits: it is updated
// at custom1 and removed from there, and ownPath is never added.
TEST_F(GnomeShortcut, AShortcutMadeByHandFromTheReadmeIsUpdatedInPlace)
{
    const QString byHand = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom1/");
    gsettings({QStringLiteral("set"), entrySchema + u':' + byHand, QStringLiteral("command"), QStringLiteral("'quillmate --trigger'")});
    gsettings({QStringLiteral("set"), entrySchema + u':' + byHand, QStringLiteral("binding"), QStringLiteral("'<Super>g'")});
    const QString both = QStringLiteral("['%1', '%2']").arg(usersPath, byHand);
    gsettings({QStringLiteral("set"), listSchema, QStringLiteral("custom-keybindings"), both});

    EXPECT_EQ(press("Add to GNOME Shortcuts"), QStringLiteral("Updated Quillmate's GNOME keyboard shortcut to Ctrl+Alt+Shift+G."));
    EXPECT_EQ(list(), both);
    EXPECT_EQ(entry(byHand, "binding"), QStringLiteral("'<Control><Alt><Shift>g'"));
    EXPECT_EQ(press("Remove from GNOME Shortcuts"), QStringLiteral("Removed Quillmate's shortcut from GNOME's keyboard shortcuts."));
    EXPECT_EQ(list(), QStringLiteral("['%1']").arg(usersPath));
    expectUsersUntouched();
    // TearDown resets only custom0 and ownPath, so this entry is reset here.
    gsettings({QStringLiteral("reset-recursively"), entrySchema + u':' + byHand});
}

TEST_F(GnomeShortcut, PressedOnGnomesKeyboardItRunsOurTrigger)
{
    // Registered before the shortcut exists, so the trigger helper finds a running instance on the
    // bus when GNOME runs it.
    RunningQuillmate quillmate;
    ASSERT_TRUE(quillmate.registered);
    ASSERT_EQ(press("Add to GNOME Shortcuts"), QStringLiteral("Added Ctrl+Alt+Shift+G to GNOME's keyboard shortcuts."));

    // GNOME's custom shortcuts are run by its settings daemon's media-keys part, which the headless
    // session does not start by itself.
    QProcess mediaKeys;
    mediaKeys.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    mediaKeys.start(QStringLiteral("/usr/libexec/gsd-media-keys"), {});
    // waitForStarted takes milliseconds; a missing binary skips the test instead of failing it.
    if (!mediaKeys.waitForStarted(10000)) GTEST_SKIP() << "no gsd-media-keys on this machine";
    auto* bus = QDBusConnection::sessionBus().interface();
    // The daemon handles shortcuts only after it owns its bus name, so no keys are pressed before
    // then.
    EXPECT_TRUE(waitFor([&] { return bus->isServiceRegistered(QStringLiteral("org.gnome.SettingsDaemon.MediaKeys")).value(); }, 60s));

    // Ctrl+Alt+Shift+G, pressed again while the daemon may still be taking its keys from the shell.
    const std::vector<quint32> keys{0xffe3 /* Control_L */, 0xffe9 /* Alt_L */, 0xffe1 /* Shift_L */, 0x67 /* g */};
    // Each round presses the keys only while no trigger has arrived, then gives the trigger 3s to
    // arrive. A press that lands late is therefore never followed by another. The outer wait gives
    // up after 90s.
    const bool ran = waitFor([&] {
        if (quillmate.triggers == 0) pressOnGnome(keys);
        return waitFor([&] { return quillmate.triggers > 0; }, 3s);
    }, 90s);
    // Killed before the result is checked, so the daemon never outlives the test even when the
    // trigger did not run.
    mediaKeys.kill();
    mediaKeys.waitForFinished(10000);
    EXPECT_TRUE(ran);
}

} // namespace
} // namespace qm
