#pragma once

#include "update/AppUpdaterConfiguration.h"
#include "update/StandardUpdaterController.h"

#include "platform/Platform.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QMessageBox;

namespace qm {

// The program's one updater: reads the update settings from the information dictionary, runs Molt's
// standard controller when they are complete, and tells the menu whether a check may start now.
class AppUpdater final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)

public:
    // What the controller is built from besides the information dictionary. The program passes its
    // platform; tests also replace the install, the relaunch and the windows.
    struct Environment {
        Clock& clock;
        DefaultsStore& defaults;
        Diagnostics* diagnostics = nullptr;
        std::optional<molt::Installation> installation; // default: detected from this program's path
        std::function<bool(const QString&)> relaunch;   // default: the relaunch helper
        molt::UserDriver* userDriver = nullptr;         // default: Molt's windows
        std::function<void()> quit;                     // after the default relaunch: the program's own quit
    };

    // `quit` ends the program after an installed update, the same orderly way the menu's Quit does.
    AppUpdater(const QJsonObject& infoDictionary, Platform& platform, std::function<void()> quit = {},
               QObject* parent = nullptr);
    AppUpdater(const QJsonObject& infoDictionary, Environment environment, QObject* parent = nullptr);
    ~AppUpdater() override;

    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    const AppUpdaterConfiguration& configuration() const { return m_configuration; }
    molt::StandardUpdaterController* updaterController() const { return m_updaterController.get(); }

    // "Check for Updates...": the controller's check, or the alert that this build has no update settings.
    void checkForUpdates();

    static constexpr const char* notConfiguredMessage = "Auto-update isn’t configured for this build.";
    static constexpr const char* notConfiguredInformativeText =
        "Quillmate needs a Molt feed URL and public signing key before in-app updates can run.";

signals:
    void canCheckForUpdatesChanged(bool canCheckForUpdates);

private:
    void showConfigurationAlert();
    void setCanCheckForUpdates(bool value);

    bool m_canCheckForUpdates = true;
    AppUpdaterConfiguration m_configuration;
    std::unique_ptr<molt::StandardUpdaterController> m_updaterController;
    QMetaObject::Connection m_canCheckForUpdatesConnection;
    QPointer<QMessageBox> m_alert;
};

} // namespace qm
