#include "core/TriggerCommand.h"

#include "core/AppIdentity.h"

namespace qm {

QStringList TriggerCommand::dbusSendArguments(const QString& dbusSend)
{
    return {dbusSend,
            QStringLiteral("--session"),
            QStringLiteral("--type=method_call"),
            QStringLiteral("--dest=%1").arg(QString::fromLatin1(AppIdentity::bundleIdentifier)),
            QString::fromLatin1(AppIdentity::busObjectPath),
            QStringLiteral("%1.%2").arg(QString::fromLatin1(AppIdentity::bundleIdentifier),
                                        QString::fromLatin1(AppIdentity::busTriggerMethod))};
}

bool TriggerCommand::isTriggerCommandLine(const QString& commandLine)
{
    QStringList words = commandLine.simplified().split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty()) return false;
    // A path with a space is quoted; the name is what tells the command.
    for (QString& word : words)
        if (word.size() >= 2 && word.startsWith(u'\'') && word.endsWith(u'\'')) word = word.mid(1, word.size() - 2);
    const QString program = words.first().section(u'/', -1);
    if (program == QLatin1String("dbus-send")) return words == dbusSendArguments(words.first());
    if (program == QLatin1String("quillmate-trigger")) return words.size() == 1;
    return words.size() == 2 && program == QLatin1String("quillmate") && words.at(1) == QLatin1String("--trigger");
}

} // namespace qm
