#pragma once

#include <QSet>
#include <QString>

#include <optional>

namespace qm {

struct ReplacementStrategyPolicy {
    ReplacementStrategyPolicy() = delete;
    // Rich web editors accept accessibility writes but keep their own model of the text, so a write
    // there looks done and is then undone or duplicated.
    static const QSet<QString>& richWebEditorBundleIdentifiers();
    static bool allowsAXValueRangeReplacement(const std::optional<QString>& bundleIdentifier);
};

} // namespace qm
