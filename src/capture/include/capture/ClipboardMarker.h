#pragma once

#include <QString>

namespace qm {

// Strings we put on the clipboard to tell a fresh copy from what was there before.
struct ClipboardMarker {
    ClipboardMarker() = delete;
    static inline const QString commonPrefix = QStringLiteral("QLTE_");
    static inline const QString capturePrefix = QStringLiteral("QLTE_COPY_MARKER_");
    static inline const QString selectionProbePrefix = QStringLiteral("QLTE_SELECTION_CHECK_");

    // The prefix followed by a fresh UUID, upper-case, 8-4-4-4-12.
    static QString make(const QString& prefix);
};

} // namespace qm
