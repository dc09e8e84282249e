/*
 * Builds an Updater with a default relaunch function and, when no driver is given, a widgets-based
 * driver that this object owns, then starts the Updater. The destructor releases the Updater
 * before the owned driver, because the Updater only holds a reference to the driver.
 */
#include "update/StandardUpdaterController.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

namespace qm::molt {

using namespace Qt::Literals::StringLiterals;

StandardUpdaterController::StandardUpdaterController(UpdaterSettings settings, Clock& clock, DefaultsStore& defaults,
                                                     Diagnostics* diagnostics, UserDriver* driver, QObject* parent)
    : QObject(parent)
{
    // Without a relaunch function supplied, a finished install relaunches through the helper
    // below.
    if (!settings.relaunch)
        settings.relaunch = [](const QString& newExecutable) { return relaunchAfterExit(newExecutable); };
    if (!driver) {
        m_windows = std::make_unique<WidgetsUserDriver>();
        // The owned driver must outlive m_updater, which keeps only a reference to it.
        driver = m_windows.get();
    }
    m_updater = std::make_unique<Updater>(std::move(settings), clock, defaults, diagnostics, *driver);
    m_updater->start();
}

StandardUpdaterController::~StandardUpdaterController()
{
    m_updater.reset(); // before the windows it drives
}

bool StandardUpdaterController::relaunchAfterExit(const QString& newExecutable, std::function<void()> quit)
{
    // The helper is found relative to the running program's folder. If it is missing or not
    // executable, false is returned, and Updater then asks the user to restart by hand.
    const QString helper = QCoreApplication::applicationDirPath() + u"/../libexec/quillmate/molt-relaunch"_s;
    if (!QFileInfo(helper).isExecutable()) return false;
    // The helper receives this process's id after --wait-pid and the new executable after --.
    const QStringList arguments{u"--wait-pid"_s, QString::number(QCoreApplication::applicationPid()), u"--"_s,
                                newExecutable};
    if (!QProcess::startDetached(helper, arguments)) return false;
    // From the event loop, not from inside the update's own callback.
    if (quit) QTimer::singleShot(0, QCoreApplication::instance(), std::move(quit));
    else QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    return true;
}

} // namespace qm::molt
