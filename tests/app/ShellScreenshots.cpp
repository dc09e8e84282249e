// Renders the tray popup (with and without accessibility access) and both settings tabs in every
// account state to PNG files, under the offscreen platform, so a person can look at them.
// usage: qm_shell_screenshots OUTPUT_DIR
#include "app/MenuBarPopup.h"
#include "settings/AccountActions.h"
#include "settings/CaptureHotkey.h"
#include "settings_window/SettingsWindow.h"
#include "sim/SimDesktop.h"
#include "core/DesktopTrigger.h"
#include "linux_platform/DesktopShortcutRules.h"
#include "linux_platform/LinuxRules.h"
#include "update/AppUpdater.h"

#include "../backend/ScriptedServer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <cstdio>

namespace {

using namespace qm;

// Answers the window's hotkey queries without a real recorder. It reports the default combination
// and the registration held in `state`, and every recording counts as registered. The desktop loop
// sets `state` per case, so only kde-keys-held shows heldByDesktop.
class Recorder final : public CaptureHotkeyRecorder {
public:
    std::optional<KeyCombination> combination() const override { return CaptureHotkey::defaultCombination; }
    ShortcutRegistration registration() const override { return state; }
    ShortcutRegistration record(const std::optional<KeyCombination>&) override { return ShortcutRegistration::registered; }
    ShortcutRegistration state = ShortcutRegistration::registered;
};

// Sizes the widget to its layout and lets pending events run, so the grab shows the settled
// layout. It writes dir/name.png and prints "wrote" or "FAILED" with the path. A false return
// clears main's `ok`, so one failed file makes the exit code 1.
bool save(QWidget& widget, const QDir& dir, const QString& name)
{
    widget.adjustSize();
    QApplication::processEvents();
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    const bool ok = widget.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// Runs the event loop in 20 ms slices until the condition holds or 10 s pass. A timeout returns
// quietly, so the screenshot then shows whatever state was reached.
void waitFor(const std::function<bool()>& condition)
{
    QElapsedTimer t;
    t.start();
    while (!condition() && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A desktop as the real rules describe it, from the paths the program chooses there.
class RulesDesktop final : public DesktopSetup {
public:
    // Every answer below is derived from these paths alone.
    explicit RulesDesktop(session_rules::SessionPaths paths) : m_paths(paths) {}
    QStringList limitations() const override { return session_rules::limitations(m_paths); }
    // With no combination it passes modifiers 0 and an empty keysym name. The trigger command line
    // is always built from the same fixed helper path.
    DesktopShortcutSetup shortcutSetup(const std::optional<KeyCombination>& c) const override
    {
        return desktop_shortcut_rules::setupFor(
            m_paths, c ? c->carbonModifiers : 0, c ? linux_rules::keysymNameForCarbonKeyCode(c->carbonKeyCode) : QString(),
            DesktopTrigger::commandLine({QStringLiteral("/usr/libexec/quillmate/quillmate-trigger")}));
    }
    // Install and remove both finish at once with `result`. main sets `result` before pressing the
    // Add button, so the window shows that outcome.
    QCoro::Task<DesktopShortcutResult> installShortcut(KeyCombination) override { co_return answer(); }
    QCoro::Task<DesktopShortcutResult> removeShortcut() override { co_return answer(); }
    DesktopShortcutResult result{DesktopShortcutOutcome::created, {}};

private:
    DesktopShortcutResult answer() const { return result; }
    session_rules::SessionPaths m_paths;
};

// `name` becomes the file-name suffix. `set` puts Settings and AccountActions into that state
// after the window is shown.
struct State {
    const char* name;
    std::function<void(Settings&, AccountActions&)> set;
};

} // namespace

int main(int argc, char** argv)
{
    // This must be set before QApplication is built, because the platform plugin is picked at
    // construction. Offscreen rendering needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    QDir dir(QString::fromLocal8Bit(argv[1]));
    // Creates the output directory, parents included, when it does not exist yet.
    dir.mkpath(QStringLiteral("."));
    bool ok = true;

    {
        sim::SimDesktop desktop;
        AppUpdater updater(QJsonObject{}, desktop.platform());
        // One popup per access state, first without access and then with it. Each gets a new
        // AccessibilityAccess built after the flag is set.
        for (const bool granted : {false, true}) {
            desktop.accessibilityTrusted = granted;
            AccessibilityAccess access(desktop.platform().permission, desktop.clock());
            MenuBarPopup popup(access, updater, {});
            popup.show();
            ok &= save(popup, dir, granted ? QStringLiteral("tray-popup-with-access")
                                           : QStringLiteral("tray-popup-without-access"));
        }
    }

    // Starting a device session gets a link session back, and every other request (the polls)
    // answers pending. So waiting-for-browser stays waiting.
    test::ScriptedServer server([](const test::ReceivedRequest& r) {
        if (r.path == "/api/v1/device-sessions/start")
            return test::ScriptedAnswer{200, R"({"deviceSessionId":"s","userCode":"WXYZ-1234","verificationUrl":"https://quillmate.example/link","pollToken":"p","pollIntervalSeconds":5})"};
        return test::ScriptedAnswer{200, R"({"status":"pending"})"};
    });
    // Returns a setter for one raw subscription status. All linked states share the account, token
    // and style prompt and differ only in that status.
    const auto linked = [](const char* status) {
        return [status](Settings& settings, AccountActions&) {
            settings.setAccountSession(AccountSession{QStringLiteral("ada@example.com"), QStringLiteral("token"), QStringLiteral("d1")});
            settings.setSubscriptionStatusRaw(QString::fromLatin1(status));
            settings.setBaseStylePrompt(QStringLiteral("Keep my British spelling. Prefer short sentences."));
        };
    };
    const std::vector<State> states{
        {"not-linked", [](Settings&, AccountActions&) {}},
        {"waiting-for-browser", [](Settings&, AccountActions& actions) {
             // Linking runs asynchronously, so the shot waits until the start answer has produced
             // a link session, or 10 s pass.
             actions.startDeviceLink();
             waitFor([&] { return actions.linkSession().has_value(); });
         }},
        {"linked-active", linked("active")},
        {"linked-grace", linked("grace")},
        {"linked-expired", linked("expired")},
        {"linked-past_due", linked("past_due")},
        {"linked-unpaid", linked("unpaid")},
        {"linked-inactive", linked("inactive")},
        {"linked-unknown", linked("unknown")},
        {"error-and-status", [linked](Settings& settings, AccountActions& actions) {
             // Links first, then points the backend at port 1 so that signOut's request fails. It
             // waits until the actions stop working, so the error and the status show together.
             linked("active")(settings, actions);
             settings.setBackendBaseURL(QStringLiteral("http://127.0.0.1:1")); // nothing listens there
             actions.signOut();
             waitFor([&] { return !actions.isWorking(); });
         }},
    };
    for (const State& state : states) {
        sim::SimDesktop desktop;
        // Only the state names starting with "linked" get accessibility access. not-linked,
        // waiting-for-browser and error-and-status render without it.
        desktop.accessibilityTrusted = QByteArray(state.name).startsWith("linked");
        // Set in the defaults before Settings is built, so account requests reach the scripted
        // server.
        desktop.defaults().insert(QStringLiteral("backend_base_url"), QString::fromStdString(server.origin()));
        QNetworkAccessManager network;
        Settings settings(desktop.platform().defaults, desktop.platform().secrets, QJsonObject{});
        AccountActions actions(settings, desktop.clock(), desktop.platform().workspace, network, QStringLiteral("host"));
        Recorder recorder;
        SettingsWindow window(settings, actions, desktop.platform().permission, desktop.clock(), recorder,
                              BuildIdentity{QStringLiteral("0.1.0"), BuildIdentity::Channel::dev});
        window.show();
        state.set(settings, actions);
        // Each state writes two files, settings-writing-NAME and settings-account-NAME.
        for (const SettingsTabID tab : {SettingsTabID::writing, SettingsTabID::account}) {
            window.selectTab(tab);
            const QString tabName = tab == SettingsTabID::writing ? QStringLiteral("writing") : QStringLiteral("account");
            ok &= save(window, dir, QStringLiteral("settings-%1-%2").arg(tabName, QString::fromLatin1(state.name)));
        }
    }
    // The desktop's card, scrolled into view, on GNOME without a tray and on sway.
    using namespace session_rules;
    // The fields assigned after choosePaths replace what it chose, so each card shows these exact
    // paths.
    SessionPaths gnome = choosePaths(SessionType::wayland, Desktop::gnome, {});
    gnome.keys = KeysPath::remoteDesktop;
    gnome.panel = PanelPath::x11Window;
    SessionPaths sway = choosePaths(SessionType::wayland, Desktop::wlroots, {});
    sway.keys = KeysPath::virtualKeyboard;
    sway.clipboard = ClipboardPath::dataControl;
    sway.panel = PanelPath::x11Window;
    SessionPaths kde = choosePaths(SessionType::wayland, Desktop::kde, DesktopOffers{true});
    kde.keys = KeysPath::remoteDesktop;
    kde.clipboard = ClipboardPath::dataControl;
    kde.panel = PanelPath::x11Window;
    struct DesktopState {
        const char* name;
        SessionPaths paths;
        bool trayless;
        std::optional<DesktopShortcutResult> pressed; // the Add button pressed, answered so
        ShortcutRegistration registration = ShortcutRegistration::registered;
    };
    const std::vector<DesktopState> desktops{
        {"gnome-without-tray", gnome, true, std::nullopt},
        {"gnome-shortcut-added", gnome, true, DesktopShortcutResult{DesktopShortcutOutcome::created, {}}},
        {"gnome-shortcut-failed", gnome, true,
         DesktopShortcutResult{DesktopShortcutOutcome::failed,
                               QStringLiteral("the keys are already those of the GNOME shortcut \u201cTerminal\u201d")}},
        {"sway", sway, false, std::nullopt},
        {"kde-keys-held", kde, false, std::nullopt, ShortcutRegistration::heldByDesktop},
    };
    for (const DesktopState& state : desktops) {
        sim::SimDesktop desktop;
        desktop.accessibilityTrusted = true;
        QNetworkAccessManager network;
        Settings settings(desktop.platform().defaults, desktop.platform().secrets, QJsonObject{});
        AccountActions actions(settings, desktop.clock(), desktop.platform().workspace, network, QStringLiteral("host"));
        Recorder recorder;
        recorder.state = state.registration;
        RulesDesktop rules(state.paths);
        SettingsWindow window(settings, actions, desktop.platform().permission, desktop.clock(), recorder,
                              BuildIdentity{QStringLiteral("0.1.0"), BuildIdentity::Channel::dev});
        // Left empty when the desktop has a tray. When set, the window gets program actions that
        // do nothing (the second returns true).
        std::optional<SettingsWindow::ProgramActions> trayless;
        if (state.trayless) trayless = SettingsWindow::ProgramActions{[] {}, [] { return true; }, [] {}};
        window.addDesktopSection(rules, trayless);
        window.selectTab(SettingsTabID::account);
        window.show();
        // Only the GNOME cases press the button. The answer is stored first, then every button
        // labelled "Add to GNOME Shortcuts" is clicked. Processing events afterwards lets the
        // immediate answer reach the window before the grab.
        if (state.pressed) {
            rules.result = *state.pressed;
            for (QPushButton* b : window.findChildren<QPushButton*>())
                if (b->text() == QLatin1String("Add to GNOME Shortcuts")) b->click();
            QApplication::processEvents();
        }
        // Layout is settled before scrolling, because the scroll bar's maximum depends on it. Each
        // visible scroll area is then moved to its end.
        window.adjustSize();
        QApplication::processEvents();
        for (QScrollArea* area : window.findChildren<QScrollArea*>())
            if (area->isVisible()) area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        ok &= save(window, dir, QStringLiteral("settings-desktop-%1").arg(QString::fromLatin1(state.name)));
    }
    // 0 when every file was written, 1 when any failed; wrong usage returned 2 earlier.
    return ok ? 0 : 1;
}
