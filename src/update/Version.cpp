/*
 * Parses dotted version text of one to four decimal pieces, prints it back, and orders versions
 * piece by piece.
 */
#include "update/Version.h"

#include <QStringList>

namespace qm::molt {

std::optional<Version> Version::parse(QStringView text)
{
    const auto pieces = text.split(u'.');
    if (pieces.isEmpty() || pieces.size() > 4) return std::nullopt;
    Version version;
    for (QStringView piece : pieces) {
        // At most nine digits keeps the value below 10^9, so the quint32 arithmetic below cannot
        // overflow.
        if (piece.isEmpty() || piece.size() > 9) return std::nullopt;
        quint32 value = 0;
        for (QChar c : piece) {
            if (c < u'0' || c > u'9') return std::nullopt;
            value = value * 10 + quint32(c.unicode() - u'0');
        }
        version.m_parts.push_back(value);
    }
    return version;
}

QString Version::toString() const
{
    QStringList pieces;
    // Leading zeros are not kept: "01.2" parses and prints back as "1.2".
    for (quint32 part : m_parts) pieces << QString::number(part);
    return pieces.join(u'.');
}

std::strong_ordering operator<=>(const Version& a, const Version& b)
{
    const std::size_t n = std::max(a.m_parts.size(), b.m_parts.size());
    for (std::size_t i = 0; i < n; ++i) {
        // A missing piece counts as zero, so "1.2" and "1.2.0" compare equal.
        const quint32 x = i < a.m_parts.size() ? a.m_parts[i] : 0;
        const quint32 y = i < b.m_parts.size() ? b.m_parts[i] : 0;
        if (x != y) return x <=> y;
    }
    return std::strong_ordering::equal;
}

} // namespace qm::molt
