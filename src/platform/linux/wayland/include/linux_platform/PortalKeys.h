#pragma once

#include "core/SerialTurns.h"
#include "platform/Clock.h"
#include "platform/DefaultsStore.h"
#include "platform/KeyEvents.h"

#include <QDBusObjectPath>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

// Key presses through the desktop portal's remote-desktop session (KDE, GNOME). The session is asked
// for on the first press, keyboard only: KDE grants it without a question, GNOME asks the user. Where
// the portal can keep the grant (version 2 and later), its restore token is stored, so later runs do
// not ask again. Keys go as keysyms, so they mean the same on every layout. A refusal, a cancelled
// dialog or a portal without the interface: nothing is sent, and canReach says so from then on.
// The desktop's dialog takes the keyboard focus while it is up, and hands it back a moment after it
// is answered: the first key waits until the focus is back in the element that had it.
class PortalResponses;

class PortalKeys final : public KeyEvents {
public:
    static constexpr Milliseconds keyHold{5};
    // How long the focus may take to come back after the dialog, on a loaded desktop.
    static constexpr Milliseconds focusReturnLimit{10000};
    static constexpr Milliseconds focusPollInterval{50};
    // Where the restore token is kept between runs.
    static inline const QString restoreTokenKey = QStringLiteral("remoteDesktopRestoreToken");

    // The element of a program that holds the keyboard focus now, where the program tells.
    using FocusedElement = std::function<std::optional<AXElement>(ProcessId)>;

    PortalKeys(Clock& clock, DefaultsStore& defaults, FocusedElement focused);
    ~PortalKeys() override;

    // Whether the portal offers remote desktop at all (asked once, at construction).
    bool offered() const { return m_state != State::absent; }

    QCoro::Task<KeyDelivery> press(KeyPress key, ProcessId target) override;
    bool canReach(ProcessId target) override;

    // Starts the session now rather than on the first press (a test, or a settings button).
    QCoro::Task<bool> start();

    // Why the last start failed, in words for the user; empty while none did.
    QString failure() const { return m_failure; }

private:
    enum class State { absent, idle, ready, refused };
    QCoro::Task<std::optional<QVariantMap>> request(const QString& method, QList<QVariant> arguments,
                                                    QVariantMap options);
    QCoro::Task<bool> keysym(int keysym, bool down);
    QCoro::Task<bool> focusIsBack(ProcessId target);

    std::unique_ptr<PortalResponses> m_responses;
    Clock& m_clock;
    DefaultsStore& m_defaults;
    FocusedElement m_focused;
    // Where the focus was when the session was asked for, until it is seen there again.
    std::optional<AXElement> m_returnFocusTo;
    ProcessId m_focusTarget = 0;
    Milliseconds m_focusDue{0};
    State m_state = State::absent;
    uint m_version = 0;
    QDBusObjectPath m_session;
    QString m_failure;
    int m_tokens = 0;
    SerialTurns m_turns;
};

} // namespace qm
