#pragma once

#include "platform/Element.h"

#include <QHash>
#include <QString>

#include <optional>

namespace qm {

struct DesktopEntry {
    QString id;
    std::optional<QString> name;
};

// The desktop files of the installed programs, read once: by id, and by the window class they declare.
class DesktopIndex {
public:
    std::optional<DesktopEntry> byId(const QString& id);
    // A desktop file for a window class: declared by StartupWMClass, named after the class, or an id
    // whose last component is the class ("org.xfce.mousepad" for "mousepad").
    std::optional<DesktopEntry> byWindowClass(const QString& instance, const QString& cls);
    // The desktop file that starts this program (its Exec line's program, by file name), where a
    // program has no window class to go by ("org.gnome.TextEditor" for "gnome-text-editor").
    std::optional<DesktopEntry> byExecutable(const QString& program);

private:
    void load();

    bool m_loaded = false;
    QHash<QString, DesktopEntry> m_byId;
    QHash<QString, QString> m_byWmClass;
    QHash<QString, QString> m_byExecutable;
};

// The application id of a program that runs in a Flatpak sandbox.
std::optional<QString> flatpakId(ProcessId pid);

} // namespace qm
