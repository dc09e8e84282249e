#pragma once

#include <QString>

namespace qm {

// White space and newlines as the trims of this program mean them: tab, line feed, vertical tab,
// form feed, carriage return, U+0085 and every Unicode space separator, line and paragraph separator.
// This is the Unicode White_Space property, which is also what "\s" matches in the pattern rules the
// text handling was written for (ICU's \s), so one set serves both.
bool isWhitespaceOrNewline(char32_t c);
QString trimmedWhitespaceAndNewlines(const QString& text);

} // namespace qm
