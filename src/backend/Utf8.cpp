/*
 * Decodes bytes as UTF-8 and gives nullopt, rather than replacement characters, when any sequence
 * is malformed.
 */
#include "backend/Utf8.h"

#include <QStringDecoder>

namespace qm {

std::optional<QString> decodeUTF8Strictly(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

} // namespace qm
