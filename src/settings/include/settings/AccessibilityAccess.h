#pragma once

#include "platform/AccessibilityPermission.h"
#include "platform/Clock.h"

#include <QObject>

#include <array>

namespace qm {

// One observer's copy of the accessibility grant (the tray menu and the settings window each keep
// their own). It changes only when re-checked: on showing, when the program becomes active, and at
// fixed moments after a request.
class AccessibilityAccess final : public QObject {
    Q_OBJECT

public:
    // Measured from the request, not from each other.
    static constexpr std::array<Milliseconds, 3> recheckDelays{Milliseconds{300}, Milliseconds{1500},
                                                               Milliseconds{3000}};

    AccessibilityAccess(AccessibilityPermission& permission, Clock& clock, QObject* parent = nullptr);

    bool hasAccess() const { return m_hasAccess; }
    void recheck();
    // Asks the desktop to grant access, opens its accessibility settings (also when access is already
    // granted), re-checks at once when `checkAtOnce`, and schedules the re-checks. Pending re-checks
    // are never cancelled; a second request adds three more.
    void request(bool checkAtOnce);

signals:
    void changed(bool hasAccess);

private:
    AccessibilityPermission& m_permission;
    Clock& m_clock;
    bool m_hasAccess;
};

} // namespace qm
