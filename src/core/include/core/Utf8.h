#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace qm {

// The bytes as text when they are valid UTF-8; nothing otherwise (no replacement characters). Every
// character is kept, a leading U+FEFF too: the bytes may be a piece of a longer text.
std::optional<QString> decodeUTF8Strictly(QByteArrayView bytes);
// The same for a whole document, whose leading byte-order mark is a signature, not text.
std::optional<QString> decodeUTF8DocumentStrictly(QByteArrayView bytes);

} // namespace qm
