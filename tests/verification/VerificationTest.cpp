/*
 * Tests three text helpers with data-driven case tables. Each table runs under SCOPED_TRACE so
 * that a failing row reports its name or input. StringRangeReplacer::replacing must splice a
 * replacement into a range of UTF-16 units, or return no value for any range that is negative,
 * overflows, runs past the text or splits a surrogate pair. TextNormalizer must fold every kind of
 * white space into single spaces while keeping case. ReplacementVerifier must accept corrected
 * text that it finds in the reported selection or value.
 */
#include "capture/StringRangeReplacer.h"
#include "capture/TextNormalizer.h"

#include <gtest/gtest.h>

#include <climits>

using namespace qm;

namespace {

// One splice row, where an empty expected means replacing must refuse the range rather than clamp
// it.
struct SpliceCase {
    const char* name;
    QString text;
    std::int64_t location;
    std::int64_t length;
    QString replacement;
    std::optional<QString> expected;
};

const QString emoji = QStringLiteral("a😀b"); // the emoji is two UTF-16 units, at 1 and 2

} // namespace

TEST(StringRangeReplacer, SplicesOnlyRangesThatLieWithinTheText)
{
    // For example, "middle" removes the units at 2, 3 and 4 ("cde") and yields "ab" + "XY" + "fg".
    // "Both near the limit" expects no value because the sum of location and length overflows a
    // signed 64-bit integer, so it must not wrap round into a small in-range end.
    const SpliceCase cases[] = {
        {"middle", "abcdefg", 2, 3, "XY", QStringLiteral("abXYfg")},
        {"insert at a caret", "abc", 1, 0, "X", QStringLiteral("aXbc")},
        {"insert at the end", "abc", 3, 0, "X", QStringLiteral("abcX")},
        {"whole text", "abc", 0, 3, "", QStringLiteral("")},
        {"empty text", "", 0, 0, "X", QStringLiteral("X")},
        {"ends beyond the text", "abc", 2, 2, "X", std::nullopt},
        {"starts beyond the text", "abc", 4, 0, "X", std::nullopt},
        {"negative location", "abc", -1, 1, "X", std::nullopt},
        {"negative length", "abc", 1, -1, "X", std::nullopt},
        {"location near the limit", "abc", INT64_MAX, 1, "X", std::nullopt},
        {"length near the limit", "abc", 1, INT64_MAX, "X", std::nullopt},
        {"both near the limit", "abc", INT64_MAX - 1, INT64_MAX - 1, "X", std::nullopt},
        {"minimum values", "abc", INT64_MIN, INT64_MIN, "X", std::nullopt},
        {"the two units of an emoji", emoji, 1, 2, "e", QStringLiteral("aeb")},
        {"half an emoji at the start", emoji, 1, 1, "e", std::nullopt},
        {"half an emoji at the end", emoji, 2, 1, "e", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StringRangeReplacer::replacing(c.text, c.location, c.length, c.replacement), c.expected);
    }
}

TEST(TextNormalizer, FoldsLineEndingsSpacesAndRunsButKeepsCase)
{
    // Each run of white space, including line breaks, no-break spaces and Unicode separators,
    // becomes one space, and leading or trailing white space is dropped.
    const std::pair<QString, QString> cases[] = {
        {"a\r\nb", "a b"},
        {"a\rb", "a b"},
        {"a\u00A0\u00A0b", "a b"},
        {"  a \t\n\n  b  ", "a b"},
        {"a\u2028b\u3000c", "a b c"}, // Unicode separators are white space too
        {"a\u000Bb\u0085c\u0085", "a b c"}, // vertical tab and NEL are white space too
        {"Hello", "Hello"},
        {" \n\t ", ""},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input.toStdString());
        EXPECT_EQ(TextNormalizer::normalizeForVerification(input), expected);
    }
    // The comparison normalises both sides, so a CRLF and a double space on one side match a plain
    // space and a no-break space on the other.
    EXPECT_TRUE(TextNormalizer::sameNormalized("one\r\ntwo  three", "one two\u00A0three"));
    EXPECT_FALSE(TextNormalizer::sameNormalized("Hello", "hello"));
    // Canonically equivalent spellings are the same text.
    EXPECT_TRUE(TextNormalizer::sameNormalized("caf\u00E9", "cafe\u0301"));
}

// The normalised output keeps the decomposed e plus combining acute, so the equivalence seen in
// sameNormalized comes from the comparison, not from this output.
TEST(TextNormalizer, OutputIsNotCanonicallyRecomposed)
{
    EXPECT_EQ(TextNormalizer::normalizeForVerification("cafe\u0301"), QStringLiteral("cafe\u0301"));
}

TEST(ReplacementVerifier, DecidesFromSelectionThenValue)
{
    struct Case {
        const char* name;
        std::optional<QString> selected;
        std::optional<QString> value;
        QString corrected;
        bool verified;
    };
    // Rows expect a match on the normalised selection, or else the corrected text inside the
    // value. A stale selection still passes when the value contains it. Matching is
    // case-sensitive, and white-space-only corrected text never verifies.
    const Case cases[] = {
        {"selection equals", "The cat.", std::nullopt, "The cat.", true},
        {"selection equals after normalising", "The\r\ncat. ", std::nullopt, "The cat.", true},
        {"selection differs, no value", "The dog.", std::nullopt, "The cat.", false},
        {"empty selection, value contains", "", "Before. The cat. After.", "The cat.", true},
        {"value contains with other inner line breaks", std::nullopt, "x The\n\ncat. y", "The\ncat.", true},
        {"value contains only in another case", std::nullopt, "the cat.", "The cat.", false},
        {"value of white space only", std::nullopt, " \n ", "The cat.", false},
        {"empty value", "", "", "The cat.", false},
        {"nothing reported", std::nullopt, std::nullopt, "The cat.", false},
        {"corrected text of white space only", " ", " ", " \n", false},
        {"canonically equivalent value", std::nullopt, "un caf\u00E9 noir", "cafe\u0301", true},
        {"selection differs but value contains", "stale", "The cat.", "The cat.", true},
        {"a line break written as a vertical tab", "One\u000BTwo", std::nullopt, "One\nTwo", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReplacementVerifier::isVerified(c.selected, c.value, c.corrected), c.verified);
    }
}
