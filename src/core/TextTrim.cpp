/*
 * Trims from both ends the characters of the Unicode White_Space set: the controls 0x09 to 0x0D,
 * U+0085, and any character whose category is a space, line or paragraph separator.
 */
#include "core/TextTrim.h"

#include <QChar>

namespace qm {

namespace {
bool isUnicodeSeparator(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}
} // namespace

bool isWhitespaceOrNewline(char32_t c)
{
    // The plain space and U+00A0 come in through Separator_Space.
    return (c >= 0x09 && c <= 0x0D) || c == 0x85 || isUnicodeSeparator(c);
}

QString trimmedWhitespaceAndNewlines(const QString& text)
{
    // All trimmed characters are in the BMP, so a code-unit walk is exact.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isWhitespaceOrNewline(text.at(begin).unicode())) ++begin;
    while (end > begin && isWhitespaceOrNewline(text.at(end - 1).unicode())) --end;
    // When nothing was trimmed, the string itself is returned.
    if (begin == 0 && end == text.size()) return text;
    return text.mid(begin, end - begin);
}

} // namespace qm
