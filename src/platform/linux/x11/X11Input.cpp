#include "linux_platform/X11Input.h"

#include "linux_platform/KeyChords.h"
#include "linux_platform/LinuxRules.h"
#include "linux_platform/X11Connection.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <vector>

// Xlib's event-type macros collide with the seam's names.
namespace {
constexpr int xKeyPressEvent = KeyPress;
constexpr int xKeyReleaseEvent = KeyRelease;
} // namespace
#undef KeyPress
#undef KeyRelease

namespace qm {

namespace {

// The key codes of every modifier key, and the mask bit NumLock sits on.
struct ModifierKeys {
    std::vector<KeyCode> codes;
    unsigned int numLockMask = 0;
};

ModifierKeys modifierKeys(Display* display)
{
    ModifierKeys result;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return result;
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            const KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
            if (!code) continue;
            if (numLock && code == numLock) {
                result.numLockMask |= 1u << modifier;
                continue; // a lock, not a held modifier
            }
            if (modifier == LockMapIndex) continue;
            result.codes.push_back(code);
        }
    }
    XFreeModifiermap(map);
    return result;
}

std::vector<KeyCode> heldKeys(Display* display, const std::vector<KeyCode>& candidates)
{
    std::array<char, 32> keys{};
    XQueryKeymap(display, keys.data());
    std::vector<KeyCode> held;
    for (const KeyCode code : candidates)
        if (keys[code / 8] & (1 << (code % 8))) held.push_back(code);
    return held;
}

} // namespace

XTestKeyEvents::XTestKeyEvents(X11Connection& x, Clock& clock, Milliseconds releaseWait)
    : m_x(x), m_clock(clock), m_releaseWait(releaseWait)
{
}

bool XTestKeyEvents::canReach(ProcessId) { return m_x.display() != nullptr; }

QCoro::Task<KeyDelivery> XTestKeyEvents::press(KeyPress key, ProcessId)
{
    // Two presses must never interleave their key-downs and key-ups.
    const auto turn = co_await m_turns.next();
    Display* display = m_x.display();
    if (!display) co_return KeyDelivery::unavailable;
    const KeyChord chord = keyChord(key);
    const KeySym keysym = chord.key;
    const KeySym modifier = chord.modifier;
    const bool shift = chord.shift;
    const KeyCode shiftCode = shift ? XKeysymToKeycode(display, XK_Shift_L) : 0;
    if (shift && !shiftCode) co_return KeyDelivery::unavailable;
    const KeyCode code = XKeysymToKeycode(display, keysym);
    const KeyCode modifierCode = XKeysymToKeycode(display, modifier);
    if (!code || !modifierCode) co_return KeyDelivery::unavailable; // no such key on this keyboard

    // Poll on the clock, so the event loop runs while the user lets go.
    const auto modifiers = modifierKeys(display);
    const Milliseconds deadline = m_clock.now() + m_releaseWait;
    auto held = heldKeys(display, modifiers.codes);
    while (!held.empty() && m_clock.now() < deadline) {
        co_await m_clock.sleep(releasePollInterval);
        held = heldKeys(display, modifiers.codes);
    }
    for (const KeyCode stuck : held) XTestFakeKeyEvent(display, stuck, False, CurrentTime);

    XTestFakeKeyEvent(display, modifierCode, True, CurrentTime);
    if (shiftCode) XTestFakeKeyEvent(display, shiftCode, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XFlush(display);
    co_await m_clock.sleep(keyHold);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (shiftCode) XTestFakeKeyEvent(display, shiftCode, False, CurrentTime);
    XTestFakeKeyEvent(display, modifierCode, False, CurrentTime);
    XSync(display, False);
    co_return KeyDelivery::sent;
}

struct X11GlobalShortcut::Impl {
    X11Connection& x;
    KeyCode code = 0;
    unsigned int modifiers = 0;
    unsigned int ignoredMask = 0; // NumLock and CapsLock
    std::vector<unsigned int> grabbed;
    std::function<void()> onKeyDown;
    bool down = false;
    QObject lifetime; // drops presses still queued when we go

    explicit Impl(X11Connection& connection) : x(connection) {}

    void ungrab()
    {
        if (!x.display()) return;
        for (const unsigned int mask : grabbed) XUngrabKey(x.display(), code, mask, x.root());
        XFlush(x.display());
        grabbed.clear();
    }

    void onEvent(const XEvent& event)
    {
        if (grabbed.empty() || (event.type != xKeyPressEvent && event.type != xKeyReleaseEvent)) return;
        if (event.xkey.keycode != code) return;
        if (event.type == xKeyReleaseEvent) { // whatever modifiers the user let go of first
            down = false;
            return;
        }
        const unsigned int relevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
        if ((event.xkey.state & ~ignoredMask & relevant) != modifiers) return;
        if (down) return; // auto-repeat of a held key is one press
        down = true;
        // Run on the main loop, never inside the X event dispatch.
        QMetaObject::invokeMethod(
            &lifetime,
            [this] {
                const auto callback = onKeyDown; // it may register another shortcut
                if (callback) callback();
            },
            Qt::QueuedConnection);
    }
};

X11GlobalShortcut::X11GlobalShortcut(X11Connection& x) : d(std::make_unique<Impl>(x))
{
    x.addEventHandler([this](const XEvent& event) { d->onEvent(event); });
}

X11GlobalShortcut::~X11GlobalShortcut()
{
    d->ungrab();
}

ShortcutRegistration X11GlobalShortcut::registerShortcut(const KeyCombination& combination,
                                                         std::function<void()> onKeyDown)
{
    unregisterShortcut();
    Display* display = d->x.display();
    const KeySym keysym = linux_rules::keysymForCarbonKeyCode(combination.carbonKeyCode);
    if (!display || !keysym) return ShortcutRegistration::unsupported;
    const KeyCode code = XKeysymToKeycode(display, keysym);
    if (!code) return ShortcutRegistration::unsupported;
    unsigned int modifiers = 0;
    if (combination.carbonModifiers & CarbonModifier::command) modifiers |= ControlMask;
    if (combination.carbonModifiers & CarbonModifier::shift) modifiers |= ShiftMask;
    if (combination.carbonModifiers & CarbonModifier::option) modifiers |= Mod1Mask;
    if (combination.carbonModifiers & CarbonModifier::control) modifiers |= Mod4Mask; // Super: Ctrl is taken
    const unsigned int numLock = modifierKeys(display).numLockMask;
    std::vector<unsigned int> variants{modifiers, modifiers | LockMask};
    if (numLock) {
        variants.push_back(modifiers | numLock);
        variants.push_back(modifiers | numLock | LockMask);
    }
    d->code = code;
    d->modifiers = modifiers;
    d->ignoredMask = LockMask | numLock;
    // Another client's grab of the same combination fails with BadAccess; then none of ours stays.
    const int error = d->x.trapErrors([&] {
        for (const unsigned int mask : variants) XGrabKey(display, code, mask, d->x.root(), False, GrabModeAsync, GrabModeAsync);
    });
    d->grabbed = variants;
    if (error != 0) {
        d->x.trapErrors([&] { d->ungrab(); });
        return ShortcutRegistration::taken;
    }
    d->onKeyDown = std::move(onKeyDown);
    d->down = false;
    return ShortcutRegistration::registered;
}

void X11GlobalShortcut::unregisterShortcut()
{
    d->ungrab();
    d->onKeyDown = nullptr;
}

} // namespace qm
