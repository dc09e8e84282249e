#pragma once

#include "app/AppFocusTracker.h"
#include "app/HotkeyManager.h"
#include "app/PanelPresenter.h"
#include "capture/AccessibilityManager.h"
#include "capture/TriggerSequence.h"
#include "correction/CorrectionDispatch.h"
#include "correction/CorrectionViewModel.h"
#include "platform/Platform.h"

#include <QCoroTask>
#include <QObject>

#include <functional>

class QNetworkAccessManager;

namespace qm {

class Settings;

// Wires the long-lived pieces together at launch and runs a trigger: capture in the program the
// user works in, hand the result to the correction, show the panel without activating us.
class AppDelegate final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* launchedLine = "Quillmate: App fully launched and monitoring.";

    AppDelegate(Platform& platform, Settings& settings, QNetworkAccessManager& urlSession, PanelPresenter& panel,
                QObject* parent = nullptr);

    // In this order: the focus tracker, the hidden panel, the shortcut, then the launch line.
    void applicationDidFinishLaunching();

    // The trigger handler: returns at once; the capture and the hand-over run in a coroutine.
    void onTrigger(std::optional<RunningApplication> frontmost);
    QCoro::Task<> runTrigger(std::optional<RunningApplication> frontmost);
    // What `quillmate --trigger` does: exactly a key-down of the shortcut. One that comes before the
    // launch has finished runs right after it.
    void triggerAsShortcut();
    // What `quillmate --reset` does: "ResetCorrectionUI".
    void resetCorrection() { m_dispatch.resetCorrectionUI(); }
    // Quit: runs `quit` once the capture or Apply under way and every secret-store write already
    // started have ended, so the clipboard is the user's again and a session linked just before is
    // kept. Later requests while it waits add nothing.
    QCoro::Task<> terminate(std::function<void()> quit);

    AppFocusTracker& focusTracker() { return m_focusTracker; }
    HotkeyManager& hotkeys() { return m_hotkeys; }
    CorrectionViewModel& viewModel() { return m_viewModel; }

private:
    Platform& m_platform;
    Settings& m_settings;
    PanelPresenter& m_panel;
    AppFocusTracker m_focusTracker;
    AccessibilityManager m_accessibility;
    TriggerSequence m_presses{m_accessibility};
    CorrectionViewModel m_viewModel;
    CorrectionDispatch m_dispatch;
    HotkeyManager m_hotkeys;
    bool m_terminating = false;
    bool m_launched = false;
    bool m_triggerBeforeLaunch = false;
};

} // namespace qm
