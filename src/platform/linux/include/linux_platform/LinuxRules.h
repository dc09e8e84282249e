#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace qm::linux_rules {

// Offsets of toolkits that count code points (GTK) against the UTF-16 units the seam uses.
// Offsets past the end of `text` continue one for one, so an out-of-range report stays out of range.
std::int64_t utf16FromCodePoints(const QString& text, std::int64_t codePoints);
// A UTF-16 offset inside a surrogate pair counts up to the start of that character.
std::int64_t codePointsFromUtf16(const QString& text, std::int64_t utf16);

// The shortcut of a menu item from its AT-SPI key binding: GTK gives "mnemonic;path;<Primary>c",
// Qt "Ctrl+C". The modifier bits are those of MenuModifierBits.
struct MenuKeyBinding {
    QString key;
    std::int64_t modifiers = 0;
    friend bool operator==(const MenuKeyBinding&, const MenuKeyBinding&) = default;
};
std::optional<MenuKeyBinding> parseMenuKeyBinding(const QString& binding);

// Whether a clipboard format is worth keeping in a snapshot: not one of the selection protocol's own
// targets, not a raw atom name and not a toolkit's private format.
bool isSnapshotFormat(const QString& format);

// The X keysym of a key in the stored key-code encoding; 0 when the key has no equivalent here.
unsigned long keysymForCarbonKeyCode(std::uint32_t carbonKeyCode);

// The keys of the [Desktop Entry] group of a desktop file (other groups and comments are skipped).
QHash<QString, QString> parseDesktopEntry(const QByteArray& contents);
// The desktop entry's name for the locale ("de_DE"): Name[de_DE], then Name[de], then Name.
std::optional<QString> localizedDesktopName(const QHash<QString, QString>& entry, const QString& locale);

// The Flatpak application id from the lines of /proc/PID/cgroup ("app-flatpak-org.gnome.gedit-1234.scope").
std::optional<QString> flatpakIdFromCgroup(const QByteArray& cgroup);

} // namespace qm::linux_rules
