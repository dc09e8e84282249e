/*
 * Maps an error message to a recovery button by case-insensitive substring matching, in a fixed
 * order: accessibility, then sign-in, then billing words. A billing error becomes Manage Billing
 * for a past-due or unpaid subscription and Subscribe for any other status. title gives each
 * action's button label.
 */
#include "correction/CorrectionErrorPresentationPolicy.h"

namespace qm {

std::optional<CorrectionRecoveryAction> CorrectionErrorPresentationPolicy::recoveryAction(const QString& message,
                                                                                          SubscriptionStatus status)
{
    // The order decides ties: a message naming both accessibility access and a subscription gets
    // the accessibility action.
    if (message.contains(QStringLiteral("Accessibility access is required"), Qt::CaseInsensitive))
        return CorrectionRecoveryAction::requestAccessibilityAccess;
    if (message.contains(QStringLiteral("Sign in required"), Qt::CaseInsensitive)) return CorrectionRecoveryAction::signIn;
    if (isBilling(message))
        return status == SubscriptionStatus::pastDue || status == SubscriptionStatus::unpaid
            ? CorrectionRecoveryAction::manageBilling
            : CorrectionRecoveryAction::subscribe;
    return std::nullopt;
}

bool CorrectionErrorPresentationPolicy::isBilling(const QString& message)
{
    // Lowercased first, so "Subscription expired" and "BILLING" both match.
    const QString lower = message.toLower();
    return lower.contains(QStringLiteral("subscription")) || lower.contains(QStringLiteral("billing"))
        || lower.contains(QStringLiteral("entitlement"));
}

QString CorrectionErrorPresentationPolicy::title(CorrectionRecoveryAction action)
{
    switch (action) {
    case CorrectionRecoveryAction::requestAccessibilityAccess:
        return QStringLiteral("Request Accessibility Access");
    case CorrectionRecoveryAction::signIn:
        return QStringLiteral("Sign In");
    case CorrectionRecoveryAction::subscribe:
        return QStringLiteral("Subscribe");
    case CorrectionRecoveryAction::manageBilling:
        return QStringLiteral("Manage Billing");
    }
    // Reached only for a value outside the enumeration.
    return QString();
}

} // namespace qm
