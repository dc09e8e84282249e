// The HTML path: raw bytes through the decoders, and the scanners against the original rules.
#include "HtmlReference.h"

#include "capture/PasteboardTextExtractor.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    using qm::PasteboardTextExtractor;
    const auto text = PasteboardTextExtractor::plainTextFromHTML(
        QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (text && (text->isEmpty() || text->front().isSpace() || text->back().isSpace())) std::abort();

    if (size > 4096) return 0; // the reference is a backtracking matcher
    const QString html = qm::fuzz::htmlishAscii(data, size);
    const QString ours = PasteboardTextExtractor::plainTextFromHTMLString(html).value_or(QString());
    if (ours != qm::fuzz::referenceHtmlText(html)) std::abort();
    return 0;
}
