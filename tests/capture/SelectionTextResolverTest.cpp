/*
 * Checks how selected text is chosen from three accessibility sources, in order: the reported
 * selected text, then the string for the range, then the part of the value the range covers. Each
 * source is trimmed and skipped when blank. A range is used only when it lies inside the value,
 * does not overflow, and does not split a surrogate pair.
 */
#include "capture/SelectionTextResolver.h"

#include <gtest/gtest.h>

#include <limits>

namespace qm {
namespace {

// One row: what a field might report for each source and its range, and the text the resolver
// should give, or none.
struct ResolverCase {
    const char* name;
    std::optional<QString> selectedText;
    std::optional<QString> stringForRange;
    std::optional<QString> value;
    std::optional<TextRange> range;
    std::optional<QString> expected;
};

// Used as location or length to show the range check cannot overflow: location 2 plus this length
// would pass the 64-bit limit.
constexpr std::int64_t maxInt = std::numeric_limits<std::int64_t>::max();

TEST(SelectionTextResolver, ResolvesTheFirstNonEmptySource)
{
    const QString value = QStringLiteral("Hello  world ");
    // The value is 13 UTF-16 units. Range {5,7} covers "  world", which trims to "world". Range
    // {5,2} covers only the two spaces, {10,5} would end at 15, and {14,1} starts past the end.
    const ResolverCase cases[] = {
        {"selected text wins, trimmed", u" \n picked\t"_qs, u"range"_qs, value, TextRange{0, 5}, u"picked"_qs},
        {"white-space selection falls to string for range", u" \n "_qs, u" ranged "_qs, value, TextRange{0, 5},
         u"ranged"_qs},
        {"empty string for range falls to the value", std::nullopt, u"   "_qs, value, TextRange{5, 7}, u"world"_qs},
        {"covered part of the value", std::nullopt, std::nullopt, value, TextRange{0, 5}, u"Hello"_qs},
        {"range of length 0 gives nothing", std::nullopt, std::nullopt, value, TextRange{3, 0}, std::nullopt},
        {"range outside the value", std::nullopt, std::nullopt, value, TextRange{10, 5}, std::nullopt},
        {"range starting after the end", std::nullopt, std::nullopt, value, TextRange{14, 1}, std::nullopt},
        {"negative location", std::nullopt, std::nullopt, value, TextRange{-1, 3}, std::nullopt},
        {"absurd length does not overflow", std::nullopt, std::nullopt, value, TextRange{2, maxInt}, std::nullopt},
        {"absurd location does not overflow", std::nullopt, std::nullopt, value, TextRange{maxInt, maxInt},
         std::nullopt},
        {"covered white space only", std::nullopt, std::nullopt, value, TextRange{5, 2}, std::nullopt},
        {"value without range", std::nullopt, std::nullopt, value, std::nullopt, std::nullopt},
        {"range without value", std::nullopt, std::nullopt, std::nullopt, TextRange{0, 1}, std::nullopt},
        {"range that halves an emoji", std::nullopt, std::nullopt, u"a\U0001F600b"_qs, TextRange{0, 2},
         std::nullopt},
        {"range over a whole emoji", std::nullopt, std::nullopt, u"a\U0001F600b"_qs, TextRange{1, 2},
         u"\U0001F600"_qs},
        {"nothing at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SelectionTextResolver::resolve(c.selectedText, c.stringForRange, c.value, c.range), c.expected)
            << c.name;
}

} // namespace
} // namespace qm
