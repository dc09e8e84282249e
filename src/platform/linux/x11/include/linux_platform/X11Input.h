#pragma once

#include "core/SerialTurns.h"
#include "platform/Clock.h"
#include "platform/GlobalShortcut.h"
#include "platform/KeyEvents.h"

#include <chrono>
#include <memory>

namespace qm {

class X11Connection;

// Synthetic key presses through XTest. Command means Ctrl. A copy sent while the user still holds
// the shortcut's Alt and Shift arrives as Ctrl+Alt+Shift+C and copies nothing, so every press first
// waits (at most `releaseWait`, polling on the clock) for the held modifiers to come up, then lifts the
// rest itself.
class XTestKeyEvents final : public KeyEvents {
public:
    static constexpr Milliseconds releasePollInterval{5};
    static constexpr Milliseconds keyHold{5};

    XTestKeyEvents(X11Connection& x, Clock& clock, Milliseconds releaseWait = std::chrono::seconds(1));
    QCoro::Task<KeyDelivery> press(KeyPress key, ProcessId target) override;
    bool canReach(ProcessId target) override;

private:
    X11Connection& m_x;
    Clock& m_clock;
    Milliseconds m_releaseWait;
    SerialTurns m_turns;
};

// The global shortcut as a passive grab on the root window, also under NumLock and CapsLock.
class X11GlobalShortcut final : public GlobalShortcut {
public:
    explicit X11GlobalShortcut(X11Connection& x);
    ~X11GlobalShortcut() override;
    ShortcutRegistration registerShortcut(const KeyCombination& combination, std::function<void()> onKeyDown) override;
    void unregisterShortcut() override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace qm
