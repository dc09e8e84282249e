#pragma once

#include "platform/Element.h"

#include <QString>

#include <optional>

namespace qm {

// One captured selection, and where Apply writes the corrected text.
struct CaptureTarget {
    AXElement element;
    QString appName;     // localized name, or "Active App"
    ProcessId appPID = 0;
    std::optional<QString> bundleIdentifier;
    QString selectedText; // trimmed, never empty
    std::optional<TextRange> selectedTextRange; // UTF-16 units, as the element reported it

    friend bool operator==(const CaptureTarget&, const CaptureTarget&) = default;
};

} // namespace qm
