/*
 * Resolves the selected text from up to three sources: the reported selection, the text for the
 * selected range, and a slice of the whole value. The first that is non-empty after trimming wins.
 */
#include "capture/SelectionTextResolver.h"

#include "capture/StringRangeReplacer.h"
#include "core/TextTrim.h"

namespace qm {

namespace {
std::optional<QString> nonEmptyTrimmed(const std::optional<QString>& text)
{
    if (!text) return std::nullopt;
    QString trimmed = trimmedWhitespaceAndNewlines(*text);
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}
} // namespace

std::optional<QString> SelectionTextResolver::resolve(const std::optional<QString>& selectedText,
                                                      const std::optional<QString>& stringForRange,
                                                      const std::optional<QString>& value,
                                                      const std::optional<TextRange>& selectedRange)
{
    if (auto text = nonEmptyTrimmed(selectedText)) return text;
    if (auto text = nonEmptyTrimmed(stringForRange)) return text;
    // The value is sliced only for a non-negative location and a length of at least 1. A range
    // outside the value, or one that splits a surrogate pair, gives nothing.
    if (value && selectedRange && selectedRange->location >= 0 && selectedRange->length >= 1)
        return nonEmptyTrimmed(StringRangeReplacer::substring(*value, selectedRange->location, selectedRange->length));
    return std::nullopt;
}

} // namespace qm
