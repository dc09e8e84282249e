// Every record decoded from arbitrary bytes. Whatever the byte decoder accepts, Qt's document parser
// must accept too and mean the same (its object, written out again, decodes equal), and it must
// survive a round trip through our own encoder.
#include "backend/QuillmateAPIClient.h"
#include "backend/WireRecords.h"

#include <cstdint>
#include <cstdlib>

namespace {

template <class T>
void roundTrip(const QByteArray& bytes)
{
    const std::optional<T> decoded = qm::decodeJSON<T>(bytes);
    if (!decoded) return;
    const std::optional<QJsonObject> document = qm::parseJsonObject(bytes);
    if (!document) std::abort();
    const std::optional<T> viaQt = qm::decodeJSON<T>(qm::encodeJSON(*document));
    if (!viaQt || !(*viaQt == *decoded)) std::abort();
    const std::optional<T> again = qm::decodeJSON<T>(qm::encodeJSON(*decoded));
    if (!again || !(*again == *decoded)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    roundTrip<qm::AccountSession>(bytes);
    roundTrip<qm::ChangeAnnotation>(bytes);
    roundTrip<qm::RewriteRequestPayload>(bytes);
    roundTrip<qm::RewriteResponsePayload>(bytes);
    roundTrip<qm::AccountProfileResponse>(bytes);
    roundTrip<qm::AccountProfileResponse::UsageSummary>(bytes);
    roundTrip<qm::DeviceLinkStartResponse>(bytes);
    roundTrip<qm::DeviceLinkPollResponse>(bytes);
    roundTrip<qm::DeviceLinkApproval>(bytes);
    roundTrip<qm::APIErrorPayload>(bytes);
    // The status table reads error bodies of any shape.
    for (int status : {400, 403, 410, 500})
        (void)qm::QuillmateAPIClient::errorForStatus(status, bytes);
    return 0;
}
