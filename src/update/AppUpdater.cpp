/*
 * Wraps the updater controller. The constructor builds it only when the information dictionary
 * holds a usable feed URL and public key, and `m_canCheckForUpdates` then mirrors the updater's
 * own flag. Without a controller, `checkForUpdates` shows a warning alert instead, and `m_alert`
 * holds that alert so a repeated request brings the same window forward.
 */
#include "update/AppUpdater.h"

#include "update/Molt.h"
#include "update/Signature.h"
#include "update/UpdateWindows.h"

#include "core/AppIdentity.h"
#include "core/InformationDictionary.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace qm {

using namespace Qt::Literals::StringLiterals;

// Takes the clock, defaults and diagnostics from the platform and passes `quit` on. The empty
// fields make the main constructor detect the installation and build the relaunch from `quit`.
AppUpdater::AppUpdater(const QJsonObject& infoDictionary, Platform& platform, std::function<void()> quit,
                       QObject* parent)
    : AppUpdater(infoDictionary,
                 Environment{platform.clock, platform.defaults, &platform.diagnostics, std::nullopt, {}, nullptr,
                             std::move(quit)},
                 parent)
{
}

AppUpdater::AppUpdater(const QJsonObject& infoDictionary, Environment environment, QObject* parent)
    : QObject(parent), m_configuration(infoDictionary)
{
    // Unconfigured: no controller is built, so `m_canCheckForUpdates` keeps its initial value and
    // every check shows the configuration alert.
    if (!m_configuration.isConfigured()) return;

    molt::UpdaterSettings settings;
    settings.appName = QString::fromLatin1(AppIdentity::productName);
    const QJsonValue version = infoDictionary.value(QLatin1StringView(InformationDictionary::shortVersionKey));
    // A missing key gives an empty string. That string, or any other unparsable version, falls
    // back to version "0".
    settings.currentVersion = molt::Version::parse(version.toString()).value_or(*molt::Version::parse(u"0"));
    // In strict mode a malformed feed string gives an invalid URL rather than one repaired by
    // tolerant parsing.
    settings.feedURL = QUrl(m_configuration.feedURLString, QUrl::StrictMode);
    // A key that does not decode verifies nothing, so every download is refused as unsigned.
    settings.publicKey = molt::Signature::decodePublicKey(m_configuration.publicEDKey).value_or(QByteArray());
    // An injected installation wins; otherwise it is detected from the running executable's path.
    settings.installation = environment.installation
        ? *environment.installation
        : molt::Installation::detect(QCoreApplication::applicationFilePath());
    settings.relaunch = environment.relaunch;
    // A relaunch is built from `quit` only when none was given. With neither, the relaunch stays
    // empty.
    if (!settings.relaunch && environment.quit)
        settings.relaunch = [quit = environment.quit](const QString& newExecutable) {
            return molt::StandardUpdaterController::relaunchAfterExit(newExecutable, quit);
        };

    m_updaterController = std::make_unique<molt::StandardUpdaterController>(
        std::move(settings), environment.clock, environment.defaults, environment.diagnostics, environment.userDriver);
    molt::Updater& updater = m_updaterController->updater();
    // Seeds the flag before connecting; the connection then keeps it in step with the updater.
    setCanCheckForUpdates(updater.canCheckForUpdates());
    m_canCheckForUpdatesConnection = connect(&updater, &molt::Updater::canCheckForUpdatesChanged, this,
                                             &AppUpdater::setCanCheckForUpdates);
}

AppUpdater::~AppUpdater()
{
    delete m_alert.data();
}

void AppUpdater::setCanCheckForUpdates(bool value)
{
    // Emits only on a real change, so listeners never see the same value twice in a row.
    if (m_canCheckForUpdates == value) return;
    m_canCheckForUpdates = value;
    emit canCheckForUpdatesChanged(value);
}

void AppUpdater::checkForUpdates()
{
    if (m_updaterController) m_updaterController->checkForUpdates();
    else showConfigurationAlert();
}

void AppUpdater::showConfigurationAlert()
{
    // An alert already shown is brought forward instead of opening a second one.
    if (m_alert) {
        molt::presentWindow(m_alert);
        return;
    }
    auto* alert = new QMessageBox(QMessageBox::Warning, QString::fromLatin1(AppIdentity::productName), QString::fromUtf8(notConfiguredMessage),
                                  QMessageBox::NoButton);
    alert->setInformativeText(QString::fromUtf8(notConfiguredInformativeText));
    alert->addButton(u"OK"_s, QMessageBox::AcceptRole);
    // Closing the alert deletes it.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // Modal without a nested event loop: it answers through its button and closes.
    alert->setWindowModality(Qt::ApplicationModal);
    m_alert = alert;
    molt::presentWindow(alert);
}

} // namespace qm
