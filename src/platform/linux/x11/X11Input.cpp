#include "linux_platform/X11Input.h"

#include "linux_platform/KeyChords.h"
#include "linux_platform/LinuxRules.h"
#include "linux_platform/X11Connection.h"
#include "linux_platform/X11PingAnswers.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QMetaObject>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>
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

ModifierKeys modifierKeys(Display* display, unsigned int onlyMask = ~0u)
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
            if (modifier == LockMapIndex || !(onlyMask & (1u << modifier))) continue;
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

// The server's keymap with every group, read afresh: Xlib's own copy lags behind a layout change.
struct Keymap {
    XkbDescPtr desc = nullptr;
    explicit Keymap(Display* display)
    {
        desc = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
        if (desc && XkbGetNames(display, XkbKeyNamesMask, desc) != Success) {
            XkbFreeKeyboard(desc, 0, True);
            desc = nullptr;
        }
    }
    ~Keymap()
    {
        if (desc) XkbFreeKeyboard(desc, 0, True);
    }
    Keymap(const Keymap&) = delete;
    Keymap& operator=(const Keymap&) = delete;

    int groupCount() const
    {
        int count = 0;
        for (int code = desc->min_key_code; code <= desc->max_key_code; ++code)
            count = std::max(count, static_cast<int>(XkbKeyNumGroups(desc, code)));
        return count;
    }
    // The group a key uses while `group` is in force: a key with fewer groups folds it into range.
    std::optional<int> groupOfKey(int code, int group) const
    {
        const int count = XkbKeyNumGroups(desc, code);
        if (count == 0) return std::nullopt;
        if (group < count) return group;
        const unsigned char info = XkbKeyGroupInfo(desc, code);
        switch (XkbOutOfRangeGroupAction(info)) {
        case XkbClampIntoRange: return count - 1;
        case XkbRedirectIntoRange: {
            const int target = XkbOutOfRangeGroupNumber(info);
            return target < count ? target : 0;
        }
        default: return group % count;
        }
    }
    KeySym symbol(int code, int group, int level) const
    {
        const std::optional<int> used = groupOfKey(code, group);
        if (!used || level >= XkbKeyGroupWidth(desc, code, *used)) return NoSymbol;
        return XkbKeySymEntry(desc, code, level, *used);
    }
    // The first key giving `keysym` at a level up to `maxLevel` while `group` is in force.
    KeyCode find(KeySym keysym, int group, int maxLevel) const
    {
        for (int level = 0; level <= maxLevel; ++level)
            for (int code = desc->min_key_code; code <= desc->max_key_code; ++code)
                if (symbol(code, group, level) == keysym) return static_cast<KeyCode>(code);
        return 0;
    }
    KeyCode named(const QByteArray& name) const
    {
        if (name.isEmpty() || !desc->names || !desc->names->keys) return 0;
        for (int code = desc->min_key_code; code <= desc->max_key_code; ++code)
            if (std::strncmp(desc->names->keys[code].name, name.constData(), XkbKeyNameLength) == 0)
                return static_cast<KeyCode>(code);
        return 0;
    }
    // A key code that gives nothing in any group, free to be lent a keysym for a moment.
    KeyCode spare() const
    {
        for (int code = desc->max_key_code; code >= desc->min_key_code; --code)
            if (XkbKeyNumGroups(desc, code) == 0) return static_cast<KeyCode>(code);
        return 0;
    }
};

int effectiveGroup(Display* display)
{
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return 0;
    return state.group;
}

// The physical key of a shortcut's keysym: the key giving it in the first group that has it (the
// user's Latin layout), else the key at its place in the US layout.
KeyCode shortcutKey(Display* display, KeySym keysym)
{
    const Keymap keymap(display);
    if (!keymap.desc) return XKeysymToKeycode(display, keysym);
    for (int group = 0; group < keymap.groupCount(); ++group)
        if (const KeyCode code = keymap.find(keysym, group, 1)) return code;
    return keymap.named(linux_rules::usKeyNameForKeysym(keysym));
}

