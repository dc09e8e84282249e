#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace qm {

// The toolkit's HTML reader, for clipboard HTML whose bytes are neither UTF-8 nor UTF-16. It knows
// what the text rules do not (every named entity, list items and table cells on their own lines), and
// it needs the toolkit's GUI side, so the program provides it.
class HtmlDocumentReader {
public:
    virtual ~HtmlDocumentReader() = default;
    // The document's plain text, decoded by the charset the page declares, else as Latin-1; nothing
    // when it cannot be read.
    virtual std::optional<QString> plainText(QByteArrayView html) = 0;
};

} // namespace qm
