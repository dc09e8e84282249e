#pragma once

#include "platform/GlobalShortcut.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace qm {

// How the user gets a shortcut on a desktop where no program can bind one itself.
enum class DesktopShortcutKind {
    none,        // the program binds its shortcut itself
    gnomeCustom, // Quillmate can add a custom shortcut to GNOME's keyboard settings, when asked
    configLine,  // a line the user adds to the compositor's configuration
    command,     // a command the user binds to a key in the desktop's own settings
};

struct DesktopShortcutSetup {
    DesktopShortcutKind kind = DesktopShortcutKind::none;
    // configLine: the exact line for the chosen combination; command: the command to bind.
    QString text;
    friend bool operator==(const DesktopShortcutSetup&, const DesktopShortcutSetup&) = default;
};

enum class DesktopShortcutOutcome { created, updated, removed, absent, failed };

struct DesktopShortcutResult {
    DesktopShortcutOutcome outcome = DesktopShortcutOutcome::failed;
    QString reason; // failed: why, in plain words
};

// What the settings window needs to know of the desktop: what cannot work here, and how the user
// gets a shortcut where the program cannot bind one.
class DesktopSetup {
public:
    virtual ~DesktopSetup() = default;

    // One plain sentence per thing that cannot work on this desktop, with why; empty where all does.
    virtual QStringList limitations() const = 0;
    // How the shortcut is set up for `combination` (nothing: none recorded).
    virtual DesktopShortcutSetup shortcutSetup(const std::optional<KeyCombination>& combination) const = 0;
    // gnomeCustom only: creates our custom shortcut, or updates the one already there; the user's
    // other shortcuts stay as they are. Reports created or updated only once the desktop has it.
    virtual QCoro::Task<DesktopShortcutResult> installShortcut(KeyCombination combination) = 0;
    // gnomeCustom only: removes our custom shortcut (absent when there was none).
    virtual QCoro::Task<DesktopShortcutResult> removeShortcut() = 0;
};

} // namespace qm
