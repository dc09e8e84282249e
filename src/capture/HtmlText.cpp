// The HTML path of the clipboard text extractor. The rules are regular-expression replacements in
// their original form; each is written here as a hand-made scanner with the same leftmost-match
// results, because the regular expressions re-scan to the end of the text for every unterminated
// tag or reference and become quadratic on hostile input.
#include "capture/PasteboardTextExtractor.h"

#include "core/TextTrim.h"

#include <QChar>

#include <cstdint>
#include <cstring>
#include <utility>

namespace qm {

namespace {

constexpr qsizetype notFound = -1;
constexpr qsizetype unknown = -2;

bool foldedEquals(QChar c, char lowerAscii)
{
    const char16_t u = c.unicode();
    if (u < 0x80) return (u >= u'A' && u <= u'Z' ? u + 0x20 : u) == char16_t(lowerAscii);
    return c.toCaseFolded() == QLatin1Char(lowerAscii); // the Kelvin sign folds to k, the long s to s
}

// Whether `word` (lower-case ASCII) stands at `at`, ignoring case.
bool matchesFolded(QStringView s, qsizetype at, QLatin1StringView word)
{
    if (at < 0 || word.size() > s.size() - at) return false;
    for (qsizetype k = 0; k < word.size(); ++k)
        if (!foldedEquals(s[at + k], word[k].toLatin1())) return false;
    return true;
}

char32_t codePointAt(QStringView s, qsizetype at)
{
    const QChar c = s[at];
    if (c.isHighSurrogate() && at + 1 < s.size() && s[at + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(c, s[at + 1]);
    return c.unicode();
}

// "\w" of the regular expressions: letters, marks, decimal digits, letter numbers, connectors, ZWJ/ZWNJ.
bool isWordCharacter(char32_t c)
{
    if (c == 0x200C || c == 0x200D) return true;
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Punctuation_Connector:
        return true;
    default:
        return false;
    }
}

// Finds the first place at or after a position where a predicate holds, for positions that only
// grow; remembers its last answer so the whole text is scanned once.
template <typename Matches>
class ForwardFinder {
public:
    ForwardFinder(QStringView text, Matches matches) : m_text(text), m_matches(matches) {}

    qsizetype from(qsizetype position)
    {
        if (m_found == notFound) return notFound;
        if (m_found != unknown && m_found >= position) return m_found;
        for (qsizetype i = position; i < m_text.size(); ++i) {
            if (m_matches(m_text, i)) return m_found = i;
        }
        return m_found = notFound;
    }

private:
    QStringView m_text;
    Matches m_matches;
    qsizetype m_found = unknown;
};

auto isGreaterThan = [](QStringView s, qsizetype i) { return s[i] == u'>'; };

// Rewrites a text in place, front to back. Every step only shortens what it has read, so the writer
// never overtakes the reader and the text ahead stays intact for the scanners.
class InPlace {
public:
    explicit InPlace(QString& text) : m_text(text), m_data(text.data()), m_size(text.size()) {}
    QStringView view() const { return QStringView(m_data, m_size); }
    // Keeps the characters [from, to) that the reader has passed.
    void keep(qsizetype from, qsizetype to)
    {
        if (from != m_written) std::memmove(m_data + m_written, m_data + from, std::size_t(to - from) * sizeof(QChar));
        m_written += to - from;
    }
    void put(QChar c) { m_data[m_written++] = c; }
    void finish() { m_text.truncate(m_written); }

private:
    QString& m_text;
    QChar* m_data;
    qsizetype m_size;
    qsizetype m_written = 0;
};

// Step 1: <script ...>...</script> and <style ...>...</style>, content included.
void removeScriptsAndStyles(QString& text)
{
    InPlace out(text);
    const QStringView s = out.view();
    ForwardFinder nextGreaterThan(s, isGreaterThan);
    auto closes = [](QLatin1StringView name) {
        return [name](QStringView t, qsizetype i) {
            return t[i] == u'<' && i + 1 < t.size() && t[i + 1] == u'/' && matchesFolded(t, i + 2, name)
                && i + 2 + name.size() < t.size() && t[i + 2 + name.size()] == u'>';
        };
    };
    const QLatin1StringView script("script"), style("style");
    ForwardFinder nextScriptClose(s, closes(script));
    ForwardFinder nextStyleClose(s, closes(style));

    qsizetype copied = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] != u'<') continue;
        const bool isScript = matchesFolded(s, i + 1, script);
        if (!isScript && !matchesFolded(s, i + 1, style)) continue;
        const QLatin1StringView name = isScript ? script : style;
        const qsizetype afterName = i + 1 + name.size();
        if (afterName < s.size() && isWordCharacter(codePointAt(s, afterName))) continue;
        const qsizetype tagEnd = nextGreaterThan.from(afterName);
        if (tagEnd == notFound) continue;
        const qsizetype close = isScript ? nextScriptClose.from(tagEnd + 1) : nextStyleClose.from(tagEnd + 1);
        if (close == notFound) continue;
        out.keep(copied, i);
        copied = close + 3 + name.size();
        i = copied - 1;
    }
    out.keep(copied, s.size());
    out.finish();
}

