/*
 * Extracts or replaces a range of UTF-16 code units in a string. Both operations return nothing
 * when the range falls outside the string or either end splits a surrogate pair.
 */
#include "capture/StringRangeReplacer.h"

namespace qm {

namespace {
// A boundary between the two halves of a surrogate pair is not a place in the text.
bool splitsSurrogatePair(const QString& s, std::int64_t at)
{
    // The string's two ends never split a pair.
    if (at <= 0 || at >= s.size()) return false;
    return s.at(at - 1).isHighSurrogate() && s.at(at).isLowSurrogate();
}

bool coversWholeCharacters(const QString& string, std::int64_t location, std::int64_t length)
{
    if (location < 0 || length < 0) return false;
    const std::int64_t size = string.size();
    // Comparing length against size - location avoids overflow in location + length.
    if (location > size || length > size - location) return false;
    return !splitsSurrogatePair(string, location) && !splitsSurrogatePair(string, location + length);
}
} // namespace

std::optional<QString> StringRangeReplacer::substring(const QString& string, std::int64_t location, std::int64_t length)
{
    if (!coversWholeCharacters(string, location, length)) return std::nullopt;
    return string.mid(location, length);
}

std::optional<QString> StringRangeReplacer::replacing(const QString& string, std::int64_t location,
                                                      std::int64_t length, const QString& replacement)
{
    if (!coversWholeCharacters(string, location, length)) return std::nullopt;
    QString result;
    // Example: "hello" with location 1, length 3 and "XY" gives "h" + "XY" + "o" = "hXYo".
    result.reserve(string.size() - length + replacement.size());
    result.append(QStringView(string).left(location));
    result.append(replacement);
    result.append(QStringView(string).mid(location + length));
    return result;
}

} // namespace qm
