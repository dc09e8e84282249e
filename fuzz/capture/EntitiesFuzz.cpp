// Entity decoding: any text, and agreement with the original rules on entity-rich ASCII.
#include "HtmlReference.h"

#include "capture/PasteboardTextExtractor.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    using qm::PasteboardTextExtractor;
    const QString any = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    if (PasteboardTextExtractor::decodeHTMLEntities(any).size() > any.size()) std::abort();

    if (size > 4096) return 0;
    const QString text = qm::fuzz::htmlishAscii(data, size);
    if (PasteboardTextExtractor::decodeHTMLEntities(text) != qm::fuzz::referenceDecodeEntities(text)) std::abort();
    return 0;
}
