#pragma once

#include "platform/Element.h"

#include <QString>

#include <optional>

namespace qm {

struct SelectionTextResolver {
    SelectionTextResolver() = delete;
    // The selection an element reports: its selected text, else the string for its range, else the
    // part of its value the range covers; each trimmed, and an empty result counts as nothing.
    static std::optional<QString> resolve(const std::optional<QString>& selectedText,
                                          const std::optional<QString>& stringForRange,
                                          const std::optional<QString>& value,
                                          const std::optional<TextRange>& selectedRange);
};

} // namespace qm
