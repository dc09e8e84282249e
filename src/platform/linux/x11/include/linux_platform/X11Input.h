#pragma once

#include "core/SerialTurns.h"
#include "platform/Clock.h"
#include "platform/GlobalShortcut.h"
#include "platform/KeyEvents.h"

#include <chrono>
#include <memory>

namespace qm {

class X11Connection;
class X11PingAnswers;

// Synthetic key presses through XTest. Command means Ctrl. A copy sent while the user still holds
// the shortcut's Alt and Shift arrives as Ctrl+Alt+Shift+C and copies nothing, so every press first
// waits (at most `releaseWait`, polling on the clock) for the held modifiers to come up, then lifts the
// rest itself. Keys go by the layout in force: a keysym no key gives in the active group is sent
// with a group that has it; one no group gives is lent, for a moment, to the key at its place in the
// US layout (where browsers look for a shortcut's letter on a layout without Latin ones), else to a
// spare key code as xdotool does, and the key's own mapping is given back exactly. After a lent key
// the focused program is pinged (_NET_WM_PING), and the press ends when it answers: it has then read
// our key with the lent keysym, however late it got to it. A key lent before is given back, and the
// program pinged, before another is lent.
class XTestKeyEvents final : public KeyEvents {
public:
    static constexpr Milliseconds releasePollInterval{5};
    static constexpr Milliseconds keyHold{5};
    // How long a key keeps a lent keysym after the press: a program may look up the new mapping
    // only when it gets to the key.
    static constexpr Milliseconds keyLoan{1000};
    // How long a program may take to answer the ping after a lent key before the press ends without it.
    static constexpr Milliseconds pingLimit{5000};

    XTestKeyEvents(X11Connection& x, Clock& clock, Milliseconds releaseWait = std::chrono::seconds(1));
    ~XTestKeyEvents() override;
    QCoro::Task<KeyDelivery> press(KeyPress key, ProcessId target) override;
    bool canReach(ProcessId target) override;

private:
    struct KeyLoan;
    void giveBackKey();
    QCoro::Task<bool> caughtUp(unsigned long window);

    X11Connection& m_x;
    Clock& m_clock;
    Milliseconds m_releaseWait;
    SerialTurns m_turns;
    std::unique_ptr<KeyLoan> m_loan; // the key lent a keysym now, and its own mapping
    unsigned long m_loans = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::shared_ptr<X11PingAnswers> m_pings;
    unsigned long m_pingCount = 0;
};

// The global shortcut as a passive grab on the root window, also under NumLock and CapsLock, on the
// physical key of its letter in every group; grabbed anew when the keyboard's layout changes.
class X11GlobalShortcut final : public GlobalShortcut {
public:
    explicit X11GlobalShortcut(X11Connection& x);
    ~X11GlobalShortcut() override;
    ShortcutRegistration registerShortcut(const KeyCombination& combination, std::function<void()> onKeyDown) override;
    void unregisterShortcut() override;
    std::vector<LayoutSwitch> layoutSwitches() const override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace qm
