/*
 * The HTML rules written as regular-expression replacements, used as a reference for checking the
 * scanners on ASCII input. The entity decoder replaces named entities and then numeric references,
 * and the HTML reference builds on it. It removes blocks, turns breaks into newlines, strips tags,
 * decodes entities and squeezes white space. The byte folder makes fuzz input from the characters
 * these rules react to.
 */
#pragma once

// The HTML rules in their original form, as regular-expression replacements, for comparing the
// scanners against on ASCII input (where the regular-expression dialects agree on \s and \b).
#include <QRegularExpression>
#include <QString>

namespace qm::fuzz {

inline QString referenceDecodeEntities(QString s)
{
    s.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
    s.replace(QLatin1String("&amp;"), QLatin1String("&"));
    s.replace(QLatin1String("&lt;"), QLatin1String("<"));
    s.replace(QLatin1String("&gt;"), QLatin1String(">"));
    s.replace(QLatin1String("&quot;"), QLatin1String("\""));
    s.replace(QLatin1String("&#39;"), QLatin1String("'"));
    // Numeric references are spliced in one match at a time; text between matches is copied
    // unchanged from `copied`.
    static const QRegularExpression reference(QStringLiteral("&#([xX]?[0-9A-Fa-f]+);"));
    QString out;
    qsizetype copied = 0;
    for (auto it = reference.globalMatch(s); it.hasNext();) {
        const auto match = it.next();
        const QString group = match.captured(1);
        bool ok = false;
        uint value = 0;
        if (group.startsWith(QLatin1Char('x'), Qt::CaseInsensitive)) {
            if (group.size() > 1) value = group.mid(1).toUInt(&ok, 16);
        } else {
            value = group.toUInt(&ok, 10);
        }
        // A reference that fails to parse, names a surrogate or lies past U+10FFFF stays as typed;
        // "&#ab;" has no x, so the base-10 parse fails and it is kept.
        if (!ok || (value >= 0xD800 && value <= 0xDFFF) || value >= 0x110000) continue;
        out += QStringView(s).mid(copied, match.capturedStart() - copied);
        const char32_t codePoint = value;
        out += QString::fromUcs4(&codePoint, 1);
        copied = match.capturedEnd();
    }
    out += QStringView(s).mid(copied);
    return out;
}

// Script and style blocks go first so their bodies never become text. Breaks and closing p/div
// tags become newlines before the other tags are stripped. Entities are decoded only after
// stripping, so "&lt;b&gt;" survives as the text "<b>".
inline QString referenceHtmlText(QString s)
{
    static const QRegularExpression scripts(QStringLiteral("(?is)<(script|style)\\b[^>]*>.*?</\\1>"));
    static const QRegularExpression br(QStringLiteral("(?i)<br[\\t\\n\\x{0B}\\f\\r ]*/?>"));
    static const QRegularExpression p(QStringLiteral("(?i)</p[\\t\\n\\x{0B}\\f\\r ]*>"));
    static const QRegularExpression div(QStringLiteral("(?i)</div[\\t\\n\\x{0B}\\f\\r ]*>"));
    static const QRegularExpression tags(QStringLiteral("(?s)<[^>]+>"));
    static const QRegularExpression spaces(QStringLiteral("[ \\t\\r\\f\\x{0B}]+"));
    static const QRegularExpression blankLines(QStringLiteral("\\n[\\t\\n\\x{0B}\\f\\r ]*\\n+"));
    s.replace(scripts, QString());
    s.replace(br, QStringLiteral("\n"));
    s.replace(p, QStringLiteral("\n"));
    s.replace(div, QStringLiteral("\n"));
    s.replace(tags, QString());
    s = referenceDecodeEntities(s);
    // No-break spaces from `&nbsp;` or raw input join the collapse of horizontal white space into
    // single spaces.
    s.replace(QChar(0x00A0), QLatin1Char(' '));
    s.replace(spaces, QStringLiteral(" "));
    s.replace(blankLines, QStringLiteral("\n"));
    return s.trimmed();
}

// Folds bytes onto a small alphabet of the characters the rules react to, so that the fuzzer
// builds tags, entities and white space quickly.
inline QString htmlishAscii(const unsigned char* data, size_t size)
{
    static const char alphabet[] = "<>/&#;xX0123456789abcdefABCDEF \t\n\r\f\x0B!\"'=-"
                                   "scriptSCRIPTstylebrBRpPdivDIVampltgtnbspquot";
    QString s;
    s.reserve(qsizetype(size));
    // The modulus leaves out the string's terminating NUL, so every byte maps to a visible
    // alphabet character; letters listed twice come up more often.
    for (size_t i = 0; i < size; ++i) s.append(QLatin1Char(alphabet[data[i] % (sizeof(alphabet) - 1)]));
    return s;
}

} // namespace qm::fuzz
