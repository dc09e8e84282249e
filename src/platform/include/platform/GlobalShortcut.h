#pragma once

#include <cstdint>
#include <functional>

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

enum class ShortcutRegistration {
    registered,
    taken,       // another program holds the combination
    unsupported, // the key has no equivalent on this keyboard
};

// One system-wide shortcut whose key-down runs a handler on the main thread.
class GlobalShortcut {
public:
    virtual ~GlobalShortcut() = default;
    // Replaces any earlier registration.
    virtual ShortcutRegistration registerShortcut(const KeyCombination& combination, std::function<void()> onKeyDown) = 0;
    virtual void unregisterShortcut() = 0;
};

} // namespace qm
