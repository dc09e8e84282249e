/*
 * Types key chords through the virtual-keyboard protocol on a shared Wayland connection. The
 * constructor builds a US evdev keymap with xkbcommon, hands it to the compositor as a memory file
 * and records the Ctrl and Shift modifier masks; a failed round trip afterwards leaves no
 * keyboard. press() turns the chord's keysyms into evdev codes and presses modifier, Shift and
 * main key with the matching modifier mask. It then waits keyHold, releases them in reverse order
 * and clears the mask. available() is checked again after the wait, since the connection can be
 * lost meanwhile.
 */
#include "linux_platform/VirtualKeyboardKeys.h"

#include "linux_platform/KeyChords.h"
#include "linux_platform/WaylandConnection.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <wayland-client.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace qm {

namespace {

// The keymap every key code we send is read with: a US keyboard, the evdev key codes.
struct Keymap {
    QByteArray text; // with its terminating NUL, as the protocol wants it
    // Modifier bit masks in this keymap, in the form the modifiers request takes; zero when no
    // keymap was built.
    std::uint32_t ctrlMask = 0;
    std::uint32_t shiftMask = 0;
};

Keymap usKeymap()
{
    Keymap result;
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    // On any failure the text stays empty, which the constructor takes as having no keymap.
    if (!context) return result;
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap) {
        if (char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1)) {
            // The length counts the NUL, so the size later sent to the compositor includes it.
            result.text = QByteArray(text, qsizetype(std::strlen(text) + 1));
            std::free(text);
        }
        // Modifier index n becomes bit n; for example, index 2 gives mask 4.
        result.ctrlMask = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_CTRL);
        result.shiftMask = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
        xkb_keymap_unref(keymap);
    }
    xkb_context_unref(context);
    return result;
}

// The keymap goes to the compositor as a file it maps.
int keymapFile(const QByteArray& text)
{
    // CLOEXEC keeps the descriptor out of child processes; the caller closes it once it has been
    // passed on.
    const int fd = memfd_create("quillmate-keymap", MFD_CLOEXEC);
    if (fd < 0) return -1;
    qsizetype written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.constData() + written, std::size_t(text.size() - written));
        // A failed or zero-byte write gives up and closes the file.
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        written += n;
    }
    return fd;
}

// The key of our US keymap that gives each keysym a chord uses.
std::uint32_t evdevCode(unsigned long keysym)
{
    // Only the keysyms handled here get their own key; any other keysym falls through to the left
    // Ctrl key.
    switch (keysym) {
    case XK_c:
        return KEY_C;
    case XK_v:
        return KEY_V;
    case XK_Left:
        return KEY_LEFT;
    case XK_Shift_L:
        return KEY_LEFTSHIFT;
    default:
        return KEY_LEFTCTRL;
    }
}

// Key event time from the steady clock in milliseconds, truncated to 32 bits, so it wraps.
std::uint32_t milliseconds()
{
    using namespace std::chrono;
    return std::uint32_t(duration_cast<std::chrono::milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

VirtualKeyboardKeys::VirtualKeyboardKeys(WaylandConnection& wayland, Clock& clock) : m_wayland(wayland), m_clock(clock)
{
    // Any missing global or failed step returns with m_keyboard null, which keeps available()
    // false.
    if (!wayland.connected() || !wayland.virtualKeyboard() || !wayland.seat()) return;
    const Keymap keymap = usKeymap();
    if (keymap.text.isEmpty()) return;
    const int fd = keymapFile(keymap.text);
    if (fd < 0) return;
    m_keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(wayland.virtualKeyboard(), wayland.seat());
    zwp_virtual_keyboard_v1_keymap(m_keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, std::uint32_t(keymap.text.size()));
    ::close(fd);
    m_ctrlMask = keymap.ctrlMask;
    m_shiftMask = keymap.shiftMask;
    // A compositor that refuses us (an unauthorised client) ends the connection here.
    if (!wayland.roundtrip()) m_keyboard = nullptr;
}

VirtualKeyboardKeys::~VirtualKeyboardKeys()
{
    if (m_keyboard && m_wayland.connected()) {
        zwp_virtual_keyboard_v1_destroy(m_keyboard);
        m_wayland.flush();
    }
}

bool VirtualKeyboardKeys::available() const { return m_keyboard && m_wayland.connected(); }

bool VirtualKeyboardKeys::canReach(ProcessId) { return available(); }

void VirtualKeyboardKeys::key(std::uint32_t code, bool down)
{
    zwp_virtual_keyboard_v1_key(m_keyboard, milliseconds(), code,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
}

void VirtualKeyboardKeys::modifiers(std::uint32_t depressed)
{
    zwp_virtual_keyboard_v1_modifiers(m_keyboard, depressed, 0, 0, 0);
}

QCoro::Task<KeyDelivery> VirtualKeyboardKeys::press(KeyPress press, ProcessId)
{
    const auto turn = co_await m_turns.next();
    if (!available()) co_return KeyDelivery::unavailable;
    const KeyChord chord = keyChord(press);
    const std::uint32_t code = evdevCode(chord.key);
    const std::uint32_t modifier = evdevCode(chord.modifier);
    // The base mask is Shift's when the chord's modifier is Shift and Ctrl's otherwise; an extra
    // Shift ORs its bit in, so Ctrl with Shift gives ctrlMask | shiftMask.
    std::uint32_t mask = chord.modifier == XK_Shift_L ? m_shiftMask : m_ctrlMask;
    const bool shift = chord.shift;
    if (shift) mask |= m_shiftMask;
    // The protocol's keys do not move the keyboard's modifier state: it is sent beside them, as a
    // real keyboard's would be.
    key(modifier, true);
    if (shift) key(KEY_LEFTSHIFT, true);
    modifiers(mask);
    key(code, true);
    // Flushing here makes the press reach the compositor before the hold, not after it.
    m_wayland.flush();
    co_await m_clock.sleep(keyHold);
    // If the connection went during the hold, no release is sent.
    if (!available()) co_return KeyDelivery::unavailable;
    key(code, false);
    if (shift) key(KEY_LEFTSHIFT, false);
    key(modifier, false);
    modifiers(0);
    m_wayland.flush();
    co_return KeyDelivery::sent;
}

} // namespace qm
