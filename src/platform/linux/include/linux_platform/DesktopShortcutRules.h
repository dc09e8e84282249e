#pragma once

#include "linux_platform/SessionRules.h"
#include "platform/DesktopSetup.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace qm::desktop_shortcut_rules {

// The shortcut in each desktop's own spelling, from the stored modifiers (command is Ctrl, control
// is the logo key) and the key's XKB keysym name. Empty without a key.
QString gnomeAccelerator(std::uint32_t carbonModifiers, const QString& keysymName); // "<Control><Alt><Shift>g"
QString swayBinding(std::uint32_t carbonModifiers, const QString& keysymName);      // "Ctrl+Mod1+Shift+g"
// Whether two GNOME accelerators name the same keys ("<Primary><Shift><Alt>G" is "<Control><Alt><Shift>g").
bool sameAccelerator(const QString& a, const QString& b);

// How the user gets the shortcut on this desktop; `keysymName` empty: no usable combination.
DesktopShortcutSetup setupFor(const session_rules::SessionPaths& paths, std::uint32_t carbonModifiers,
                              const QString& keysymName, const QString& triggerCommandLine);

// One of GNOME's custom shortcuts: its settings path and its three keys.
struct CustomShortcut {
    QString path;
    QString name;
    QString command;
    QString binding;
};

// Where our own shortcut lives in GNOME's settings, unless the user made one by hand.
inline constexpr const char* ownPath = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/quillmate/";

// Which of the user's custom shortcuts is ours: the one at our path, else one that runs our trigger.
std::optional<std::size_t> ownShortcut(const std::vector<CustomShortcut>& shortcuts);
// Another custom shortcut on the same keys, which GNOME would let win or fight over.
std::optional<CustomShortcut> clash(const std::vector<CustomShortcut>& shortcuts, const QString& accelerator);

// GSettings values in GVariant text, as gsettings prints and reads them.
std::optional<QStringList> parseStringList(const QString& text); // "@as []", "['/a/', '/b/']"
std::optional<QString> parseString(const QString& text);         // "'it\\'s'"
QString printStringList(const QStringList& values);
QString printString(const QString& value);

} // namespace qm::desktop_shortcut_rules
