#include "core/TextTrim.h"
#include "core/Utf8.h"

#include <gtest/gtest.h>

#include <optional>

namespace qm {
namespace {

using namespace Qt::Literals::StringLiterals;

// Unicode's White_Space, no more: the format characters that look blank stay.
TEST(TextTrim, TrimsUnicodeWhiteSpaceOnly)
{
    const std::pair<QString, QString> cases[] = {
        {u" \t\n\v\f\r text \r\n"_s, u"text"_s},
        {u"\u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000x\u3000"_s, u"x"_s},
        {u"\u200Bx\uFEFF"_s, u"\u200Bx\uFEFF"_s}, // zero-width space and byte-order mark are not white space
        {u"\u180Ex"_s, u"\u180Ex"_s},             // nor is the Mongolian vowel separator any longer
        {u"a \n b"_s, u"a \n b"_s},
        {u"\U0001F600 "_s, u"\U0001F600"_s},
        {u" \n\u3000"_s, u""_s},
        {u""_s, u""_s},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(trimmedWhitespaceAndNewlines(text), expected) << text.toStdString();
}

// Anything that is not well-formed UTF-8 is refused whole, never patched with replacement characters.
TEST(StrictUtf8, RefusesEveryMalformedSequence)
{
    const std::pair<QByteArray, std::optional<QString>> cases[] = {
        {"", u""_s},
        {"caf\xc3\xa9", u"café"_s},
        {"\xf0\x9f\x98\x80", u"\U0001F600"_s},
        {"\xef\xbb\xbfx", u"\uFEFFx"_s}, // a piece of a longer text keeps its U+FEFF
        {QByteArray("a\0b", 3), QString(u"a\0b"_s)},
        {"caf\xe9", std::nullopt},            // Latin-1
        {"\xc3", std::nullopt},               // cut short
        {"\xc0\xaf", std::nullopt},           // overlong
        {"\xe0\x80\xaf", std::nullopt},       // overlong
        {"\xed\xa0\x80", std::nullopt},       // an encoded surrogate
        {"\xf4\x90\x80\x80", std::nullopt},   // above U+10FFFF
        {"\xff", std::nullopt},
        {"\x80", std::nullopt},               // a lone continuation byte
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(decodeUTF8Strictly(bytes), expected) << bytes.toHex().toStdString();
        if (!bytes.startsWith("\xef\xbb\xbf")) {
            EXPECT_EQ(decodeUTF8DocumentStrictly(bytes), expected) << bytes.toHex().toStdString();
        }
    }
    // A whole document's leading byte-order mark is its signature; a second one is text.
    EXPECT_EQ(decodeUTF8DocumentStrictly("\xef\xbb\xbf\xef\xbb\xbfx"), u"\uFEFFx"_s);
    EXPECT_EQ(decodeUTF8DocumentStrictly("\xef\xbb\xbf\xc3"), std::nullopt);
}

} // namespace
} // namespace qm
