#pragma once

#include <QString>
#include <QStringList>

namespace qm {

// The forms a desktop shortcut that starts a correction in the running program may take: what
// DesktopTrigger binds now, and what README once suggested. Recognising them lets a shortcut made by
// hand be updated in place rather than doubled.
struct TriggerCommand {
    TriggerCommand() = delete;

    // README's plain bus call through dbus-send (`dbusSend` as found on PATH, or its bare name).
    static QStringList dbusSendArguments(const QString& dbusSend);
    static bool isTriggerCommandLine(const QString& commandLine);
};

} // namespace qm
