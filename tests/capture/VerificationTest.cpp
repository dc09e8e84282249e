/*
 * Tests what decides whether a replacement landed. A UTF-16 range is spliced into text only when
 * it lies wholly inside and keeps surrogate pairs whole. Normalising folds line endings and
 * white-space runs to single spaces and trims the ends. A correction is verified against the
 * reported selection first, then against the field's value. A randomized test compares the fast
 * normaliser and verifier with plain reference definitions built on the toolkit's NFC normaliser
 * and substring search.
 */
#include "capture/StringRangeReplacer.h"
#include "capture/TextNormalizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>

using namespace qm;

namespace {

// One splice: the text, a range given as 64-bit location and length so negative and extreme values
// can be tried, the replacement, and the expected result or none when refused.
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
    // With "abc", location 3 and length 0 is accepted as an insertion at the end, but location 4
    // is refused. "Ends beyond" reaches 2 plus 2, which is 4, past length 3.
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
    // Each pair is input and expected output. CR LF and a lone CR each become one space, any run
    // of white space collapses to one space, ends are trimmed, and letters keep their case.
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
    // Comparison applies the same folding plus canonical equivalence, so CR LF and a no-break
    // space match plain spaces, but case still matters.
    EXPECT_TRUE(TextNormalizer::sameNormalized("one\r\ntwo  three", "one two\u00A0three"));
    EXPECT_FALSE(TextNormalizer::sameNormalized("Hello", "hello"));
    // Canonically equivalent spellings are the same text.
    EXPECT_TRUE(TextNormalizer::sameNormalized("caf\u00E9", "cafe\u0301"));
}