unsigned int xModifierMask(std::uint32_t carbonModifier)
{
    switch (carbonModifier) {
    case CarbonModifier::command: return ControlMask;
    case CarbonModifier::shift: return ShiftMask;
    case CarbonModifier::option: return Mod1Mask;
    case CarbonModifier::control: return Mod4Mask; // Super: Ctrl is taken
    default: return 0;
    }
}

unsigned int xModifiers(std::uint32_t carbonModifiers)
{
    unsigned int mask = 0;
    for (const std::uint32_t bit : {CarbonModifier::command, CarbonModifier::shift, CarbonModifier::option, CarbonModifier::control})
        if (carbonModifiers & bit) mask |= xModifierMask(bit);
    return mask;
}

constexpr unsigned int shortcutModifierMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

} // namespace

// A key lent a keysym for the moment, and the keymap from before to give the key's own mapping back
// exactly (its key type and every group); none for a spare key code, which had nothing.
struct XTestKeyEvents::KeyLoan {
    KeyCode code = 0;
    KeySym lent = NoSymbol;
    XkbDescPtr before = nullptr;
    KeyLoan(KeyCode key, KeySym keysym, XkbDescPtr keymapBefore) : code(key), lent(keysym), before(keymapBefore) {}
    ~KeyLoan()
    {
        if (before) XkbFreeKeyboard(before, 0, True);
    }
    KeyLoan(const KeyLoan&) = delete;
    KeyLoan& operator=(const KeyLoan&) = delete;
};

XTestKeyEvents::XTestKeyEvents(X11Connection& x, Clock& clock, Milliseconds releaseWait)
    : m_x(x), m_clock(clock), m_releaseWait(releaseWait), m_pings(std::make_shared<X11PingAnswers>())
{
    if (!x.isOpen()) return;
    const unsigned long protocols = x.atom("WM_PROTOCOLS");
    const unsigned long ping = x.atom("_NET_WM_PING");
    std::weak_ptr<X11PingAnswers> answers = m_pings;
    x.addEventHandler([answers, protocols, ping](const XEvent& event) {
        if (event.type != ClientMessage || event.xclient.message_type != protocols || event.xclient.format != 32
            || static_cast<unsigned long>(event.xclient.data.l[0]) != ping)
            return;
        const auto alive = answers.lock();
        const auto count = static_cast<unsigned long>(event.xclient.data.l[3]);
        if (!alive || count <= alive->latest) return;
        alive->latest = count;
        // Whoever waits goes on from the main loop, never inside the X event dispatch.
        QMetaObject::invokeMethod(alive.get(), [answers] {
            if (const auto stillAlive = answers.lock()) Q_EMIT stillAlive->answered();
        }, Qt::QueuedConnection);
    });
}

XTestKeyEvents::~XTestKeyEvents()
{
    giveBackKey();
}

void XTestKeyEvents::giveBackKey()
{
    const std::unique_ptr<KeyLoan> loan = std::move(m_loan);
    Display* display = m_x.display();
    if (!loan || !display) return;
    // A layout loaded since has put its own mapping on the key: that one stays.
    const Keymap now(display);
    if (!now.desc || now.symbol(loan->code, 0, 0) != loan->lent) return;
    if (loan->before) {
        XkbMapChangesRec changes{};
        changes.changed = XkbKeySymsMask;
        changes.first_key_sym = loan->code;
        changes.num_key_syms = 1;
        XkbChangeMap(display, loan->before, &changes);
    } else {
        std::array<KeySym, 2> nothing{NoSymbol, NoSymbol};
        XChangeKeyboardMapping(display, loan->code, 2, nothing.data(), 1);
    }
    XFlush(display);
}

bool XTestKeyEvents::canReach(ProcessId) { return m_x.display() != nullptr; }

