#pragma once

#include "platform/DesktopSetup.h"

#include <QCoroTask>

#include <optional>
#include <vector>

namespace qm::sim {

// A desktop for the settings window's tests: what it says cannot work, how its shortcut is set up,
// and a custom-shortcut store that answers as told. Tests set the fields directly.
class SimDesktopSetup final : public DesktopSetup {
public:
    QStringList limitationNotes;
    DesktopShortcutKind kind = DesktopShortcutKind::none;
    // configLine and command: the text for a combination ("bindsym <keys> exec trigger" here).
    QString triggerCommand = QStringLiteral("trigger");
    // The next answers; when empty, the store behaves as a desktop's would.
    std::vector<DesktopShortcutResult> scriptedResults;

    // What the desktop's settings hold: our shortcut's combination.
    std::optional<KeyCombination> installed;
    int installCalls = 0;
    int removeCalls = 0;

    QStringList limitations() const override { return limitationNotes; }
    DesktopShortcutSetup shortcutSetup(const std::optional<KeyCombination>& combination) const override;
    QCoro::Task<DesktopShortcutResult> installShortcut(KeyCombination combination) override;
    QCoro::Task<DesktopShortcutResult> removeShortcut() override;

private:
    std::optional<DesktopShortcutResult> scripted();
};

} // namespace qm::sim
