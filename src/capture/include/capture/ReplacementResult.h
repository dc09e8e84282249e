#pragma once

#include <QString>

#include <optional>

namespace qm {

// How far an Apply went.
enum class ReplacementStrategy { axValueRange, axSelectedText, paste, none };
enum class ReplacementOutcome {
    verified,
    unverified, // applied but not confirmed
    failed,     // not applied
};

struct ReplacementResult {
    ReplacementStrategy strategy = ReplacementStrategy::none;
    ReplacementOutcome outcome = ReplacementOutcome::failed;
    std::optional<QString> message; // absent exactly when verified

    friend bool operator==(const ReplacementResult&, const ReplacementResult&) = default;
};

} // namespace qm
