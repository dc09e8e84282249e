#pragma once

#include "linux_platform/DesktopShortcutRules.h"
#include "platform/DesktopSetup.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace qm {

// Our entry among GNOME's custom keyboard shortcuts (org.gnome.settings-daemon.plugins.media-keys
// custom-keybindings), through the `gsettings` program: every call is awaited, and each change is read
// back by a fresh gsettings, so a result names only what GNOME's settings really hold. The user's
// other custom shortcuts and their order are left exactly as they are.
class GnomeCustomShortcut {
public:
    static constexpr const char* listSchema = "org.gnome.settings-daemon.plugins.media-keys";
    static constexpr const char* entrySchema = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
    static constexpr const char* entryName = "Quillmate";

    explicit GnomeCustomShortcut(QString gsettings = QStringLiteral("gsettings"));

    // Creates our entry, or updates the one there (ours, or one running our trigger made by hand).
    QCoro::Task<DesktopShortcutResult> install(QString accelerator, QString commandLine);
    QCoro::Task<DesktopShortcutResult> remove();

private:
    struct Run {
        bool ok = false;
        QString output;
        QString error; // why it failed, in a line
    };
    struct Entries {
        QStringList paths; // the list as stored, in order
        std::vector<desktop_shortcut_rules::CustomShortcut> shortcuts;
        QString error;
    };
    QCoro::Task<Run> run(QStringList arguments) const;
    QCoro::Task<Entries> read() const;
    QCoro::Task<QString> setList(QStringList paths) const; // empty when it went well

    QString m_gsettings;
};

} // namespace qm
