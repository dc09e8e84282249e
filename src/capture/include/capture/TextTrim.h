#pragma once

#include <QString>

namespace qm {

// White space and newlines as the trims of this program mean them: tab, line feed, vertical tab,
// form feed, carriage return, U+0085 and every Unicode space separator, line and paragraph separator.
bool isWhitespaceOrNewline(char32_t c);
QString trimmedWhitespaceAndNewlines(const QString& text);
// "\s" of the regular expressions the text rules were written for: tab, line feed, form feed,
// carriage return and the Unicode separators (not U+000B, not U+0085).
bool isRegexWhitespace(char32_t c);

} // namespace qm