// Steps 2 to 4: "<" + word + optional white space (+ optional "/") + ">" becomes a newline.
void replaceTagWithNewline(QString& text, QLatin1StringView word, bool allowSelfClosing)
{
    InPlace out(text);
    const QStringView s = out.view();
    qsizetype copied = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] != u'<' || !matchesFolded(s, i + 1, word)) continue;
        qsizetype j = i + 1 + word.size();
        while (j < s.size() && isWhitespaceOrNewline(s[j].unicode())) ++j;
        if (allowSelfClosing && j < s.size() && s[j] == u'/') ++j;
        if (j >= s.size() || s[j] != u'>') continue;
        out.keep(copied, i);
        out.put(QLatin1Char('\n'));
        copied = j + 1;
        i = j;
    }
    out.keep(copied, s.size());
    out.finish();
}

// Step 5: every remaining tag, "<" then at least one character up to the first ">".
void removeTags(QString& text)
{
    InPlace out(text);
    const QStringView s = out.view();
    ForwardFinder nextGreaterThan(s, isGreaterThan);
    qsizetype copied = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] != u'<') continue;
        const qsizetype end = nextGreaterThan.from(i + 1);
        if (end == notFound || end == i + 1) continue;
        out.keep(copied, i);
        copied = end + 1;
        i = end;
    }
    out.keep(copied, s.size());
    out.finish();
}

// Step 8: runs of space, tab, carriage return, form feed and vertical tab (U+000B only) become one space.
void collapseHorizontalSpace(QString& text)
{
    InPlace out(text);
    bool inRun = false;
    for (const QChar c : out.view()) {
        const char16_t u = c.unicode();
        if (u == u' ' || u == u'\t' || u == u'\r' || u == u'\f' || u == 0x000B) {
            if (!inRun) out.put(QLatin1Char(' '));
            inRun = true;
        } else {
            out.put(c);
            inRun = false;
        }
    }
    out.finish();
}

// Step 9: a newline, white space, and more newlines become one newline (up to the last newline of
// the white-space run).
void collapseBlankLines(QString& text)
{
    InPlace out(text);
    const QStringView s = out.view();
    for (qsizetype i = 0; i < s.size(); ++i) {
        out.put(s[i]);
        if (s[i] != u'\n') continue;
        qsizetype lastNewline = i;
        for (qsizetype j = i + 1; j < s.size() && isWhitespaceOrNewline(s[j].unicode()); ++j)
            if (s[j] == u'\n') lastNewline = j;
        i = lastNewline;
    }
    out.finish();
}

bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