// Whether the program of `window` has read every event sent to it before now, its answer to a ping
// being the first thing it reads after them. False when it cannot be pinged or did not answer in time.
QCoro::Task<bool> XTestKeyEvents::caughtUp(unsigned long window)
{
    Display* display = m_x.display();
    const auto protocols = m_x.longsProperty(window, "WM_PROTOCOLS");
    if (!display || std::find(protocols.begin(), protocols.end(), m_x.atom("_NET_WM_PING")) == protocols.end())
        co_return false;
    // The answer goes to the root window, to whoever listens for its children's changes.
    XWindowAttributes root{};
    if (!XGetWindowAttributes(display, m_x.root(), &root)) co_return false;
    if (!(root.your_event_mask & SubstructureNotifyMask))
        XSelectInput(display, m_x.root(), root.your_event_mask | SubstructureNotifyMask);
    const unsigned long count = ++m_pingCount;
    XEvent ping{};
    ping.xclient.type = ClientMessage;
    ping.xclient.window = window;
    ping.xclient.message_type = m_x.atom("WM_PROTOCOLS");
    ping.xclient.format = 32;
    ping.xclient.data.l[0] = static_cast<long>(m_x.atom("_NET_WM_PING"));
    ping.xclient.data.l[1] = static_cast<long>(m_x.serverTime());
    ping.xclient.data.l[2] = static_cast<long>(window);
    ping.xclient.data.l[3] = static_cast<long>(count); // a program sends the whole message back
    if (!XSendEvent(display, window, False, NoEventMask, &ping)) co_return false;
    XFlush(display);
    const std::shared_ptr<X11PingAnswers> answers = m_pings;
    const Milliseconds deadline = m_clock.now() + pingLimit;
    while (answers->latest < count) {
        const Milliseconds left = deadline - m_clock.now();
        if (left <= Milliseconds{0}) co_return false;
        co_await qCoro(answers.get(), &X11PingAnswers::answered, left);
    }
    co_return true;
}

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

    // Poll on the clock, so the event loop runs while the user lets go.
    const auto modifiers = modifierKeys(display);
    const Milliseconds deadline = m_clock.now() + m_releaseWait;
    auto held = heldKeys(display, modifiers.codes);
    while (!held.empty() && m_clock.now() < deadline) {
        co_await m_clock.sleep(releasePollInterval);
        held = heldKeys(display, modifiers.codes);
    }
    for (const KeyCode stuck : held) XTestFakeKeyEvent(display, stuck, False, CurrentTime);

    // The layout in force now decides: the key giving the keysym in the active group; else in another
    // group, which is locked for the press and given back after it; else a key lent the keysym. A
    // program reads the key by the group its event carries, so it sees Ctrl+C either way. The key lent
    // is the one at the keysym's place in the US layout: Chromium never rereads a key's changed
    // mapping and takes a letter that is not Latin by that place; the rest read the lent keysym.
    const Keymap keymap(display);
    if (!keymap.desc) co_return KeyDelivery::unavailable;
    const int active = effectiveGroup(display);
    const KeyCode modifierCode = keymap.find(modifier, active, 0);
    const KeyCode shiftCode = shift ? keymap.find(XK_Shift_L, active, 0) : 0;
    if (!modifierCode || (shift && !shiftCode)) co_return KeyDelivery::unpressable;
    KeyCode code = keymap.find(keysym, active, 0);
    std::optional<int> lockedFor;
    for (int group = 0; !code && group < keymap.groupCount(); ++group) {
        if (const KeyCode found = keymap.find(keysym, group, 0)) {
            code = found;
            lockedFor = group;
        }
    }
    std::optional<unsigned long> pinged; // the focused window, after a lent key
    XkbStateRec before{};
    if (lockedFor && XkbGetState(display, XkbUseCoreKbd, &before) != Success) co_return KeyDelivery::unavailable;
    if (!code) {
        if (m_loan) {
            // One key lent at a time, and the program has seen the last one given back before the next
            // is lent: with both changes back to back Firefox sometimes read the next key unlent.
            giveBackKey();
            if (const auto window = m_x.activeWindow()) co_await caughtUp(*window);
        }
        Keymap untouched(display);
        if (!untouched.desc) co_return KeyDelivery::unavailable;
        const KeyCode usKey = untouched.named(linux_rules::usKeyNameForKeysym(keysym));
        code = usKey ? usKey : untouched.spare();
        if (!code) co_return KeyDelivery::unpressable;
        std::array<KeySym, 2> symbols{keysym, keysym};
        XConvertCase(keysym, &symbols[0], &symbols[1]);
        XChangeKeyboardMapping(display, code, 2, symbols.data(), 1);
        m_loan = std::make_unique<KeyLoan>(code, symbols[0], usKey ? std::exchange(untouched.desc, nullptr) : nullptr);
        pinged = m_x.activeWindow();
    }
    if (lockedFor) XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned int>(*lockedFor));

    XTestFakeKeyEvent(display, modifierCode, True, CurrentTime);
    if (shiftCode) XTestFakeKeyEvent(display, shiftCode, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XFlush(display);
    co_await m_clock.sleep(keyHold);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (shiftCode) XTestFakeKeyEvent(display, shiftCode, False, CurrentTime);
    XTestFakeKeyEvent(display, modifierCode, False, CurrentTime);
    if (lockedFor) XkbLockGroup(display, XkbUseCoreKbd, before.locked_group);
    XSync(display, False);
    // A program looks the key up only when it gets to it, which on a busy machine can be long after:
    // the key stays lent until the program has read it (it answers a ping only after our key), and a
    // while longer for one that cannot be pinged.
    if (pinged) co_await caughtUp(*pinged);
    if (m_loan && code == m_loan->code) {
        const unsigned long loan = ++m_loans;
        std::weak_ptr<bool> alive = m_alive;
        m_clock.after(keyLoan, [this, loan, alive] {
            if (alive.lock() && loan == m_loans) giveBackKey();
        });
    }
    co_return KeyDelivery::sent;
}

