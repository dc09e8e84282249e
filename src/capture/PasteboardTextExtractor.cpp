/*
 * Gets plain text from the clipboard by trying its sources in a fixed order: the plain string, the
 * read objects, RTF data and then HTML data. The first source that yields non-empty text after
 * trimming wins. Each decoder returns nothing instead of an empty string, so a source that fails
 * or holds only whitespace falls through to the next one.
 */
#include "capture/PasteboardTextExtractor.h"

#include "core/TextTrim.h"
#include "core/Utf8.h"
#include "platform/Clipboard.h"
#include "platform/HtmlDocumentReader.h"

namespace qm {

namespace {
std::optional<QString> nonEmptyTrimmed(const QString& text)
{
    QString trimmed = trimmedWhitespaceAndNewlines(text);
    // Whitespace-only text counts as absent, so callers move on to the next source.
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

// UTF-16 by its byte-order mark, little-endian without one; an odd length or a lone surrogate fails.
std::optional<QString> strictUtf16(QByteArrayView data)
{
    if (data.size() % 2 != 0) return std::nullopt;
    bool bigEndian = false;
    qsizetype start = 0;
    if (data.size() >= 2) {
        const auto b0 = static_cast<unsigned char>(data[0]);
        const auto b1 = static_cast<unsigned char>(data[1]);
        // The byte-order mark is dropped from the output: FF FE 41 00 decodes as "A" read
        // little-endian.
        if (b0 == 0xFE && b1 == 0xFF) bigEndian = true, start = 2;
        else if (b0 == 0xFF && b1 == 0xFE) start = 2;
    }
    QString text;
    text.reserve((data.size() - start) / 2);
    for (qsizetype i = start; i < data.size(); i += 2) {
        const auto a = static_cast<unsigned char>(data[i]);
        const auto b = static_cast<unsigned char>(data[i + 1]);
        text.append(QChar(char16_t(bigEndian ? (a << 8 | b) : (b << 8 | a))));
    }
    // A high surrogate followed by a low one is skipped as a pair. Any other surrogate, such as a
    // trailing high one, rejects the whole text.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
        else if (text[i].isSurrogate()) return std::nullopt;
    }
    return text;
}
} // namespace

std::optional<QString> PasteboardTextExtractor::plainText(Clipboard& clipboard, HtmlDocumentReader& documentReader)
{
    if (const auto string = clipboard.string())
        if (auto text = nonEmptyTrimmed(*string)) return text;
    // Reached only when the plain string is missing or blank.
    if (auto text = plainTextFromReadObjects(clipboard.readObjects())) return text;
    if (const auto rtf = clipboard.data(ClipboardType::rtf))
        if (auto text = plainTextFromRTF(*rtf)) return text;
    if (const auto html = clipboard.data(ClipboardType::html))
        if (auto text = plainTextFromHTML(*html, &documentReader)) return text;
    return std::nullopt;
}

std::optional<QString> PasteboardTextExtractor::plainTextFromReadObjects(const std::optional<QVariantList>& objects)
{
    if (!objects) return std::nullopt;
    for (const QVariant& object : *objects) {
        // Only entries stored as a QString are read, and the first non-empty one wins.
        if (object.typeId() != QMetaType::QString) continue;
        if (auto text = nonEmptyTrimmed(object.toString())) return text;
    }
    return std::nullopt;
}

std::optional<QString> PasteboardTextExtractor::plainTextFromHTML(QByteArrayView data,
                                                                  HtmlDocumentReader* documentReader)
{
    // Strict UTF-8 is tried first, then strict UTF-16, and the document reader only when both
    // fail. The reader gets the raw bytes, and its result is trimmed here.
    if (auto text = decodeUTF8DocumentStrictly(data)) return plainTextFromHTMLString(std::move(*text));
    if (auto text = strictUtf16(data)) return plainTextFromHTMLString(std::move(*text));
    if (!documentReader) return std::nullopt;
    if (auto text = documentReader->plainText(data)) return nonEmptyTrimmed(*text);
    return std::nullopt;
}

} // namespace qm
