// Splicing, normalising and verifying arbitrary text with arbitrary ranges: no crash, no invalid
// UTF-16 produced from valid input, and the splice's length arithmetic holds.
#include "capture/StringRangeReplacer.h"
#include "capture/TextNormalizer.h"

#include <cstdint>
#include <cstring>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 16) return 0;
    std::int64_t location;
    std::int64_t length;
    std::memcpy(&location, data, 8);
    std::memcpy(&length, data + 8, 8);
    data += 16;
    size -= 16;
    const std::size_t half = size / 2;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(half));
    const QString replacement = QString::fromUtf8(reinterpret_cast<const char*>(data + half), qsizetype(size - half));

    // Small ranges too, so that splices really happen.
    for (auto [loc, len] : {std::pair{location, length}, std::pair{location % 64, length % 16}}) {
        auto spliced = qm::StringRangeReplacer::replacing(text, loc, len, replacement);
        if (spliced) {
            if (spliced->size() != text.size() - len + replacement.size()) std::abort();
            if (!spliced->startsWith(QStringView(text).left(loc))) std::abort();
            if (!spliced->isValidUtf16()) std::abort();
        }
    }

    const QString normalized = qm::TextNormalizer::normalizeForVerification(text);
    if (normalized.size() > text.size()) std::abort();
    if (qm::TextNormalizer::normalizeForVerification(normalized) != normalized) std::abort();
    (void)qm::ReplacementVerifier::isVerified(text, replacement, replacement);
    (void)qm::ReplacementVerifier::isVerified(std::nullopt, text, replacement);
    return 0;
}
