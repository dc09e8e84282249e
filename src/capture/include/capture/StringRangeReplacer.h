#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace qm {

struct StringRangeReplacer {
    StringRangeReplacer() = delete;
    // Splices `replacement` over a range counted in UTF-16 units. Nothing when the range is negative,
    // does not lie within the string, or would cut a character (a surrogate pair) in two.
    static std::optional<QString> replacing(const QString& string, std::int64_t location, std::int64_t length,
                                            const QString& replacement);
    // The part of `string` a UTF-16 range covers, under the same checks as replacing().
    static std::optional<QString> substring(const QString& string, std::int64_t location, std::int64_t length);
};

} // namespace qm
