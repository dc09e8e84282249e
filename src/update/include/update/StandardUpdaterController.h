#pragma once

#include <functional>

#include "update/UpdateWindows.h"
#include "update/Updater.h"

#include <QObject>

#include <memory>

namespace qm::molt {

// The framework's standard controller: the updater with its own windows, started at once.
class StandardUpdaterController final : public QObject {
    Q_OBJECT

public:
    // `driver` replaces the windows (tests); without it the controller shows its own.
    StandardUpdaterController(UpdaterSettings settings, Clock& clock, DefaultsStore& defaults,
                              Diagnostics* diagnostics, UserDriver* driver = nullptr, QObject* parent = nullptr);
    ~StandardUpdaterController() override;

    Updater& updater() { return *m_updater; }
    void checkForUpdates() { m_updater->checkForUpdates(); }

    // Starts the new version once this process has ended, through the relaunch helper installed beside
    // the running program, then asks the program to quit (`quit`, or a plain quit of the event loop
    // without one). False when the helper could not be started.
    static bool relaunchAfterExit(const QString& newExecutable, std::function<void()> quit = {});

private:
    std::unique_ptr<WidgetsUserDriver> m_windows;
    std::unique_ptr<Updater> m_updater;
};

} // namespace qm::molt
