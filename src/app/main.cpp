// quillmate: the tray program, one per user session. Later starts hand their request to it.
#include "app/AccessibleScrollArea.h"
#include "app/AppDelegate.h"
#include "app/MenuBarPopup.h"
#include "app/PanelPresenter.h"
#include "app/SingleInstance.h"
#include "backend/QuillmateAPIClient.h"
#include "core/AppIdentity.h"
#include "core/DesktopTrigger.h"
#include "core/InformationDictionary.h"
#include "correction/PanelManager.h"
#include "linux_platform/LinuxDesktop.h"
#include "linux_platform/QtPlatformChoice.h"
#include "linux_platform/SecretServiceStore.h"
#include "linux_platform/TerminationSignals.h"
#include "settings/AccountActions.h"
#include "settings/AppRuntimeConfiguration.h"
#include "settings/JsonDefaultsStore.h"
#include "settings/Settings.h"
#include "settings_window/SettingsWindow.h"
#include "update/AppUpdater.h"

#include <QApplication>
#include <QCoroTask>
#include <QCursor>
#include <QIcon>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

namespace {

using namespace qm;

const char* const usage =
    "Usage: quillmate [--trigger | --trigger-command | --reset | --autostart | --version | --help]\n"
    "\n"
    "Quillmate proofreads, rewrites or translates the text you select in any program.\n"
    "Select text and press Ctrl+Alt+Shift+G (or the shortcut chosen in Settings).\n"
    "\n"
    "  (no option)  start Quillmate in the tray; when it is already running, open its\n"
    "               settings window instead\n"
    "  --trigger    correct the current selection now, exactly as the shortcut does\n"
    "  --trigger-command\n"
    "               print the command to bind to your desktop's own shortcut where\n"
    "               global key grabs do not work (Wayland); it does what --trigger\n"
    "               does, in a few milliseconds instead of half a second\n"
    "  --reset      clear the correction panel\n"
    "  --autostart  start as the login does: without a tray, open no window\n"
    "  --version    show the version\n"
    "  -h, --help   show this help\n";

void out(const char* text) { std::fputs(text, stdout); std::fflush(stdout); }

// Hands a request to the running instance; 0 when it took it.
int sendToRunning(int argc, char** argv, SingleInstance::Request request)
{
    QCoreApplication app(argc, argv);
    QString error;
    if (SingleInstance::send(request, &error)) return 0;
    std::fprintf(stderr, "quillmate: Quillmate is not running (%s). Start it with `quillmate` first.\n",
                 qPrintable(error));
    return 1;
}

// The floating panel as the shell uses it.
class FloatingPanel final : public PanelPresenter {
public:
    FloatingPanel(PanelManager& manager, std::function<void()> openSettings)
        : m_manager(manager), m_openSettings(std::move(openSettings))
    {
    }
    void setUp(CorrectionViewModel& viewModel, const CaptureHotkeyRecorder& hotkey) override
    {
        CorrectionView::Options options;
        options.openSettingsWindow = m_openSettings;
        options.hotkey = &hotkey;
        m_manager.setup(viewModel, options);
    }
    void showWithoutActivating() override { m_manager.show(false); }

private:
    PanelManager& m_manager;
    std::function<void()> m_openSettings;
};

} // namespace