struct X11GlobalShortcut::Impl {
    // What is grabbed for one combination on the keyboard as it is now.
    struct Grabs {
        KeyCode code = 0;
        unsigned int modifiers = 0;
        unsigned int ignoredMask = 0; // NumLock and CapsLock
        std::vector<unsigned int> locks; // every state of the two, each grabbed
        std::vector<unsigned int> exact;
        // The combination less a modifier whose key switches the layout instead when pressed with the
        // others (Shift after Alt under Alt+Shift): grabbed synchronously, ours only while that key is down.
        struct Partial {
            unsigned int mask = 0;
            unsigned int missing = 0;
            friend bool operator==(const Partial&, const Partial&) = default;
        };
        std::vector<Partial> partial;
        friend bool operator==(const Grabs&, const Grabs&) = default;
    };

    // The last change of the locked group a key press made: which key, and the group before it.
    struct GroupSwitch {
        KeyCode key = 0;
        int groupBefore = 0;
    };

    X11Connection& x;
    std::optional<KeyCombination> combination;
    Grabs grabs;
    std::function<void()> onKeyDown;
    bool down = false;
    int xkbEventType = -1;
    int xiOpcode = -1; // XInput 2.1 or later: key releases seen whoever holds the keyboard
    int lockedGroup = 0;
    std::optional<GroupSwitch> lastSwitch;
    bool refreshPosted = false;
    QObject lifetime; // drops presses still queued when we go

