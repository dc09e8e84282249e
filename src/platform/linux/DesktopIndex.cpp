/*
 * Builds a lazy index of installed .desktop entries and answers which application a window class,
 * an executable name or an entry id belongs to. The first lookup through byId, byWindowClass or
 * byExecutable calls load, which scans every applications directory once and fills three maps: id
 * to entry, lowercased StartupWMClass to id, and Exec program name to id. flatpakId reads the
 * Flatpak application id from a process's cgroup file.
 */
#include "linux_platform/DesktopIndex.h"

#include "linux_platform/LinuxRules.h"

#include <QDir>
#include <QFile>
#include <QLocale>

namespace qm {

void DesktopIndex::load()
{
    // The flag is set before scanning, so directories that are missing or unreadable are never
    // scanned again.
    if (m_loaded) return;
    m_loaded = true;
    QStringList dirs;
    // The user's own data directory comes first, so its entries shadow the system's ones with the
    // same id.
    const QString home = qEnvironmentVariable("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share"));
    dirs << home;
    const QString system = qEnvironmentVariable("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"));
    dirs << system.split(u':', Qt::SkipEmptyParts);
    const QString locale = QLocale::system().name();
    for (const QString& dir : dirs) {
        QDir applications(dir + QStringLiteral("/applications"));
        const auto files = applications.entryInfoList({QStringLiteral("*.desktop")}, QDir::Files);
        for (const auto& info : files) {
            // "org.gnome.Foo.desktop" gives the id "org.gnome.Foo".
            const QString id = info.completeBaseName();
            if (m_byId.contains(id)) continue; // earlier directories win, as the desktop does it
            QFile file(info.filePath());
            if (!file.open(QIODevice::ReadOnly)) continue;
            // At most 256 KiB of each file is parsed.
            const auto entry = linux_rules::parseDesktopEntry(file.read(256 * 1024));
            m_byId.insert(id, DesktopEntry{id, linux_rules::localizedDesktopName(entry, locale)});
            const QString wmClass = entry.value(QStringLiteral("StartupWMClass")).toLower();
            if (!wmClass.isEmpty() && !m_byWmClass.contains(wmClass)) m_byWmClass.insert(wmClass, id);
            // The program is the first word of Exec without its directory, e.g. "/usr/bin/firefox
            // %u" gives "firefox". Unlike the window class it is not lowercased.
            const QString program = entry.value(QStringLiteral("Exec")).section(u' ', 0, 0, QString::SectionSkipEmpty)
                                        .section(u'/', -1);
            if (!program.isEmpty() && !m_byExecutable.contains(program)) m_byExecutable.insert(program, id);
        }
    }
}

std::optional<DesktopEntry> DesktopIndex::byId(const QString& id)
{
    load();
    const auto it = m_byId.constFind(id);
    if (it == m_byId.constEnd()) return std::nullopt;
    return *it;
}

std::optional<DesktopEntry> DesktopIndex::byWindowClass(const QString& instance, const QString& cls)
{
    load();
    // The class is tried before the instance, and both are lowercased. For each name it tries the
    // StartupWMClass map, then an id equal to the name, then any id ending in "." plus the name,
    // so "firefox" finds "org.mozilla.Firefox".
    for (const QString& name : {cls.toLower(), instance.toLower()}) {
        if (name.isEmpty()) continue;
        if (auto it = m_byWmClass.constFind(name); it != m_byWmClass.constEnd()) return byId(*it);
        if (auto entry = byId(name)) return entry;
        for (auto it = m_byId.constBegin(); it != m_byId.constEnd(); ++it)
            if (it.key().toLower().endsWith(u'.' + name)) return *it;
    }
    return std::nullopt;
}

std::optional<DesktopEntry> DesktopIndex::byExecutable(const QString& program)
{
    load();
    const auto it = m_byExecutable.constFind(program);
    // An empty program name never matches, even if some entry had an empty Exec.
    if (program.isEmpty() || it == m_byExecutable.constEnd()) return std::nullopt;
    return byId(*it);
}

std::optional<QString> flatpakId(ProcessId pid)
{
    // If the process is gone or its file can't be opened, there is no id. At most 64 KiB is read.
    QFile cgroup(QStringLiteral("/proc/%1/cgroup").arg(pid));
    if (!cgroup.open(QIODevice::ReadOnly)) return std::nullopt;
    return linux_rules::flatpakIdFromCgroup(cgroup.read(64 * 1024));
}

} // namespace qm
