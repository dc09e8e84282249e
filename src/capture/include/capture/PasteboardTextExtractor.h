#pragma once

#include <QByteArrayView>
#include <QString>
#include <QVariantList>

#include <optional>

namespace qm {

class Clipboard;
class HtmlDocumentReader;

// The only way text is read from the clipboard. Every result is trimmed of white space and newlines,
// and an empty result is nothing.
struct PasteboardTextExtractor {
    PasteboardTextExtractor() = delete;

    // Plain text, else objects read as strings, else RTF, else HTML.
    static std::optional<QString> plainText(Clipboard& clipboard, HtmlDocumentReader& documentReader);
    static std::optional<QString> plainTextFromReadObjects(const std::optional<QVariantList>& objects);
    static std::optional<QString> plainTextFromRTF(QByteArrayView data);
    // UTF-8, else UTF-16 (by its byte-order mark, little-endian without one), else the document
    // reader the program provides (without one, nothing).
    static std::optional<QString> plainTextFromHTML(QByteArrayView data,
                                                    HtmlDocumentReader* documentReader = nullptr);

    // The steps of the HTML path, public for the fuzzers and tests.
    static std::optional<QString> plainTextFromHTMLString(QString html);
    static QString decodeHTMLEntities(const QString& text);
};

} // namespace qm