    explicit Impl(X11Connection& connection) : x(connection)
    {
        Display* display = x.display();
        if (!display) return;
        int opcode = 0;
        int event = 0;
        int error = 0;
        int major = XkbMajorVersion;
        int minor = XkbMinorVersion;
        if (XkbQueryExtension(display, &opcode, &event, &error, &major, &minor)) {
            xkbEventType = event;
            const unsigned long mask = XkbNewKeyboardNotifyMask | XkbMapNotifyMask | XkbStateNotifyMask;
            XkbSelectEvents(display, XkbUseCoreKbd, mask, mask);
            XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbGroupLockMask, XkbGroupLockMask);
            XkbStateRec state{};
            if (XkbGetState(display, XkbUseCoreKbd, &state) == Success) lockedGroup = state.locked_group;
        }
        selectKeyReleases(display);
    }

    // The grab is let go of as soon as the shortcut's key goes down (a program that loses the keyboard
    // to a grab takes itself for unfocused, and some never come back), so its release goes to the
    // program: raw events tell us of it all the same.
    void selectKeyReleases(Display* display)
    {
        int event = 0;
        int error = 0;
        int opcode = 0;
        if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return;
        int major = 2;
        int minor = 1;
        if (XIQueryVersion(display, &major, &minor) != Success || (major == 2 && minor < 1)) return;
        std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
        XISetMask(bits.data(), XI_RawKeyRelease);
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
        if (XISelectEvents(display, x.root(), &mask, 1) == Success) xiOpcode = opcode;
    }

    std::vector<LayoutSwitch> switches()
    {
        const auto names = x.property(x.root(), "_XKB_RULES_NAMES"); // rules, model, layout, variant, options
        if (!names) return {};
        return linux_rules::layoutSwitchesFromXkbOptions(QString::fromUtf8(names->split('\0').value(4)));
    }

    std::optional<Grabs> plan(const KeyCombination& wanted)
    {
        Display* display = x.display();
        const KeySym keysym = linux_rules::keysymForCarbonKeyCode(wanted.carbonKeyCode);
        if (!display || !keysym) return std::nullopt;
        Grabs result;
        result.code = shortcutKey(display, keysym);
        if (!result.code) return std::nullopt;
        result.modifiers = xModifiers(wanted.carbonModifiers);
        const unsigned int numLock = modifierKeys(display).numLockMask;
        result.ignoredMask = LockMask | numLock;
        result.locks = {0, LockMask};
        if (numLock) result.locks.insert(result.locks.end(), {numLock, numLock | LockMask});
        for (const unsigned int lock : result.locks) result.exact.push_back(result.modifiers | lock);
        for (const LayoutSwitch& layoutSwitch : switches()) {
            if (layoutSwitch.carbonKeyCode || (layoutSwitch.carbonModifiers & ~wanted.carbonModifiers) != 0) continue;
            for (const std::uint32_t bit : {CarbonModifier::command, CarbonModifier::shift, CarbonModifier::option, CarbonModifier::control}) {
                if (!(layoutSwitch.carbonModifiers & bit) || layoutSwitch.carbonModifiers == bit) continue;
                const Grabs::Partial partial{result.modifiers & ~xModifierMask(bit), xModifierMask(bit)};
                // Shift and a letter alone is typing: never taken, not even for a moment.
                if (!(partial.mask & (ControlMask | Mod1Mask | Mod4Mask))) continue;
                if (std::find(result.partial.begin(), result.partial.end(), partial) == result.partial.end())
                    result.partial.push_back(partial);
            }
        }
        return result;
    }

    // Grabs the plan; false when another client holds the combination itself.
    bool grab(const Grabs& wanted)
    {
        Display* display = x.display();
        const int error = x.trapErrors([&] {
            for (const unsigned int mask : wanted.exact)
                XGrabKey(display, wanted.code, mask, x.root(), False, GrabModeAsync, GrabModeAsync);
        });
        grabs = wanted;
        if (error != 0) {
            x.trapErrors([&] { ungrab(); });
            return false;
        }
        grabs.partial.clear();
        // One another client holds is left to it: the combination itself still works pressed in another order.
        for (const Grabs::Partial& partial : wanted.partial) {
            const int partialError = x.trapErrors([&] {
                for (const unsigned int lock : wanted.locks)
                    XGrabKey(display, wanted.code, partial.mask | lock, x.root(), False, GrabModeAsync, GrabModeSync);
            });
            if (partialError == 0) {
                grabs.partial.push_back(partial);
            } else {
                x.trapErrors([&] {
                    for (const unsigned int lock : wanted.locks) XUngrabKey(display, wanted.code, partial.mask | lock, x.root());
                });
            }
        }
        return true;
    }

    void ungrab()
    {
        Display* display = x.display();
        if (!display || !grabs.code) return;
        for (const unsigned int mask : grabs.exact) XUngrabKey(display, grabs.code, mask, x.root());
        for (const Grabs::Partial& partial : grabs.partial)
            for (const unsigned int lock : grabs.locks) XUngrabKey(display, grabs.code, partial.mask | lock, x.root());
        XFlush(display);
        grabs = {};
    }

    // The layout changed: the letter may sit on another key, the switch on other modifiers.
    void postRefresh()
    {
        if (refreshPosted || !onKeyDown) return;
        refreshPosted = true;
        QMetaObject::invokeMethod(
            &lifetime,
            [this] {
                refreshPosted = false;
                if (!onKeyDown || !combination) return;
                const std::optional<Grabs> wanted = plan(*combination);
                if (wanted && *wanted == grabs) return;
                x.trapErrors([&] { ungrab(); });
                if (wanted) grab(*wanted);
            },
            Qt::QueuedConnection);
    }

    void onStateChange(const XkbStateNotifyEvent& state)
    {
        if (!(state.changed & XkbGroupLockMask)) return;
        if (state.event_type == xKeyPressEvent && state.keycode) lastSwitch = GroupSwitch{state.keycode, lockedGroup};
        else lastSwitch.reset();
        lockedGroup = state.locked_group;
    }

    // The layout switch inside the shortcut fired on the way (Shift pressed after Alt under Alt+Shift):
    // the user meant the shortcut, so the group goes back to what it was.
    void undoLayoutSwitch(const std::vector<KeyCode>& heldSwitchKeys)
    {
        if (!lastSwitch || std::find(heldSwitchKeys.begin(), heldSwitchKeys.end(), lastSwitch->key) == heldSwitchKeys.end())
            return;
        XkbLockGroup(x.display(), XkbUseCoreKbd, static_cast<unsigned int>(lastSwitch->groupBefore));
        lastSwitch.reset();
    }

    void onRawEvent(const XEvent& event)
    {
        XGenericEventCookie cookie = event.xcookie;
        if (!XGetEventData(x.display(), &cookie)) return;
        if (cookie.evtype == XI_RawKeyRelease && static_cast<const XIRawEvent*>(cookie.data)->detail == grabs.code)
            down = false;
        XFreeEventData(x.display(), &cookie);
    }

    void onEvent(const XEvent& event)
    {
        if (xkbEventType >= 0 && event.type == xkbEventType) {
            const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
            if (xkb.any.xkb_type == XkbNewKeyboardNotify || xkb.any.xkb_type == XkbMapNotify) postRefresh();
            if (xkb.any.xkb_type == XkbStateNotify) onStateChange(xkb.state);
            return;
        }
        if (xiOpcode >= 0 && event.type == GenericEvent && event.xcookie.extension == xiOpcode) {
            onRawEvent(event);
            return;
        }
        if (event.type == MappingNotify) {
            XMappingEvent mapping = event.xmapping;
            XRefreshKeyboardMapping(&mapping);
            if (mapping.request != MappingPointer) postRefresh();
            return;
        }
        if (grabs.exact.empty() || (event.type != xKeyPressEvent && event.type != xKeyReleaseEvent)) return;
        if (event.xkey.keycode != grabs.code) return;
        if (event.type == xKeyReleaseEvent) { // whatever modifiers the user let go of first
            down = false;
            return;
        }
        const unsigned int state = event.xkey.state & ~grabs.ignoredMask & shortcutModifierMask;
        bool ours = state == grabs.modifiers;
        for (const Grabs::Partial& partial : grabs.partial) {
            if (state != partial.mask) continue;
            // The keyboard waits for our answer: take the press, or hand it on as if never grabbed. What
            // is held is read while it waits, before the keys queued behind the press come through.
            const auto held = heldKeys(x.display(), modifierKeys(x.display(), partial.missing).codes);
            ours = !held.empty();
            if (ours && !down) undoLayoutSwitch(held);
            XAllowEvents(x.display(), ours ? AsyncKeyboard : ReplayKeyboard, event.xkey.time);
        }
        if (ours && xiOpcode >= 0) XUngrabKeyboard(x.display(), event.xkey.time);
        XFlush(x.display());
        if (!ours || down) return; // auto-repeat of a held key is one press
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
    const std::optional<Impl::Grabs> wanted = d->plan(combination);
    if (!wanted) return ShortcutRegistration::unsupported;
    // Another client's grab of the same combination fails with BadAccess; then none of ours stays.
    if (!d->grab(*wanted)) return ShortcutRegistration::taken;
    d->combination = combination;
    d->onKeyDown = std::move(onKeyDown);
    d->down = false;
    return ShortcutRegistration::registered;
}

void X11GlobalShortcut::unregisterShortcut()
{
    d->ungrab();
    d->combination.reset();
    d->onKeyDown = nullptr;
}

std::vector<LayoutSwitch> X11GlobalShortcut::layoutSwitches() const
{
    return d->switches();
}

} // namespace qm
