#pragma once

#include "backend/WireRecords.h"

#include <QString>

#include <optional>

namespace qm {

enum class CorrectionRecoveryAction { requestAccessibilityAccess, signIn, subscribe, manageBilling };

// Which one-click fix the panel offers for an error message; the message text is the interface.
struct CorrectionErrorPresentationPolicy {
    CorrectionErrorPresentationPolicy() = delete;

    // First rule that matches: the accessibility message, the sign-in message, a billing message
    // (manage billing for a past-due or unpaid account, else subscribe), else nothing.
    static std::optional<CorrectionRecoveryAction> recoveryAction(const QString& message, SubscriptionStatus status);
    // Mentions a subscription, billing or an entitlement.
    static bool isBilling(const QString& message);
    static QString title(CorrectionRecoveryAction action);
};

} // namespace qm
