#pragma once

#include <QString>
#include <QStringList>

namespace qm {

// The command a desktop's own keyboard shortcut runs to start a correction in the running program,
// where no program can bind a global key itself. The one place it is spelled: a faster command
// replaces it here, and every shortcut Quillmate sets up or suggests follows.
struct TriggerCommand {
    TriggerCommand() = delete;

    // Where the running program answers on the session bus.
    static constexpr const char* objectPath = "/org/quillmate/Quillmate";
    static constexpr const char* interfaceName = "org.quillmate.Quillmate";

    // The plain bus call when dbus-send is found (`dbusSend` non-empty, as found on PATH); otherwise
    // the program itself with --trigger, which costs a whole start.
    static QStringList arguments(const QString& dbusSend, const QString& program);
    // Both forms as they are written out, for recognising a shortcut made by hand from README.
    static bool isTriggerCommandLine(const QString& commandLine);

    // The arguments as one command line for a desktop that splits it as a shell does (GNOME's
    // custom shortcuts, sway's exec): only arguments that need it are single-quoted.
    static QString commandLine(const QStringList& arguments);
};

} // namespace qm
