#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace qm {

// A key combination in the stored encoding: the key's virtual key code and the modifier mask of the
// system hot-key encoding (command 0x100, shift 0x200, option 0x800, control 0x1000).
struct KeyCombination {
    std::uint32_t carbonKeyCode = 0;
    std::uint32_t carbonModifiers = 0;
    friend bool operator==(const KeyCombination&, const KeyCombination&) = default;
};

namespace CarbonModifier {
inline constexpr std::uint32_t command = 0x100;
inline constexpr std::uint32_t shift = 0x200;
inline constexpr std::uint32_t option = 0x800;
inline constexpr std::uint32_t control = 0x1000;
} // namespace CarbonModifier

// A chord with which the keyboard switches its layout: modifiers in the stored encoding, and the key
// that completes it when modifiers alone do not. A shortcut holding it switches the layout when pressed.
struct LayoutSwitch {
    std::uint32_t carbonModifiers = 0;
    std::optional<std::uint32_t> carbonKeyCode;
    QString name; // "Alt+Shift"
    friend bool operator==(const LayoutSwitch&, const LayoutSwitch&) = default;
};

enum class ShortcutRegistration {
    registered,
    taken,       // another program holds the combination
    unsupported, // the key has no equivalent on this keyboard
    heldByDesktop, // the desktop took the shortcut but gave it no keys: another of its own shortcuts has them
};

// One system-wide shortcut whose key-down runs a handler on the main thread.
class GlobalShortcut {
public:
    virtual ~GlobalShortcut() = default;
    // Replaces any earlier registration.
    virtual ShortcutRegistration registerShortcut(const KeyCombination& combination, std::function<void()> onKeyDown) = 0;
    virtual void unregisterShortcut() = 0;
    // Where the desktop settles a registration only after registerShortcut returned (a portal answers
    // later), how it went, on the main thread. Replaces an earlier observer.
    virtual void observeSettled(std::function<void(ShortcutRegistration)>) {}
    // The keyboard's layout switches in force now (none where the desktop has none or does not say).
    virtual std::vector<LayoutSwitch> layoutSwitches() const { return {}; }
};

} // namespace qm
