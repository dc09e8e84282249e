#pragma once

#include "platform/GlobalShortcut.h"

#include <QStringList>

#include <array>
#include <optional>

namespace qm {

// Fixed presentation data shared by the panel and the settings window.
struct SettingsOnboardingPolicy {
    SettingsOnboardingPolicy() = delete;

    // The language picker's choices: "Preserve original language", the languages, then "Other".
    // Each entry is both the title and the stored value.
    static const QStringList& translationPickerOptions();

    // How one desktop writes key caps: the four modifier symbols in the order they are listed
    // (each bound to its bit of the stored encoding), and the caps shown when no shortcut is set.
    struct ShortcutSymbolTable {
        std::array<std::pair<QString, std::uint32_t>, 4> modifiers;
        QStringList fixedDefault;
    };
    // The symbols as the platform this was written for shows them: ⌃ ⌥ ⇧ ⌘, default ⇧ ⌥ ⌘ G.
    static const ShortcutSymbolTable& appleSymbols();
    // What this program shows: Ctrl, Alt, Shift, Super; the stored command bit is Ctrl (as the Linux
    // layer maps it) and the control bit Super; default Ctrl, Alt, Shift, G.
    static const ShortcutSymbolTable& linuxSymbols();

    // The key caps for a shortcut's display description (modifier symbols, then the key), absent when
    // no shortcut is set: the table's modifiers in its order, then whatever remains as the key.
    static QStringList shortcutSymbols(const std::optional<QString>& displayDescription,
                                       const ShortcutSymbolTable& table = linuxSymbols());
    // The display description of a stored combination: its modifier symbols, then the key's name.
    static QString displayDescription(const KeyCombination& combination,
                                      const ShortcutSymbolTable& table = linuxSymbols());
    // The caps the panel's hint shows for the current shortcut (absent: cleared).
    static QStringList shortcutSymbols(const std::optional<KeyCombination>& combination);

    // The panel's hint for the shortcut that really works: the line above the caps and the caps. A
    // cleared shortcut shows no caps and says so; one another program holds (or this keyboard lacks)
    // shows its caps under a line that says it does not work.
    struct ShortcutHint {
        QString line;
        QStringList keycaps;
        friend bool operator==(const ShortcutHint&, const ShortcutHint&) = default;
    };
    static ShortcutHint shortcutHint(const std::optional<KeyCombination>& combination,
                                     ShortcutRegistration registration);
};

} // namespace qm
