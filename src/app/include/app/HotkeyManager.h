#pragma once

#include "platform/DefaultsStore.h"
#include "platform/Diagnostics.h"
#include "platform/GlobalShortcut.h"
#include "platform/Workspace.h"
#include "settings/CaptureHotkeyRecorder.h"

#include <functional>
#include <optional>

namespace qm {

// Owns the registration of the global shortcut "captureHotkey": the stored combination (the default
// on first use) is grabbed system-wide; a key-down logs and hands the frontmost program to the trigger.
class HotkeyManager final : public CaptureHotkeyRecorder {
    Q_OBJECT

public:
    using TriggerHandler = std::function<void(std::optional<RunningApplication> frontmost)>;

    HotkeyManager(GlobalShortcut& shortcut, Workspace& workspace, DefaultsStore& defaults, Diagnostics& diagnostics,
                  QObject* parent = nullptr);

    // Stores the handler and registers the shortcut.
    void startMonitoring(TriggerHandler onTrigger);
    // The key-down: "Quillmate: Hotkey triggered!", then the handler with the frontmost program.
    void handleHotKeyPress();

    std::optional<KeyCombination> combination() const override;
    ShortcutRegistration registration() const override { return m_registration; }
    ShortcutRegistration record(const std::optional<KeyCombination>& combination) override;
    std::vector<LayoutSwitch> layoutSwitches() const override { return m_shortcut.layoutSwitches(); }

private:
    // The desktop's later word on the registration in force.
    void settle(ShortcutRegistration settled);
    ShortcutRegistration registerCombination(const KeyCombination& combination);

    GlobalShortcut& m_shortcut;
    Workspace& m_workspace;
    DefaultsStore& m_defaults;
    Diagnostics& m_diagnostics;
    TriggerHandler m_onTrigger;
    ShortcutRegistration m_registration = ShortcutRegistration::registered;
};

} // namespace qm
