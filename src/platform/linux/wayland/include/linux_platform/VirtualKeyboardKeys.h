#pragma once

#include "core/SerialTurns.h"
#include "platform/Clock.h"
#include "platform/KeyEvents.h"

#include <cstdint>

struct zwp_virtual_keyboard_v1;

namespace qm {

class WaylandConnection;

// Key presses through the compositor's virtual-keyboard protocol (wlroots compositors). The keyboard
// carries its own keymap (US), so the key codes sent mean the keys meant whatever layout the user
// types with; the compositor hands the receiving program that keymap with the keys. The keyboard lives
// as long as we do: it also gives a headless seat the keyboard that focus events need.
class VirtualKeyboardKeys final : public KeyEvents {
public:
    static constexpr Milliseconds keyHold{5};

    VirtualKeyboardKeys(WaylandConnection& wayland, Clock& clock);
    ~VirtualKeyboardKeys() override;
    VirtualKeyboardKeys(const VirtualKeyboardKeys&) = delete;
    VirtualKeyboardKeys& operator=(const VirtualKeyboardKeys&) = delete;

    // Whether the compositor gave us a keyboard with its keymap.
    bool available() const;

    QCoro::Task<KeyDelivery> press(KeyPress key, ProcessId target) override;
    bool canReach(ProcessId target) override;

private:
    void key(std::uint32_t code, bool down);
    void modifiers(std::uint32_t depressed);

    WaylandConnection& m_wayland;
    Clock& m_clock;
    zwp_virtual_keyboard_v1* m_keyboard = nullptr;
    std::uint32_t m_ctrlMask = 0;
    std::uint32_t m_shiftMask = 0;
    SerialTurns m_turns;
};

} // namespace qm
