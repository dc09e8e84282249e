// The update feed parsed from arbitrary bytes. Whatever it accepts must satisfy what the installer
// relies on: a version, a safe archive URL, a size in range, a 32-byte hash and a 64-byte signature.
#include "update/Feed.h"
#include "update/Molt.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    static const QUrl feedURL(QStringLiteral("https://updates.quillmate.example/linux/feed.json"));
    const qm::molt::FeedParseResult result = qm::molt::parseFeed(bytes, feedURL);
    if (!result.item) {
        if (result.error.isEmpty()) std::abort();
        return 0;
    }
    const qm::molt::FeedItem& item = *result.item;
    if (!qm::molt::isAllowedUpdateURL(item.archiveURL)) std::abort();
    if (item.size <= 0 || item.size > qm::molt::maximumArchiveBytes) std::abort();
    if (item.sha256.size() != 32 || item.signature.size() != 64) std::abort();
    if (qm::molt::Version::parse(item.version.toString()) != item.version) std::abort();
    return 0;
}
