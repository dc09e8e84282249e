// The RTF reader on any bytes, and on bytes that start as a document.
#include "capture/PasteboardTextExtractor.h"

#include <cstdlib>

namespace {
void check(const QByteArray& rtf)
{
    const auto text = qm::PasteboardTextExtractor::plainTextFromRTF(rtf);
    if (text && text->isEmpty()) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    check(bytes);
    check("{\\rtf1\\ansi " + bytes);
    return 0;
}
