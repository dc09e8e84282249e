#include "core/DesktopTrigger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace qm {

QString DesktopTrigger::helperPath(const QString& programPath)
{
    return QDir::cleanPath(QFileInfo(programPath).absolutePath() + u'/' + QLatin1String(helperFromProgramDir));
}

QStringList DesktopTrigger::command(const QString& programPath, bool helperInstalled)
{
    if (helperInstalled) return {helperPath(programPath)};
    return {QFileInfo(programPath).absoluteFilePath(), QStringLiteral("--trigger")};
}

QString DesktopTrigger::commandLine(const QStringList& command)
{
    // The desktops split the line as a shell does (GLib's g_shell_parse_argv, sway's exec): a word
    // with anything but plain path characters is single-quoted, and a quote in it closed and escaped.
    QStringList words;
    for (const QString& word : command) {
        const bool plain = !word.isEmpty() && std::all_of(word.begin(), word.end(), [](QChar c) {
            return c.isLetterOrNumber() || QStringLiteral("/._-+=:,@%").contains(c);
        });
        words << (plain ? word : u'\'' + QString(word).replace(u'\'', QLatin1String("'\\''")) + u'\'');
    }
    return words.join(u' ');
}

QString DesktopTrigger::commandLineForThisProgram()
{
    const QString program = QCoreApplication::applicationFilePath();
    return commandLine(command(program, QFileInfo(helperPath(program)).isExecutable()));
}

} // namespace qm
