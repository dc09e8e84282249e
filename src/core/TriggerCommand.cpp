/*
 * Recognises the command lines a desktop shortcut may hold to trigger the running program. A line
 * is first split into words, honouring single quotes and backslashes, and then the basename of its
 * first word picks the form the words must match. A dbus-send call must equal exactly the list
 * dbusSendArguments builds, the helper must stand alone, and quillmate must be followed by
 * --trigger and nothing more.
 */
#include "core/TriggerCommand.h"

#include "core/AppIdentity.h"

namespace qm {

QStringList TriggerCommand::dbusSendArguments(const QString& dbusSend)
{
    // The first word is the dbus-send path as it was given, so comparing against a split line
    // accepts dbus-send from any folder.
    return {dbusSend,
            QStringLiteral("--session"),
            QStringLiteral("--type=method_call"),
            QStringLiteral("--dest=%1").arg(QString::fromLatin1(AppIdentity::bundleIdentifier)),
            QString::fromLatin1(AppIdentity::busObjectPath),
            QStringLiteral("%1.%2").arg(QString::fromLatin1(AppIdentity::bundleIdentifier),
                                        QString::fromLatin1(AppIdentity::busTriggerMethod))};
}

namespace {

// The words of a line as a desktop splits it (GLib's g_shell_parse_argv, sway's exec), for the
// quoting DesktopTrigger writes: single quotes and backslashes. Empty when the line cannot be split.
QStringList splitLine(const QString& line)
{
    QStringList words;
    QString word;
    bool inWord = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == u'\'') {
            const qsizetype end = line.indexOf(u'\'', i + 1);
            // A quote that is never closed makes the whole line unsplittable.
            if (end < 0) return {};
            // Quoted text makes a word even when empty: "'' x" splits into two words, the first of
            // them empty.
            word += line.mid(i + 1, end - i - 1);
            inWord = true;
            i = end;
        } else if (c == u'\\') {
            // A backslash at the very end has nothing to escape, so the line cannot be split.
            if (++i == line.size()) return {};
            word += line.at(i);
            inWord = true;
        } else if (c.isSpace()) {
            if (inWord) words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words << word;
    return words;
}

} // namespace

bool TriggerCommand::isTriggerCommandLine(const QString& commandLine)
{
    const QStringList words = splitLine(commandLine);
    if (words.isEmpty()) return false;
    // The text after the last slash: "/usr/bin/dbus-send" gives "dbus-send".
    const QString program = words.first().section(u'/', -1);
    if (program == QLatin1String("dbus-send")) return words == dbusSendArguments(words.first());
    if (program == QLatin1String("quillmate-trigger")) return words.size() == 1;
    return words.size() == 2 && program == QLatin1String("quillmate") && words.at(1) == QLatin1String("--trigger");
}

} // namespace qm