TEST(TextNormalizer, OutputIsNotCanonicallyRecomposed)
{
    // Folding leaves the spelling as given: e plus combining acute keeps both code points.
    // Canonical equivalence applies only when comparing.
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
    // A selection that normalises equal to the correction verifies. Otherwise the normalised value
    // must contain the correction. A blank correction never verifies, and a stale selection does
    // not block a match in the value.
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

namespace {

// The rules as first written, with the toolkit's own normaliser and substring test: right, but
// quadratic on long runs of marks and on near-matches, so usable only on small inputs.
QString referenceCanonical(const QString& text) { return text.normalized(QString::NormalizationForm_C); }

// Reference verifier: the folded, NFC form of the correction must be non-empty. A non-empty
// selection equal to it wins; otherwise a non-empty value must contain it as a substring.
bool referenceVerified(const std::optional<QString>& selectedText, const std::optional<QString>& value,
                       const QString& correctedText)
{
    const QString corrected = referenceCanonical(TextNormalizer::normalizeForVerification(correctedText));
    if (corrected.isEmpty()) return false;
    if (selectedText) {
        const QString selected = referenceCanonical(TextNormalizer::normalizeForVerification(*selectedText));
        if (!selected.isEmpty() && selected == corrected) return true;
    }
    if (!value || value->isEmpty()) return false;
    const QString normalizedValue = referenceCanonical(TextNormalizer::normalizeForVerification(*value));
    return !normalizedValue.isEmpty() && normalizedValue.contains(corrected);
}

// Letters, spaces, and the characters that make normalisation work: marks of many classes (some that
// decompose, some beyond the BMP), precomposed letters and singletons, Hangul syllables and jamo,
// composition exclusions, and a lone surrogate.
const char32_t adversarialAlphabet[] = {
    U'a', U'b', U'e', U'o', U'A', U' ', U'\r', U'\n', U'\t', 0x00A0, 0x2028, 0x000B,
    0x00E9, 0x00C5, 0x1E69, 0x01D5, 0x212B, 0x2126, 0x1F71, 0x0386, 0x03B1,
    0x0301, 0x0316, 0x0323, 0x0307, 0x0308, 0x031B, 0x0345, 0x05B0, 0x093C, 0x0335, 0x302A,
    0x0344, 0x0340, 0x0F73, 0x0F71, 0x0F72, 0x1D165, 0x1D16D,
    0xAC00, 0xAC01, 0x1100, 0x1161, 0x11A8, 0x0958, 0x0915, 0x1D15E, 0x1D157, 0xD800,
};

// Builds a random string from the alphabet above. The loop stops only once the drawn length is
// reached, so a final run, or a character of two UTF-16 units, can carry it past that length.
QString adversarialText(std::mt19937& rng, int maxLength)
{
    const auto pick = [&] { return adversarialAlphabet[rng() % std::size(adversarialAlphabet)]; };
    QString text;
    const int length = std::uniform_int_distribution<int>(0, maxLength)(rng);
    while (text.size() < length) {
        const char32_t c = pick();
        // Now and then a long run of one or two marks, the shape that made ordering quadratic.
        const int repeat = rng() % 8 == 0 ? std::uniform_int_distribution<int>(2, 40)(rng) : 1;
        const char32_t other = pick();
        // Within a run, odd positions take the second pick about half the time, so a run mixes at
        // most two characters.
        for (int k = 0; k < repeat; ++k) text += QString::fromUcs4(k % 2 && rng() % 2 ? &other : &c, 1);
    }
    return text;
}

} // namespace

// Generated texts agree with the first definitions: the same canonical form, the same sameness and
// the same verification answer, for values that hold the corrected text exactly, in another
// canonical spelling, nearly (one character changed), or not at all.
TEST(ReplacementVerifier, AgreesWithTheFirstDefinitionsOnGeneratedTexts)
{
    // A fixed seed makes every round repeatable, so a failure reproduces from the texts in its
    // trace.
    std::mt19937 rng(10);
    for (int round = 0; round < 4000; ++round) {
        // One round in 200, starting with round 0, uses a value of up to 3000 units and a
        // correction slice of up to 400. These are the long inputs on which a quadratic method
        // would stall.
        const bool huge = round % 200 == 0;
        const QString value = adversarialText(rng, huge ? 3000 : 40);
        QString corrected = adversarialText(rng, 12);
        // Half the time the correction becomes a slice of the value. It is then either decomposed
        // to NFD (another canonical spelling), given one unit changed to b (a near-match), or left
        // as is (an exact match).
        if (rng() % 2 && value.size() > 1) {
            const qsizetype from = rng() % value.size();
            corrected = value.mid(from, 1 + rng() % std::min<qsizetype>(value.size() - from, huge ? 400 : 12));
            switch (rng() % 3) {
            case 0: corrected = corrected.normalized(QString::NormalizationForm_D); break;
            case 1: corrected[rng() % corrected.size()] = QChar(u'b'); break;
            default: break;
            }
        }
        // A third of the time the selection is the decomposed correction, which must verify
        // through canonical equivalence; otherwise it is random text or missing.
        const std::optional<QString> selected =
            rng() % 3 == 0 ? std::optional<QString>(corrected.normalized(QString::NormalizationForm_D))
                           : (rng() % 2 ? std::optional<QString>(adversarialText(rng, 12)) : std::nullopt);
        SCOPED_TRACE(QStringLiteral("value %1 corrected %2").arg(value.left(200), corrected).toStdString());
        // ASSERT stops at the first disagreement, so the trace shows that round's texts and not
        // thousands of failures after it.
        ASSERT_EQ(TextNormalizer::canonical(value), referenceCanonical(value));
        ASSERT_EQ(TextNormalizer::canonical(corrected), referenceCanonical(corrected));
        ASSERT_EQ(TextNormalizer::sameNormalized(value, corrected),
                  referenceCanonical(TextNormalizer::normalizeForVerification(value))
                      == referenceCanonical(TextNormalizer::normalizeForVerification(corrected)));
        ASSERT_EQ(ReplacementVerifier::isVerified(selected, value, corrected),
                  referenceVerified(selected, value, corrected));
    }
}
