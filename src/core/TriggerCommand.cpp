#include "core/TriggerCommand.h"

#include "core/AppIdentity.h"

#include <QRegularExpression>

namespace qm {

QStringList TriggerCommand::arguments(const QString& dbusSend, const QString& program)
{
    if (dbusSend.isEmpty()) return {program, QStringLiteral("--trigger")};
    return {dbusSend,
            QStringLiteral("--session"),
            QStringLiteral("--type=method_call"),
            QStringLiteral("--dest=%1").arg(QString::fromLatin1(AppIdentity::bundleIdentifier)),
            QString::fromLatin1(objectPath),
            QStringLiteral("%1.Trigger").arg(QString::fromLatin1(interfaceName))};
}

bool TriggerCommand::isTriggerCommandLine(const QString& commandLine)
{
    const QStringList words = commandLine.simplified().split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty()) return false;
    const QString program = words.first().section(u'/', -1);
    if (program == QLatin1String("dbus-send"))
        return words == arguments(words.first(), {});
    return words.size() == 2 && program == QLatin1String("quillmate") && words.at(1) == QLatin1String("--trigger");
}

QString TriggerCommand::commandLine(const QStringList& arguments)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./=:,+@%-]+$"));
    QStringList quoted;
    for (const QString& argument : arguments) {
        if (plain.match(argument).hasMatch()) {
            quoted << argument;
            continue;
        }
        QString escaped = argument;
        escaped.replace(QLatin1String("'"), QLatin1String("'\\''"));
        quoted << QStringLiteral("'%1'").arg(escaped);
    }
    return quoted.join(u' ');
}

} // namespace qm
