/*
 * Tests how clipboard contents become plain text: HTML strings and bytes, entity decoding, RTF,
 * read objects, and the order in which a clipboard's items and types are tried. Rows pair an input
 * with the expected text, and std::nullopt stands for input that yields no text. A seeded loop
 * compares the HTML and entity scanners with reference functions from HtmlReference.h. The
 * document-reader cases use the simulator's reader, which records each request and returns what
 * its answer function gives.
 */
#include "capture/PasteboardTextExtractor.h"
#include "sim/SimDesktop.h"
#include "HtmlReference.h"

#include <gtest/gtest.h>

#include <QStringEncoder>

#include <random>

namespace qm {
namespace {

using Extractor = PasteboardTextExtractor;

TEST(PasteboardTextExtractor, HtmlStringBecomesPlainText)
{
    // Block ends and br in any case or spacing become newlines, and blank lines collapse. A style
    // element is ended only by its own closing tag, while an unclosed script keeps its text with
    // its tags stripped. Anything between < and > counts as a tag, so "1 < 2 and 3 > 2" keeps "1
    // 2", while "<>" and a lone "<" stay. Text of only white space and non-breaking spaces gives
    // nothing.
    const std::pair<QString, std::optional<QString>> cases[] = {
        {u"<p>One</p><p>Two</p>"_qs, u"One\nTwo"_qs},
        {u"<p>One</p>\n\n  \n<p>Two</p>\n"_qs, u"One\nTwo"_qs},
        {u"a<br>b<BR/>c<Br  />d<bR\t>e<br\n/>f"_qs, u"a\nb\nc\nd\ne\nf"_qs},
        {u"<div>x</div ><div>y</DIV>"_qs, u"x\ny"_qs},
        {u"a \t\f\u000B  b"_qs, u"a b"_qs},
        // U+000B is horizontal here: a newline survives step 8 and two paragraphs stay two lines.
        {u"One\n\u000BTwo"_qs, u"One\n Two"_qs},
        {u"a\n\n\n\nb"_qs, u"a\nb"_qs},
        {u"a \n \n b"_qs, u"a \n b"_qs},
        {u"<script type=\"x\">var a = '<p>';</script>kept<STYLE>p{}</style>"_qs, u"kept"_qs},
        {u"<script>a</SCRIPT>b"_qs, u"b"_qs},
        {u"<scripts>x</scripts>y"_qs, u"xy"_qs}, // not a script element
        {u"<script>never closed <b>bold</b>"_qs, u"never closed bold"_qs},
        {u"<style>a</script>b</style>c"_qs, u"c"_qs},
        {u"1 < 2 and 3 > 2"_qs, u"1 2"_qs},
        {u"a<>b"_qs, u"a<>b"_qs},
        {u"a<b"_qs, u"a<b"_qs},
        {u"&lt;b&gt;not a tag&lt;/b&gt;"_qs, u"<b>not a tag</b>"_qs},
        {u"a&nbsp;&nbsp;b\u00A0\u00A0c"_qs, u"a b c"_qs},
        {u"<p> </p><br>&nbsp;"_qs, std::nullopt},
        {u""_qs, std::nullopt},
    };
    for (const auto& [html, expected] : cases)
        EXPECT_EQ(Extractor::plainTextFromHTMLString(html), expected) << html.toStdString();
}

TEST(PasteboardTextExtractor, DecodesEntities)
{
    // Numeric references decode only with a closing semicolon and a valid code point, so empty
    // digits, surrogates and values past U+10FFFF stay as written, while leading zeros are fine.
    // Named entities match only in lower case. &amp;lt; ends as <, not &lt;. An unterminated
    // reference stays as it is, and scanning resumes at the next &, as "&#65&#66;" shows.
    const std::pair<QString, QString> cases[] = {
        {u"&#65;&#x41;&#X41;"_qs, u"AAA"_qs},
        {u"&#x;&#X;"_qs, u"&#x;&#X;"_qs},
        {u"&#xD800;&#55296;"_qs, u"&#xD800;&#55296;"_qs},
        {u"&#12ab;"_qs, u"&#12ab;"_qs},
        {u"&#x110000;&#4294967296;&#x10FFFF;"_qs, u"&#x110000;&#4294967296;\U0010FFFF"_qs},
        {u"&#x1F600;"_qs, u"\U0001F600"_qs},
        {u"&#0000000000000000065;"_qs, u"A"_qs},
        {u"&amp;lt;"_qs, u"<"_qs},
        {u"&amp;#65;"_qs, u"A"_qs},
        {u"&AMP; &Lt; &NBSP;"_qs, u"&AMP; &Lt; &NBSP;"_qs},
        {u"&quot;&#39;&gt;"_qs, u"\"'>"_qs},
        {u"&#65&#66;"_qs, u"&#65B"_qs},
        {u"&#&#x42;&"_qs, u"&#B&"_qs},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(Extractor::decodeHTMLEntities(text), expected) << text.toStdString();
}

// The scanners give what the original regular-expression rules give, on many small texts made of
// the characters those rules react to.
TEST(PasteboardTextExtractor, ScannersAgreeWithTheOriginalRules)
{
    // The fixed seed makes the 20000 cases the same on every run. Each case is 0 to 64 random
    // bytes that htmlishAscii turns into text.
    std::mt19937 rng(7);
    std::vector<unsigned char> bytes;
    for (int i = 0; i < 20000; ++i) {
        bytes.resize(std::uniform_int_distribution<int>(0, 64)(rng));
        for (auto& b : bytes) b = static_cast<unsigned char>(rng());
        const QString text = fuzz::htmlishAscii(bytes.data(), bytes.size());
        // No text from the extractor is compared as an empty string. ASSERT stops at the first
        // mismatch and prints its text.
        ASSERT_EQ(Extractor::plainTextFromHTMLString(text).value_or(QString()), fuzz::referenceHtmlText(text))
            << text.toStdString();
        ASSERT_EQ(Extractor::decodeHTMLEntities(text), fuzz::referenceDecodeEntities(text)) << text.toStdString();
    }
}

TEST(PasteboardTextExtractor, HtmlBytesAreUtf8ThenUtf16)
{
    EXPECT_EQ(Extractor::plainTextFromHTML(QByteArray("<b>caf\xc3\xa9</b>")), u"café"_qs);
    // UTF-8 is tried first. UTF-16 is read little-endian without a BOM and big-endian with one.
    QStringEncoder le(QStringConverter::Utf16LE);
    const QByteArray utf16 = le.encode(u"<p>\u00FCber</p>"_qs);
    EXPECT_EQ(Extractor::plainTextFromHTML(utf16), u"über"_qs);
    QStringEncoder be(QStringConverter::Utf16BE, QStringConverter::Flag::WriteBom);
    const QByteArray utf16be = be.encode(u"<i>\u00FCber</i>"_qs);
    EXPECT_EQ(Extractor::plainTextFromHTML(utf16be), u"über"_qs);
    EXPECT_EQ(Extractor::plainTextFromHTML(QByteArray()), std::nullopt);
}

// Only bytes in neither encoding reach the program's document reader; its answer is trimmed.
TEST(PasteboardTextExtractor, HtmlBytesInNeitherEncodingGoThroughTheDocumentReader)
{
    // Latin-1 with an odd length: not UTF-8, not UTF-16.
    const QByteArray latin1("<p>Gr\xfc\xdf" "e!</p>");
    // An odd byte count cannot be UTF-16, so this input is the one that reaches the reader.
    ASSERT_EQ(latin1.size() % 2, 1);
    QStringEncoder le(QStringConverter::Utf16LE);
    const QByteArray utf16 = le.encode(u"<p>\u00FCber</p>"_qs);

    sim::SimHtmlDocumentReader reader;
    // The appended newline and space make the expected text also check that the answer is trimmed.
    reader.answer = [](QByteArrayView html) { return QString::fromLatin1(html) + u"\n "_qs; };
    EXPECT_EQ(Extractor::plainTextFromHTML(QByteArray("<b>caf\xc3\xa9</b>"), &reader), u"café"_qs);
    EXPECT_EQ(Extractor::plainTextFromHTML(utf16, &reader), u"über"_qs);
    // Bytes that decode as UTF-8 or UTF-16 never reach the reader.
    EXPECT_TRUE(reader.requests.empty());
    EXPECT_EQ(Extractor::plainTextFromHTML(latin1, &reader), u"<p>Grüße!</p>"_qs);
    EXPECT_EQ(reader.requests, std::vector<QByteArray>{latin1});
    EXPECT_EQ(Extractor::plainTextFromHTML(latin1), std::nullopt) << "without a reader, nothing";

    // An answer of only white space, or no answer, both give nothing.
    reader.answer = [](QByteArrayView) { return u" \n\t"_qs; };
    EXPECT_EQ(Extractor::plainTextFromHTML(latin1, &reader), std::nullopt);
    reader.answer = [](QByteArrayView) { return std::nullopt; };
    EXPECT_EQ(Extractor::plainTextFromHTML(latin1, &reader), std::nullopt);
}

// Font and colour tables are skipped. par and line give newlines, tab a tab, \~ a non-breaking
// space, \- nothing and \_ U+2011. CR and LF in the source are ignored, and trailing newlines are
// trimmed.
TEST(PasteboardTextExtractor, RtfBecomesPlainText)
{
    const std::pair<QByteArray, std::optional<QString>> cases[] = {
        {"{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639{\\fonttbl\\f0\\fswiss Helvetica;}{\\colortbl;\\red255\\green0\\blue0;}"
         "\\f0\\fs24 \\cf0 Hello \\b world\\b0\\par second line}",
         u"Hello world\nsecond line"_qs},
        {"{\\rtf1 a\\tab b\\line c\\~d\\-e\\_f}", u"a\tb\nc\u00A0de\u2011f"_qs},
        {"{\\rtf1 \\{braces\\} and \\\\ backslash}", u"{braces} and \\ backslash"_qs},
        {"{\\rtf1 caf\\'e9 \\'93q\\'94}", u"café \u201Cq\u201D"_qs},
        {"{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8}", u"При"_qs},
        {"{\\rtf1\\ansicpg932 \\'93\\'fa\\'96\\'7b}", u"日本"_qs},
        {"{\\rtf1\\ansi\\ansicpg1252\\deff1{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f1\\fnil\\fcharset204 Times "
         "Cyr;}{\\f2\\fnil\\fcharset128 MS Gothic;}}\\'cf {\\f0 caf\\'e9 }\\f2\\'93\\'fa\\f0  \\'e9}",
         u"П café 日 é"_qs},
        {"{\\rtf1 \\u8364?\\uc2\\u8364??x}", u"€€x"_qs},
        {"{\\rtf1 {\\uc0\\u8364}?\\u-10179?\\u-8704?}", u"€?\U0001F600"_qs},
        {"{\\rtf1 \\u233\\'e9z}", u"éz"_qs},
        {"{\\rtf1 {\\*\\generator Writer;}{\\*\\unknowndest secret}{\\info{\\title T}}kept}", u"kept"_qs},
        {"{\\rtf1 {\\pict\\pngblip 89504e47}{\\header head}{\\footer foot}body}", u"body"_qs},
        {"{\\rtf1 a\\bin4 {}\\x b}", u"a b"_qs},
        {"{\\rtf1 a\\par\r\n\\par b\\par}", u"a\n\nb"_qs},
        {"{\\rtf1 {{{{deep}}}} text} trailing ignored", u"deep text"_qs},
        {"{\\rtf1 unterminated \\par", u"unterminated"_qs},
        {"{\\rtf1 \\par \\tab }", std::nullopt},
        {"plain text, not RTF", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [rtf, expected] : cases)
        EXPECT_EQ(Extractor::plainTextFromRTF(rtf), expected) << rtf.toStdString();
}

// Far deeper than any document nests: the text is still read, skipped groups still skipped, and the
// document's own group still ends it.
TEST(PasteboardTextExtractor, RtfNestedBeyondAnyDocumentKeepsItsText)
{
    const QByteArray open(5000, '{'), close(5000, '}');
    // Deep but unclosed input still yields its text. With no text at all, it gives nothing.
    const std::pair<QByteArray, std::optional<QString>> cases[] = {
        {"{\\rtf1 " + open + "deep" + close + " text} trailing ignored", u"deep text"_qs},
        {"{\\rtf1 " + open + "a{\\*\\unknown hidden}b{\\fonttbl{\\f0 Arial;}}c" + close + "}", u"abc"_qs},
        {"{\\rtf1 " + open + "{\\b bold} plain", u"bold plain"_qs},
        {"{\\rtf1 " + open, std::nullopt},
    };
    for (const auto& [rtf, expected] : cases)
        EXPECT_EQ(Extractor::plainTextFromRTF(rtf), expected) << rtf.left(40).toStdString();
}

TEST(PasteboardTextExtractor, ReadObjectsGiveTheFirstNonEmptyString)
{
    EXPECT_EQ(Extractor::plainTextFromReadObjects(std::nullopt), std::nullopt);
    EXPECT_EQ(Extractor::plainTextFromReadObjects(QVariantList{}), std::nullopt);
    // Non-strings are skipped and strings are trimmed. A string of only white space does not
    // count, so " first \n" wins.
    EXPECT_EQ(Extractor::plainTextFromReadObjects(QVariantList{QVariant(42), u"  "_qs, u" first \n"_qs, u"second"_qs}),
              u"first"_qs);
    // A QByteArray is not taken as a string.
    EXPECT_EQ(Extractor::plainTextFromReadObjects(QVariantList{QByteArray("bytes"), QVariant()}), std::nullopt);
}

TEST(PasteboardTextExtractor, ClipboardSourcesAreTriedInOrder)
{
    const QByteArray rtf("{\\rtf1 from rtf}");
    const QByteArray html("<p>from html</p>");
    // The rows show the order. Every item's plain string comes first, across all items, then RTF,
    // then HTML. White-space plain strings and data that is not RTF fall through to the next
    // source.
    const std::pair<std::vector<ClipboardItem>, std::optional<QString>> cases[] = {
        {{}, std::nullopt},
        {{ClipboardItem{{{ClipboardType::plainText, " plain "}, {ClipboardType::rtf, rtf}}}}, u"plain"_qs},
        // White space as the plain string falls through to the other items and types.
        {{ClipboardItem{{{ClipboardType::plainText, " \n "}, {ClipboardType::rtf, rtf}}},
          ClipboardItem{{{ClipboardType::plainText, "second item"}}}},
         u"second item"_qs},
        {{ClipboardItem{{{ClipboardType::plainText, "\t"}, {ClipboardType::html, html}, {ClipboardType::rtf, rtf}}}},
         u"from rtf"_qs},
        {{ClipboardItem{{{ClipboardType::rtf, rtf}}}}, u"from rtf"_qs},
        {{ClipboardItem{{{ClipboardType::rtf, "not rtf"}}}, ClipboardItem{{{ClipboardType::html, html}}}},
         u"from html"_qs},
        {{ClipboardItem{{{ClipboardType::png, "\x89PNG"}}}}, std::nullopt},
        // HTML in neither UTF-8 nor UTF-16 is the platform's document reader's.
        {{ClipboardItem{{{ClipboardType::html, "<p>Gr\xfc\xdf" "e!</p>"}}}}, u"read by the document reader"_qs},
    };
    for (const auto& [items, expected] : cases) {
        sim::SimDesktop desktop;
        desktop.clipboardItems() = items;
        // The reader gives the same text for any request, so only the last row, whose HTML neither
        // UTF decodes, shows it.
        desktop.htmlReader().answer = [](QByteArrayView) { return u"read by the document reader"_qs; };
        EXPECT_EQ(Extractor::plainText(desktop.platform().clipboard, desktop.platform().htmlReader), expected);
    }
}

} // namespace
} // namespace qm
