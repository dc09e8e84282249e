#include "settings/AccessibilityAccess.h"

#include <QPointer>

namespace qm {

AccessibilityAccess::AccessibilityAccess(AccessibilityPermission& permission, Clock& clock, QObject* parent)
    : QObject(parent), m_permission(permission), m_clock(clock), m_hasAccess(permission.isTrusted())
{
}

void AccessibilityAccess::recheck()
{
    const bool now = m_permission.isTrusted();
    if (now == m_hasAccess) return;
    m_hasAccess = now;
    emit changed(now);
}

void AccessibilityAccess::request(bool checkAtOnce)
{
    m_permission.request();
    m_permission.openSettings();
    if (checkAtOnce) recheck();
    // The settings window may close before a re-check is due; its copy then goes with it.
    QPointer<AccessibilityAccess> self(this);
    for (const Milliseconds delay : recheckDelays)
        m_clock.after(delay, [self] {
            if (self) self->recheck();
        });
}

} // namespace qm
