#pragma once

#include <QString>
#include <QStringList>

namespace qm {

// Where no program may grab keys (Wayland without a shortcut portal), the desktop's own shortcut runs
// a command that asks the running Quillmate for the trigger. This is the one place that command is
// chosen: README, the manual page and the settings window all give this one.
struct DesktopTrigger {
    DesktopTrigger() = delete;

    // Where the install (and the build folder) puts quillmate-trigger, a tiny program that makes the
    // bus call and nothing else, from the folder of the quillmate program. It starts in milliseconds,
    // where `quillmate --trigger` first loads the whole windowed program (about half a second).
    static constexpr const char* helperFromProgramDir = "../libexec/quillmate/quillmate-trigger";

    // The helper's path for the quillmate program at `programPath`.
    static QString helperPath(const QString& programPath);
    // The command to bind: the helper when it is installed, else the program's own --trigger.
    static QStringList command(const QString& programPath, bool helperInstalled);
    // The same as one line for a desktop's shortcut or a compositor's config (shell-quoted where needed).
    static QString commandLine(const QStringList& command);
    // The command for the program running now, as found on disk.
    static QString commandLineForThisProgram();
};

} // namespace qm