// An unsigned 32-bit number; nothing on an empty text, a foreign digit or overflow.
std::optional<std::uint32_t> parseUInt32(QStringView digits, int base)
{
    if (digits.isEmpty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const QChar c : digits) {
        const char16_t u = c.unicode();
        int digit;
        if (u >= u'0' && u <= u'9') digit = u - u'0';
        else if (u >= u'a' && u <= u'f') digit = 10 + (u - u'a');
        else if (u >= u'A' && u <= u'F') digit = 10 + (u - u'A');
        else return std::nullopt;
        if (digit >= base) return std::nullopt;
        value = value * base + digit;
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

struct Reference {
    qsizetype end; // just past its ";"
    char32_t codePoint;
};

// "&#" + optional x (either case) + hex digits + ";" with its "&" just before `at`.
std::optional<Reference> numericReference(QStringView s, qsizetype at)
{
    if (at >= s.size() || s[at] != u'#') return std::nullopt;
    qsizetype j = at + 1;
    const bool hex = j < s.size() && (s[j] == u'x' || s[j] == u'X') && j + 1 < s.size() && isHexDigit(s[j + 1]);
    if (hex) ++j;
    const qsizetype digitsStart = j;
    while (j < s.size() && isHexDigit(s[j])) ++j;
    if (j == digitsStart || j >= s.size() || s[j] != u';') return std::nullopt;
    const auto value = parseUInt32(s.mid(digitsStart, j - digitsStart), hex ? 16 : 10);
    if (!value || (*value >= 0xD800 && *value <= 0xDFFF) || *value >= 0x110000) return std::nullopt;
    return Reference{j + 1, *value};
}

// The reference whose "&" stands just before `at`. The rules decode in turn &nbsp; &amp; &lt; &gt;
// &quot; &#39; and then numeric references, each over the whole text, so the "&" that &amp; leaves
// starts a further reference of the later kinds only (`afterAmpersandEntity`).
std::optional<Reference> referenceAt(QStringView s, qsizetype at, bool afterAmpersandEntity)
{
    static constexpr struct {
        QLatin1StringView name;
        char16_t character;
    } named[] = {{QLatin1StringView("nbsp;"), u' '},  {QLatin1StringView("amp;"), u'&'},
                 {QLatin1StringView("lt;"), u'<'},    {QLatin1StringView("gt;"), u'>'},
                 {QLatin1StringView("quot;"), u'"'}};
    for (const auto& [name, character] : named) {
        if (afterAmpersandEntity && (character == u' ' || character == u'&')) continue;
        if (s.mid(at).startsWith(name)) return Reference{at + name.size(), character};
    }
    return numericReference(s, at); // &#39; among them
}

// Writes what it keeps and puts to a new text, so that a text with few references is not first
// copied whole (on large texts, fresh memory costs more than the scan).
class Appending {
public:
    explicit Appending(QStringView source) : m_source(source) {}
    QStringView view() const { return m_source; }
    void keep(qsizetype from, qsizetype to) { m_text.append(m_source.sliced(from, to - from)); }
    void put(QChar c) { m_text.append(c); }
    QString finish() { return std::move(m_text); }

private:
    QStringView m_source;
    QString m_text;
};

// Every reference in one pass. A reference is at least four characters and its character at most
// two, so this also works in place.
template <typename Out>
void decodeEntities(Out& out)
{
    const QStringView s = out.view();
    qsizetype copied = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] != u'&') continue;
        auto reference = referenceAt(s, i + 1, false);
        if (!reference) continue;
        if (reference->codePoint == u'&') {
            if (auto further = referenceAt(s, reference->end, true)) reference = further;
        }
        out.keep(copied, i);
        const char32_t codePoint = reference->codePoint;
        if (QChar::requiresSurrogates(codePoint)) {
            out.put(QChar(QChar::highSurrogate(codePoint)));
            out.put(QChar(QChar::lowSurrogate(codePoint)));
        } else {
            out.put(QChar(char16_t(codePoint)));
        }
        copied = reference->end;
        i = reference->end - 1;
    }
    out.keep(copied, s.size());
}

void decodeEntitiesInPlace(QString& text)
{
    InPlace out(text);
    decodeEntities(out);
    out.finish();
}

} // namespace

QString PasteboardTextExtractor::decodeHTMLEntities(const QString& text)
{
    if (!text.contains(u'&')) return text;
    Appending out(text);
    decodeEntities(out);
    return out.finish();
}

std::optional<QString> PasteboardTextExtractor::plainTextFromHTMLString(QString html)
{
    QString& s = html;
    removeScriptsAndStyles(s);
    replaceTagWithNewline(s, QLatin1StringView("br"), true);
    replaceTagWithNewline(s, QLatin1StringView("/p"), false);
    replaceTagWithNewline(s, QLatin1StringView("/div"), false);
    removeTags(s);
    decodeEntitiesInPlace(s);
    s.replace(QChar(0x00A0), QLatin1Char(' '));
    collapseHorizontalSpace(s);
    collapseBlankLines(s);
    s = trimmedWhitespaceAndNewlines(s);
    if (s.isEmpty()) return std::nullopt;
    return s;
}

} // namespace qm
