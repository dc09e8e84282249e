#include "app/AppDelegate.h"

#include "settings/Settings.h"

#include <utility>

namespace qm {

AppDelegate::AppDelegate(Platform& platform, Settings& settings, QNetworkAccessManager& urlSession,
                         PanelPresenter& panel, QObject* parent)
    : QObject(parent),
      m_platform(platform),
      m_settings(settings),
      m_panel(panel),
      m_focusTracker(platform.workspace),
      m_accessibility(platform, [this] { return m_focusTracker.lastNonQuillmatePID(); }),
      m_viewModel(m_accessibility, settings, platform.workspace, platform.permission, urlSession),
      m_dispatch(m_viewModel),
      m_hotkeys(platform.shortcut, platform.workspace, platform.defaults, platform.diagnostics)
{
}

void AppDelegate::applicationDidFinishLaunching()
{
    m_focusTracker.start();
    m_panel.setUp(m_viewModel, m_hotkeys);
    m_hotkeys.startMonitoring([this](std::optional<RunningApplication> frontmost) { onTrigger(std::move(frontmost)); });
    m_platform.diagnostics.line(QString::fromLatin1(launchedLine));
    m_launched = true;
    if (std::exchange(m_triggerBeforeLaunch, false)) triggerAsShortcut();
}

void AppDelegate::triggerAsShortcut()
{
    if (!m_launched) {
        m_triggerBeforeLaunch = true; // several early ones are one press: the newest wins anyway
        return;
    }
    m_hotkeys.handleHotKeyPress();
}

void AppDelegate::onTrigger(std::optional<RunningApplication> frontmost)
{
    // Not awaited: a second press while this one runs waits its turn, and the newer one wins.
    runTrigger(std::move(frontmost));
}

QCoro::Task<> AppDelegate::runTrigger(std::optional<RunningApplication> frontmost)
{
    if (!co_await m_platform.permission.checkTrusted()) {
        // Without the permission nothing is read or sent: a copy key would reach the program only
        // for its text to be thrown away. The panel asks for the permission.
        m_presses.pressWithoutCapture();
        m_dispatch.triggerCorrection(TriggerCorrectionContext{frontmost, std::nullopt});
        m_panel.showWithoutActivating();
        co_return;
    }
    TriggerSequence::Outcome captured = co_await m_presses.capture(frontmost);
    if (!captured.newest) co_return;
    m_dispatch.triggerCorrection(TriggerCorrectionContext{frontmost, std::move(captured.target)});
    m_panel.showWithoutActivating();
}

QCoro::Task<> AppDelegate::terminate(std::function<void()> quit)
{
    if (m_terminating) co_return;
    m_terminating = true;
    // A capture under way puts the user's clipboard back, an Apply ends, before we go.
    co_await m_accessibility.finishAndClose();
    co_await m_settings.settled();
    quit();
}

} // namespace qm
