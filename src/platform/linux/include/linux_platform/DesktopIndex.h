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

private:
    void load();

    bool m_loaded = false;
    QHash<QString, DesktopEntry> m_byId;
    QHash<QString, QString> m_byWmClass;
};

// The application id of a program that runs in a Flatpak sandbox.
std::optional<QString> flatpakId(ProcessId pid);

} // namespace qm
