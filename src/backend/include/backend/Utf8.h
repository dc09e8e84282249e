#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace qm {

// The bytes as text when they are valid UTF-8; nothing otherwise (no replacement characters).
std::optional<QString> decodeUTF8Strictly(QByteArrayView bytes);

} // namespace qm
