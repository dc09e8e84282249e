#pragma once

#include "linux_platform/GnomeCustomShortcut.h"
#include "linux_platform/SessionRules.h"
#include "platform/DesktopSetup.h"

namespace qm {

// The settings window's view of this desktop, from the paths LinuxDesktop chose (which it may still
// change once the shortcut portal has answered, so they are read at each call).
class LinuxDesktopSetup final : public DesktopSetup {
public:
    explicit LinuxDesktopSetup(const session_rules::SessionPaths& paths);

    QStringList limitations() const override;
    DesktopShortcutSetup shortcutSetup(const std::optional<KeyCombination>& combination) const override;
    QCoro::Task<DesktopShortcutResult> installShortcut(KeyCombination combination) override;
    QCoro::Task<DesktopShortcutResult> removeShortcut() override;

    // What the desktop's shortcut runs: the plain bus call where dbus-send is installed, else this
    // program with --trigger.
    static QString triggerCommandLine();

private:
    const session_rules::SessionPaths& m_paths;
    GnomeCustomShortcut m_gnome;
};

} // namespace qm
