#include "app/AppDelegate.h"

#include "settings/Settings.h"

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
}

void AppDelegate::onTrigger(std::optional<RunningApplication> frontmost)
{
    // Not awaited: a second press while this one runs starts its own run, and the newer one wins.
    runTrigger(std::move(frontmost));
}

QCoro::Task<> AppDelegate::runTrigger(std::optional<RunningApplication> frontmost)
{
    std::optional<CaptureTarget> target = co_await m_accessibility.captureSelectedText(frontmost);
    m_dispatch.triggerCorrection(TriggerCorrectionContext{frontmost, std::move(target)});
    m_panel.showWithoutActivating();
}

QCoro::Task<> AppDelegate::terminate(std::function<void()> quit)
{
    if (m_terminating) co_return;
    m_terminating = true;
    co_await m_settings.settled();
    quit();
}

} // namespace qm
