#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include "platform/GlobalShortcut.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace qm::linux_rules {

// Offsets of toolkits that count code points (GTK) against the UTF-16 units the seam uses.
// Offsets past the end of `text` continue one for one, so an out-of-range report stays out of range.
std::int64_t utf16FromCodePoints(const QString& text, std::int64_t codePoints);
// A UTF-16 offset inside a surrogate pair counts up to the start of that character.
std::int64_t codePointsFromUtf16(const QString& text, std::int64_t utf16);

// How an element counts offsets into its text. Programs differ from what their toolkit suggests
// (LibreOffice reports "gtk" and counts UTF-16 units), so the unit is read off what the element answers.
//  codePoints  - the AT-SPI convention (GTK, Chromium);
//  utf16       - UTF-16 units (Qt, LibreOffice);
//  geckoPadded - UTF-16 units, with the text padded by U+FEFF after every character beyond U+FFFF
//                so that its code points line up with them (Firefox, Thunderbird).
enum class OffsetUnit { codePoints, utf16, geckoPadded };
// The unit for a text as read and the element's character count. Without a character beyond U+FFFF
// every unit counts alike; the answer is then codePoints and decides nothing (see decidesOffsetUnit).
OffsetUnit offsetUnitOf(const QString& readText, std::int64_t characterCount);
// Whether the text tells the units apart: only then is the answer worth remembering for the element.
bool decidesOffsetUnit(const QString& readText);
// The character count an element of the unit gives for a text as read.
std::int64_t characterCount(const QString& readText, OffsetUnit unit);
// The user's text: Gecko's padding removed.
QString textInUnit(const QString& readText, OffsetUnit unit);
// An element's offset as a UTF-16 offset into its (unpadded) text, and back.
std::int64_t utf16FromElementOffset(const QString& text, OffsetUnit unit, std::int64_t offset);
std::int64_t elementOffsetFromUtf16(const QString& text, OffsetUnit unit, std::int64_t utf16);
// Near a place where an element offset and a UTF-16 offset are known to meet, the stretch of text
// read from there is all a conversion needs: how many element units `utf16` UTF-16 units into the
// stretch (as read) span; nothing inside a character or past the stretch.
std::optional<std::int64_t> elementUnitsInto(const QString& readStretch, OffsetUnit unit, std::int64_t utf16);

// The one range whose replacement turns `before` into `after`, placed to cover the selection
// [selectionStart, selectionEnd) of `before` where the two texts allow it, so a write that replaces
// only this range leaves the caret and the undo history as a paste would. In UTF-16 units.
struct TextEdit {
    std::int64_t start = 0;
    std::int64_t removed = 0; // units of `before` from `start`
    QString inserted;
    friend bool operator==(const TextEdit&, const TextEdit&) = default;
};
TextEdit minimalEdit(const QString& before, const QString& after, std::int64_t selectionStart, std::int64_t selectionEnd);

// How an element reads the length that comes with text to insert: Qt cuts the text to that many
// UTF-16 units, the ATK bridge (GTK, LibreOffice) to that many UTF-8 bytes, Gecko takes it all. The
// toolkit's name does not tell (LibreOffice says "gtk"), so the first insertion finds out: it goes with
// a probe length that cuts the text at a whole character in both units, so a true prefix lands either
// way, and which prefix landed tells the unit; the rest follows in that unit.
enum class InsertUnit { utf8Bytes, utf16 };
// The length argument for `text` in `unit`.
std::int64_t insertLength(const QString& text, InsertUnit unit);
// Whether the unit matters for `text` at all (it does not for ASCII).
bool insertUnitMatters(const QString& text);
// The shortest length that cuts `text` at a whole character counted either way, to different prefixes;
// none when the text has no such length (ASCII, or too little after its first non-ASCII character).
std::optional<std::int64_t> insertProbeLength(const QString& text);
// The unit, from what landed of `text` sent with `probeLength`: the UTF-16 prefix, the UTF-8 prefix, or
// all of it (length ignored: any unit serves). None when something else landed.
std::optional<InsertUnit> insertUnitFromLanded(const QString& text, std::int64_t probeLength, const QString& landed);
// The edit grown over unchanged neighbours of `before` (to the right, then the left) until its text
// can be probed; none when even the whole text cannot.
std::optional<TextEdit> probeableEdit(const QString& before, const TextEdit& edit);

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
// That keysym's XKB name ("g", "F5"); empty for a key without one.
QString keysymNameForCarbonKeyCode(std::uint32_t carbonKeyCode);

// The XKB name of the key ("AC05") that gives a Latin keysym in the US layout: where the user's layout
// has no Latin letters, the shortcut and our own keys go by that physical key. Empty for others.
QByteArray usKeyNameForKeysym(unsigned long keysym);

// The layout switches that the XKB options ("grp:alt_shift_toggle,ctrl:nocaps") put on keys a shortcut
// holds. A switch on a right-hand key alone, on Caps Lock, Menu or Scroll Lock, or on both keys of one
// modifier leaves the usual (left) modifier keys as they are and is not listed.
std::vector<LayoutSwitch> layoutSwitchesFromXkbOptions(const QString& options);

// The keys of the [Desktop Entry] group of a desktop file (other groups and comments are skipped).
QHash<QString, QString> parseDesktopEntry(const QByteArray& contents);
// The desktop entry's name for the locale ("de_DE"): Name[de_DE], then Name[de], then Name.
std::optional<QString> localizedDesktopName(const QHash<QString, QString>& entry, const QString& locale);

// The Flatpak application id from the lines of /proc/PID/cgroup ("app-flatpak-org.gnome.gedit-1234.scope").
std::optional<QString> flatpakIdFromCgroup(const QByteArray& cgroup);

// The desktop session as the secret-store library reads it from the environment.
struct SessionEnvironment {
    QByteArray xdgCurrentDesktop;
    QByteArray desktopSession;
    QByteArray gnomeDesktopSessionId;
    QByteArray kdeFullSession;
    QByteArray kdeSessionVersion;
    static SessionEnvironment current();
};
enum class KeyringBackend { secretService, kwallet5, kwallet4 };
// The store QtKeychain 0.13 picks, by its own rules: KWallet's own protocol in KDE 4 sessions, and in
// Plasma 5 sessions while kwalletd5 is there; the Secret Service everywhere else.
KeyringBackend keyringBackend(const SessionEnvironment& session, bool kwallet5Present);
// The session-bus name that answers for the store.
QString keyringServiceName(KeyringBackend backend);

} // namespace qm::linux_rules
