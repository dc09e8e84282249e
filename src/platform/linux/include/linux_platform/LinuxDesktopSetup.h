#pragma once

#include "linux_platform/GnomeCustomShortcut.h"
#include "linux_platform/SessionRules.h"
#include "platform/DesktopSetup.h"

namespace qm {

// The settings window's view of this desktop, from the paths LinuxDesktop chose (which it may still
// change once the shortcut portal has answered, so they are read at each call).
class LinuxDesktopSetup final : public DesktopSetup {
public:
    // `triggerCommandLine`: what the desktop's shortcut runs (DesktopTrigger's choice for this program).
    LinuxDesktopSetup(const session_rules::SessionPaths& paths, QString triggerCommandLine);

    QStringList limitations() const override;
    DesktopShortcutSetup shortcutSetup(const std::optional<KeyCombination>& combination) const override;
    QCoro::Task<DesktopShortcutResult> installShortcut(KeyCombination combination) override;
    QCoro::Task<DesktopShortcutResult> removeShortcut() override;

private:
    const session_rules::SessionPaths& m_paths;
    QString m_trigger;
    GnomeCustomShortcut m_gnome;
};

} // namespace qm