int main(int argc, char** argv)
{
    bool autostarted = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h")) {
            out(usage);
            return 0;
        }
        if (!std::strcmp(arg, "--version")) {
            const QString version =
                InformationDictionary::main().value(QLatin1String(InformationDictionary::shortVersionKey)).toString();
            std::printf("quillmate %s\n", qPrintable(version));
            return 0;
        }
        if (!std::strcmp(arg, "--trigger")) return sendToRunning(argc, argv, SingleInstance::Request::trigger);
        if (!std::strcmp(arg, "--trigger-command")) {
            QCoreApplication app(argc, argv);
            std::printf("%s\n", qPrintable(DesktopTrigger::commandLineForThisProgram()));
            return 0;
        }
        if (!std::strcmp(arg, "--reset")) return sendToRunning(argc, argv, SingleInstance::Request::reset);
        if (!std::strcmp(arg, "--autostart")) {
            autostarted = true;
            continue;
        }
        std::fprintf(stderr, "quillmate: unknown option %s\n\n%s", arg, usage);
        return 2;
    }

    chooseQtPlatform();
    QApplication app(argc, argv);
    // Before any window exists: a screen reader may walk our windows from their first moment.
    AccessibleScrollArea::install();
    QApplication::setApplicationName(QString::fromLatin1(AppIdentity::productName));
    QApplication::setDesktopFileName(QString::fromLatin1(AppIdentity::bundleIdentifier));
    QApplication::setQuitOnLastWindowClosed(false);
    const QIcon icon(QStringLiteral(":/quillmate/org.quillmate.Quillmate.svg"));
    QApplication::setWindowIcon(icon);

    SingleInstance instance;
    switch (instance.claim()) {
    case SingleInstance::Claim::owned: break;
    case SingleInstance::Claim::heldByAnother:
        // Already running: it opens its settings window, and this start ends.
        return SingleInstance::send(SingleInstance::Request::openSettings) ? 0 : 1;
    case SingleInstance::Claim::noSessionBus:
        out("Quillmate: No session bus; running without the single-instance check.\n");
        break;
    }

    JsonDefaultsStore defaults(JsonDefaultsStore::standardFilePath());
    SecretServiceStore secrets;
    LinuxDesktop desktop(defaults, secrets);
    Platform platform = desktop.platform();
    Settings::setSharedStores(defaults, secrets);
    Settings& settings = Settings::shared();

    std::function<void()> openSettings;
    std::function<void()> quit;
    // An installed update restarts through the same orderly quit as the menu's.
    AppUpdater updates(InformationDictionary::main(), platform, [&] { quit(); });
    PanelManager panelManager(platform, settings);
    FloatingPanel panel(panelManager, [&] { openSettings(); });
    AppDelegate delegate(platform, settings, sharedURLSession(), panel);
    AccountActions account(settings, platform.clock, platform.workspace, sharedURLSession(),
                           AccountActions::computerName());

    std::unique_ptr<SettingsWindow> settingsWindow;
    openSettings = [&] {
        if (!settingsWindow) {
            settingsWindow = std::make_unique<SettingsWindow>(settings, account, platform.permission, platform.clock,
                                                              delegate.hotkeys(),
                                                              BuildIdentity::fromInfoDictionary(InformationDictionary::main()));
            // Without a tray the window is the only way to the tray's actions.
            std::optional<SettingsWindow::ProgramActions> trayless;
            if (!QSystemTrayIcon::isSystemTrayAvailable())
                trayless = SettingsWindow::ProgramActions{[&] { updates.checkForUpdates(); },
                                                          [&] { return updates.canCheckForUpdates(); }, [&] { quit(); }};
            settingsWindow->addDesktopSection(desktop.desktopSetup(), std::move(trayless));
            QObject::connect(&updates, &AppUpdater::canCheckForUpdatesChanged, settingsWindow.get(), &SettingsWindow::refresh);
        }
        // We run without a window of our own in front: come forward so the window is seen.
        settingsWindow->show();
        settingsWindow->raise();
        settingsWindow->activateWindow();
        platform.workspace.activateSelf();
    };

    // From the menu, or when the session ends: only once the keyring has taken every write under way.
    quit = [&] {
        if (settingsWindow) settingsWindow->hide();
        delegate.terminate([] { QApplication::quit(); });
    };
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::requested, &app, quit);

    // Made at the first click: asking for the grant costs a round trip to the accessibility bus,
    // which the launch need not wait for.
    std::unique_ptr<AccessibilityAccess> menuAccess;
    std::unique_ptr<MenuBarPopup> popup;
    QSystemTrayIcon tray(icon);
    tray.setToolTip(QString::fromLatin1(AppIdentity::productName));
    QObject::connect(&tray, &QSystemTrayIcon::activated, &app, [&](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context) return;
        if (!popup) {
            menuAccess = std::make_unique<AccessibilityAccess>(platform.permission, platform.clock);
            popup = std::make_unique<MenuBarPopup>(*menuAccess, updates,
                                                   MenuBarPopup::Actions{openSettings, quit});
        }
        const QRect where = tray.geometry();
        popup->popUpAt(where.isValid() ? QPoint(where.center().x(), where.bottom()) : QCursor::pos());
    });

    QObject::connect(&instance, &SingleInstance::openSettingsRequested, &app, openSettings);

    // Requests of later starts are taken from the first moment, like the shortcut's presses.
    QObject::connect(&instance, &SingleInstance::triggerRequested, &delegate, &AppDelegate::triggerAsShortcut);
    QObject::connect(&instance, &SingleInstance::resetRequested, &delegate, &AppDelegate::resetCorrection);
    QTimer::singleShot(0, &app, [&] {
        // The stored session comes from the secret store, whose unlock prompt may wait for the user as
        // long as they ignore it. Nothing waits for it here: a correction started before the session is
        // known shows its selection as waiting until it is.
        settings.load();
        const bool hasTray = QSystemTrayIcon::isSystemTrayAvailable();
        if (hasTray) tray.show();
        delegate.applicationDidFinishLaunching();
        if (!hasTray) {
            // At every login a window would be in the way: started by the login, stay quiet.
            if (autostarted) {
                out("Quillmate: No system tray found; start Quillmate again to open its settings window.\n");
            } else {
                out("Quillmate: No system tray found; opening the settings window.\n");
                openSettings();
            }
            // A tray host that comes later (a panel started after us, an extension switched on).
            auto* trayWatch = new QTimer(&app);
            QObject::connect(trayWatch, &QTimer::timeout, &app, [&tray, trayWatch] {
                if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
                trayWatch->stop();
                tray.show();
                out("Quillmate: A system tray appeared; the icon is in it now.\n");
                trayWatch->deleteLater();
            });
            trayWatch->start(2000);
        }
    });
    return app.exec();
}
