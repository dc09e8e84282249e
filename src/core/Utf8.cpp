/*
 * Decodes UTF-8 without replacement characters: any invalid sequence yields nullopt. The two calls
 * differ only in a leading byte-order mark, which decodeUTF8Strictly keeps as U+FEFF and the
 * document form lets the decoder drop.
 */
#include "core/Utf8.h"

#include <QStringDecoder>

namespace qm {

namespace {
std::optional<QString> decode(QByteArrayView bytes, QStringDecoder::Flags flags)
{
    // Stateless: the decoder keeps no state between calls, so each call decodes its bytes alone.
    QStringDecoder decoder(QStringDecoder::Utf8, flags | QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}
} // namespace

std::optional<QString> decodeUTF8Strictly(QByteArrayView bytes)
{
    return decode(bytes, QStringDecoder::Flag::ConvertInitialBom);
}

std::optional<QString> decodeUTF8DocumentStrictly(QByteArrayView bytes)
{
    return decode(bytes, QStringDecoder::Flag::Default);
}

} // namespace qm
