/*
 * Installs, updates and removes one custom keyboard shortcut in GNOME's settings by running the
 * gsettings program given at construction and parsing what it prints. Every call goes through run,
 * which starts the process, waits a bounded time and returns its output, whether it succeeded and
 * a one-line reason when it did not. read fetches the list of entry paths and then each entry's
 * name, command and binding. install and remove build on read, write their changes, then read once
 * more to check that GNOME kept them. The desktop_shortcut_rules helpers decide the printed value
 * format and which entry counts as ours.
 */
#include "linux_platform/GnomeCustomShortcut.h"

#include <QCoroProcess>
#include <QProcess>

#include <memory>

namespace qm {

using namespace desktop_shortcut_rules;

namespace {

// Upper bound for each gsettings run, in milliseconds; a run that takes longer is killed and
// reported as not answering.
constexpr int processLimitMs = 15000;

// Builds the relocatable-schema argument gsettings takes for one entry: the entry schema, a colon,
// then the entry's path.
QString entryAt(const QString& path)
{
    return QStringLiteral("%1:%2").arg(QString::fromLatin1(GnomeCustomShortcut::entrySchema), path);
}

// Keeps only the first line of the trimmed text, so a multi-line error becomes a one-line reason;
// empty text gives an empty string.
QString firstLine(const QString& text) { return text.trimmed().section(u'\n', 0, 0); }

// Results are made outside the coroutines: GCC 12 miscompiles temporaries in some co_return expressions.
DesktopShortcutResult failure(const QString& why) { return {DesktopShortcutOutcome::failed, why}; }
// Wraps gsettings' own error text as the reason a write was refused.
DesktopShortcutResult refused(const QString& error)
{
    return failure(QStringLiteral("GNOME's settings refused it: %1").arg(error));
}
// Names the existing GNOME shortcut that already uses the requested keys.
DesktopShortcutResult taken(const QString& name)
{
    return failure(QStringLiteral("the keys are already those of the GNOME shortcut \u201c%1\u201d").arg(name));
}

} // namespace

GnomeCustomShortcut::GnomeCustomShortcut(QString gsettings) : m_gsettings(std::move(gsettings)) {}

// The QProcess lives in the coroutine frame through the unique_ptr, so it stays alive across every
// await below.
QCoro::Task<GnomeCustomShortcut::Run> GnomeCustomShortcut::run(QStringList arguments) const
{
    auto process = std::make_unique<QProcess>();
    auto wrapped = qCoro(*process);
    Run result;
    // A failed start leaves ok at its default and puts the process's own errorString into the
    // reason.
    if (!co_await wrapped.start(m_gsettings, arguments)) {
        result.error = QStringLiteral("%1 could not be started (%2)").arg(m_gsettings, process->errorString());
        co_return result;
    }
    if (!co_await wrapped.waitForFinished(processLimitMs)) {
        // The process is killed on timeout so no gsettings is left running once the result is
        // returned.
        process->kill();
        result.error = QStringLiteral("%1 did not answer").arg(m_gsettings);
        co_return result;
    }
    result.output = QString::fromUtf8(process->readAllStandardOutput());
    // Success needs both a normal exit and exit code 0; a crashed process counts as a failure
    // whatever its code.
    result.ok = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    if (!result.ok) {
        const QString said = firstLine(QString::fromUtf8(process->readAllStandardError()));
        // When stderr is empty a generic "failed" stands in, so a failed run always carries a
        // non-empty error.
        result.error = said.isEmpty() ? QStringLiteral("%1 failed").arg(m_gsettings) : said;
    }
    co_return result;
}

// Returns either error set, or every listed path together with the parsed entries that could be
// read.
QCoro::Task<GnomeCustomShortcut::Entries> GnomeCustomShortcut::read() const
{
    Entries entries;
    // Arguments are built before each await: GCC 12 cannot carry a braced list across one.
    const QStringList get{QStringLiteral("get"), QString::fromLatin1(listSchema), QStringLiteral("custom-keybindings")};
    const Run list = co_await run(get);
    if (!list.ok) {
        entries.error = QStringLiteral("GNOME's keyboard shortcut settings cannot be read: %1").arg(list.error);
        co_return entries;
    }
    // parseStringList gives nullopt when the output is not a list in the expected form, which
    // fails the whole read.
    const std::optional<QStringList> paths = parseStringList(list.output);
    if (!paths) {
        entries.error = QStringLiteral("GNOME's list of custom shortcuts is not in the expected form");
        co_return entries;
    }
    // paths keeps every path, unreadable entries included; install and remove write this full list
    // back, so those entries are not dropped.
    entries.paths = *paths;
    for (const QString& path : *paths) {
        // An entry that cannot be read stays in the list untouched; it is simply not ours.
        const QStringList listKeys{QStringLiteral("list-recursively"), entryAt(path)};
        const Run keys = co_await run(listKeys);
        if (!keys.ok) continue;
        // Fields start empty; a key missing from the output stays empty.
        CustomShortcut shortcut{path, {}, {}, {}};
        for (const QString& line : keys.output.split(u'\n', Qt::SkipEmptyParts)) {
            // "SCHEMA KEY VALUE"
            const QString key = line.section(u' ', 1, 1);
            // For a line "SCHEMA binding '<Super>x'", key is "binding" and the value is parsed
            // from "'<Super>x'"; lines whose value does not parse are skipped.
            const std::optional<QString> value = parseString(line.section(u' ', 2));
            if (!value) continue;
            if (key == QLatin1String("name")) shortcut.name = *value;
            else if (key == QLatin1String("command")) shortcut.command = *value;
            else if (key == QLatin1String("binding")) shortcut.binding = *value;
        }
        entries.shortcuts.push_back(shortcut);
    }
    co_return entries;
}

// Returns an empty string on success, otherwise gsettings' error.
QCoro::Task<QString> GnomeCustomShortcut::setList(QStringList paths) const
{
    const QStringList arguments{QStringLiteral("set"), QString::fromLatin1(listSchema), QStringLiteral("custom-keybindings"),
                                printStringList(paths)};
    const Run set = co_await run(arguments);
    co_return set.ok ? QString() : set.error;
}

QCoro::Task<DesktopShortcutResult> GnomeCustomShortcut::install(QString accelerator, QString commandLine)
{
    using Outcome = DesktopShortcutOutcome;
    const Entries before = co_await read();
    if (!before.error.isEmpty()) co_return failure(before.error);
    // The clash check comes before any write, so keys held by another shortcut leave the settings
    // untouched.
    const std::optional<CustomShortcut> other = clash(before.shortcuts, accelerator);
    if (other) co_return taken(other->name);
    const std::optional<std::size_t> own = ownShortcut(before.shortcuts);
    // An entry of ours already present is reused at its path; otherwise the fixed ownPath is used.
    const QString path = own ? before.shortcuts[*own].path : QString::fromLatin1(ownPath);

    // The entry is complete before the list names it, so GNOME never sees half of it.
    QList<QStringList> sets;
    sets << QStringList{QStringLiteral("set"), entryAt(path), QStringLiteral("name"), printString(QString::fromLatin1(entryName))}
         << QStringList{QStringLiteral("set"), entryAt(path), QStringLiteral("command"), printString(commandLine)}
         << QStringList{QStringLiteral("set"), entryAt(path), QStringLiteral("binding"), printString(accelerator)};
    for (const QStringList& arguments : sets) {
        const Run set = co_await run(arguments);
        // Stops at the first refused write; keys written before it stay set.
        if (!set.ok) co_return refused(set.error);
    }
    // The path is appended only when it is not listed, so reinstalling never lists it twice.
    if (!before.paths.contains(path)) {
        const QStringList withOurs = before.paths + QStringList(path);
        const QString error = co_await setList(withOurs);
        if (!error.isEmpty()) co_return refused(error);
    }

    const Entries after = co_await read();
    const std::optional<std::size_t> found = ownShortcut(after.shortcuts);
    // The re-read must find our entry at the same path with the same binding and command; the name
    // is not compared.
    if (!after.error.isEmpty() || !found || after.shortcuts[*found].path != path
        || after.shortcuts[*found].binding != accelerator || after.shortcuts[*found].command != commandLine)
        co_return failure(QStringLiteral("GNOME's settings did not keep it"));
    // updated when an entry of ours existed before, created otherwise.
    co_return DesktopShortcutResult{own ? Outcome::updated : Outcome::created, {}};
}

QCoro::Task<DesktopShortcutResult> GnomeCustomShortcut::remove()
{
    using Outcome = DesktopShortcutOutcome;
    const Entries before = co_await read();
    if (!before.error.isEmpty()) co_return failure(before.error);
    const std::optional<std::size_t> own = ownShortcut(before.shortcuts);
    // Having no entry of ours is reported as absent, not as a failure.
    if (!own) co_return DesktopShortcutResult{Outcome::absent, {}};
    const QString path = before.shortcuts[*own].path;
    QStringList remaining = before.paths;
    // removeAll drops every occurrence of the path from the list.
    remaining.removeAll(path);
    const QString error = co_await setList(remaining);
    if (!error.isEmpty()) co_return refused(error);
    // The entry's own keys go too, so nothing of it is left behind in the user's settings.
    const QStringList reset{QStringLiteral("reset-recursively"), entryAt(path)};
    // The reset's result is not checked; success below rests only on the path having left the
    // list.
    co_await run(reset);

    const Entries after = co_await read();
    if (!after.error.isEmpty() || after.paths.contains(path))
        co_return failure(QStringLiteral("GNOME's settings still hold it"));
    co_return DesktopShortcutResult{Outcome::removed, {}};
}

} // namespace qm
