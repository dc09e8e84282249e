/*
 * Reads JSON from a byte range one token at a time, without building a tree. Callers peek at the
 * next value's kind, enter an object or array, step through it with nextMember or nextElement
 * until they return false, and read scalars in between. A fault sets a failed state that every
 * later peek reports as invalid, so one atEnd check after the top value covers the whole parse.
 */
#include "JsonCursor.h"

#include "core/Utf8.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace qm::detail {

// Only the four JSON whitespace characters are skipped; any other byte stops here and is judged by
// the caller.
void JsonCursor::skipWhitespace()
{
    while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t')) ++m_p;
}

bool JsonCursor::atEnd()
{
    skipWhitespace();
    // False after a fault even with no bytes left, and false when anything but whitespace follows
    // the value.
    return !m_failed && m_p == m_end;
}

JsonCursor::Kind JsonCursor::peek()
{
    skipWhitespace();
    if (m_failed || m_p == m_end) return Kind::invalid;
    switch (*m_p) {
    case '{': return Kind::object;
    case '[': return Kind::array;
    case '"': return Kind::string;
    case 't':
    // Only the first byte decides the kind; readBoolean and readNull check the whole word.
    case 'f': return Kind::boolean;
    case 'n': return Kind::null;
    default: return (*m_p == '-' || (*m_p >= '0' && *m_p <= '9')) ? Kind::number : Kind::invalid;
    }
}

bool JsonCursor::enter(Kind kind)
{
    if (peek() != kind) return false;
    // The depth rises on entry and falls only in advance at the matching close; passing
    // maximumDepth fails the parse, which also bounds the recursion of skipValue.
    if (++m_depth > maximumDepth) {
        fail();
        return false;
    }
    ++m_p;
    // The first item after an opening bracket needs no comma.
    m_firstMember = true;
    return true;
}

// Past the opening bracket or a value: false at the closing bracket (or a fault), else ready for the
// next item.
bool JsonCursor::advance(char close)
{
    skipWhitespace();
    if (m_failed || m_p == m_end) {
        fail();
        return false;
    }
    // A close right after the opening bracket makes an empty container; in "[1,]" the comma is
    // taken first, so the caller's next read meets "]" as an invalid value and fails.
    if (*m_p == close) {
        ++m_p;
        --m_depth;
        // One flag serves every level: the outer container cleared it before this value, so the
        // outer's next item still needs a comma.
        m_firstMember = false;
        return false;
    }
    if (!m_firstMember) {
        if (*m_p != ',') {
            fail();
            return false;
        }
        ++m_p;
        skipWhitespace();
    }
    m_firstMember = false;
    return true;
}

bool JsonCursor::beginObject()
{
    return enter(Kind::object);
}

bool JsonCursor::nextMember(std::string_view& key)
{
    if (!advance('}')) return false;
    // A key must be a quoted string; the returned view points into m_keyBuffer, so it holds only
    // until the next key is read.
    if (m_p == m_end || *m_p != '"' || !scanString(nullptr, &m_keyBuffer)) {
        fail();
        return false;
    }
    skipWhitespace();
    if (m_p == m_end || *m_p != ':') {
        fail();
        return false;
    }
    ++m_p;
    key = m_keyBuffer;
    return true;
}

bool JsonCursor::beginArray()
{
    return enter(Kind::array);
}

bool JsonCursor::nextElement()
{
    return advance(']');
}

namespace {
int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

// At an opening quote: reads the string into `out` (UTF-16) or `key` (UTF-8), or only checks it.
bool JsonCursor::scanString(QString* out, std::string* key)
{
    ++m_p; // the quote
    const char* runStart = m_p;
    bool plainASCII = true;
    // Fast path: a run without escapes.
    while (m_p < m_end) {
        const unsigned char c = static_cast<unsigned char>(*m_p);
        if (c == '"' || c == '\\' || c < 0x20) break;
        if (c >= 0x80) plainASCII = false;
        ++m_p;
    }
    // An unterminated string or a raw control character below 0x20 fails.
    if (m_p == m_end || static_cast<unsigned char>(*m_p) < 0x20) return false;
    if (*m_p == '"') {
        const qsizetype length = m_p - runStart;
        // Pure ASCII needs no UTF-8 check and converts byte for byte with fromLatin1.
        if (!plainASCII) {
            std::optional<QString> text = decodeUTF8Strictly(QByteArrayView(runStart, length));
            if (!text) return false;
            if (out) *out = std::move(*text);
        } else if (out) {
            *out = QString::fromLatin1(runStart, length);
        }
        // A key without escapes keeps its bytes, already checked as UTF-8 whenever any byte was
        // 0x80 or above.
        if (key) key->assign(runStart, size_t(length));
        ++m_p;
        return true;
    }

    // Slow path: escapes. Collect UTF-16 text; keys are turned back into UTF-8.
    QString text;
    // Each raw run between escapes is decoded strictly, so bad UTF-8 anywhere fails the string.
    auto appendRun = [&](const char* from, const char* to) {
        if (from == to) return true;
        std::optional<QString> run = decodeUTF8Strictly(QByteArrayView(from, to - from));
        if (!run) return false;
        text += *run;
        return true;
    };
    if (!appendRun(runStart, m_p)) return false;
    while (true) {
        if (m_p == m_end) return false;
        const unsigned char c = static_cast<unsigned char>(*m_p);
        if (c == '"') break;
        if (c < 0x20) return false;
        if (c != '\\') {
            const char* from = m_p;
            while (m_p < m_end && *m_p != '"' && *m_p != '\\' && static_cast<unsigned char>(*m_p) >= 0x20) ++m_p;
            if (!appendRun(from, m_p)) return false;
            continue;
        }
        if (++m_p == m_end) return false;
        switch (*m_p) {
        case '"': text += u'"'; break;
        case '\\': text += u'\\'; break;
        case '/': text += u'/'; break;
        case 'b': text += u'\b'; break;
        case 'f': text += u'\f'; break;
        case 'n': text += u'\n'; break;
        case 'r': text += u'\r'; break;
        case 't': text += u'\t'; break;
        case 'u': {
            // m_p is on the 'u', which with four hex digits needs five bytes; afterwards m_p rests
            // on the last digit and the loop's final step moves past it.
            if (m_end - m_p < 5) return false;
            int unit = 0;
            for (int i = 1; i <= 4; ++i) {
                const int h = hexValue(m_p[i]);
                if (h < 0) return false;
                unit = unit * 16 + h;
            }
            m_p += 4;
            // UTF-16 escapes must pair up: a surrogate alone is no text.
            if (QChar::isLowSurrogate(char32_t(unit))) return false;
            if (QChar::isHighSurrogate(char32_t(unit))) {
                // A high surrogate needs a second escape right after: m_p[1] to m_p[6] must be a
                // backslash, 'u' and four digits, hence seven bytes counting the current one.
                if (m_end - m_p < 7 || m_p[1] != '\\' || m_p[2] != 'u') return false;
                int low = 0;
                for (int i = 3; i <= 6; ++i) {
                    const int h = hexValue(m_p[i]);
                    if (h < 0) return false;
                    low = low * 16 + h;
                }
                if (!QChar::isLowSurrogate(char32_t(low))) return false;
                text += QChar(char16_t(unit));
                unit = low;
                m_p += 6;
            }
            text += QChar(char16_t(unit));
            break;
        }
        default:
            return false;
        }
        ++m_p;
    }
    ++m_p; // the closing quote
    // Keys with escapes are rebuilt as UTF-8 from the decoded text.
    if (key) *key = text.toStdString();
    if (out) *out = std::move(text);
    return true;
}

// At '-' or a digit. A whole number that fits in 64 bits is exact; any other number is checked as a
// double, which is whole and in range only when it names an integer exactly.
bool JsonCursor::scanNumber(bool& isWhole, qint64& integer)
{
    const char* start = m_p;
    const char* p = m_p;
    if (*p == '-') ++p;
    if (p == m_end) return false;
    // A leading zero ends the integer part: "012" reads as 0, and the "12" left behind fails at
    // the next advance or atEnd.
    if (*p == '0') {
        ++p;
    } else if (*p >= '1' && *p <= '9') {
        while (p < m_end && *p >= '0' && *p <= '9') ++p;
    } else {
        return false;
    }
    bool plainInteger = true;
    if (p < m_end && *p == '.') {
        plainInteger = false;
        ++p;
        const char* digits = p;
        while (p < m_end && *p >= '0' && *p <= '9') ++p;
        if (p == digits) return false;
    }
    if (p < m_end && (*p == 'e' || *p == 'E')) {
        plainInteger = false;
        ++p;
        if (p < m_end && (*p == '+' || *p == '-')) ++p;
        const char* digits = p;
        while (p < m_end && *p >= '0' && *p <= '9') ++p;
        if (p == digits) return false;
    }
    m_p = p;
    isWhole = false;
    if (plainInteger) {
        // from_chars fails past 64 bits, for example on 9223372036854775808 (2^63), which then
        // goes through the double path.
        const auto [end, error] = std::from_chars(start, p, integer);
        if (error == std::errc() && end == p) {
            isWhole = true;
            return true;
        }
    }
    // Traced: "1e3" becomes 1000.0 and is whole; "2.5" and 2^63 are valid numbers that are not
    // whole.
    double value = 0;
    // A number no double can hold (1e400, 1e-400) is refused, as strict parsers do.
    const auto [end, error] = std::from_chars(start, p, value);
    if (error != std::errc() || end != p) return false;
    // [-2^63, 2^63): the doubles that convert to qint64 without loss of range.
    if (std::isfinite(value) && value == std::trunc(value) && value >= -9223372036854775808.0
        && value < 9223372036854775808.0) {
        integer = static_cast<qint64>(value);
        isWhole = true;
    }
    return true;
}

bool JsonCursor::readString(QString& out)
{
    if (peek() != Kind::string) {
        skipValue();
        return false;
    }
    // The kind matched but the string is malformed, which fails the parse rather than reporting a
    // wrong type.
    if (!scanString(&out, nullptr)) fail();
    return !m_failed;
}

bool JsonCursor::readInteger(qint64& out)
{
    if (peek() != Kind::number) {
        skipValue();
        return false;
    }
    bool whole = false;
    qint64 value = 0;
    if (!scanNumber(whole, value)) {
        fail();
        return false;
    }
    // A valid fraction returns false and leaves out untouched, yet the cursor is past it and not
    // failed, so the caller can go on.
    if (whole) out = value;
    return whole;
}

bool JsonCursor::readBoolean(bool& out)
{
    if (peek() != Kind::boolean) {
        skipValue();
        return false;
    }
    // peek saw only the 't' or 'f'; a cut-off word such as "tru" fails the parse.
    if (m_end - m_p >= 4 && std::memcmp(m_p, "true", 4) == 0) {
        m_p += 4;
        out = true;
        return true;
    }
    if (m_end - m_p >= 5 && std::memcmp(m_p, "false", 5) == 0) {
        m_p += 5;
        out = false;
        return true;
    }
    fail();
    return false;
}

bool JsonCursor::readNull()
{
    // Unlike the other readers, a value of another kind stays in place, so a caller can test for
    // null and then read the value.
    if (peek() != Kind::null) return false;
    if (m_end - m_p >= 4 && std::memcmp(m_p, "null", 4) == 0) {
        m_p += 4;
        return true;
    }
    fail();
    return false;
}

void JsonCursor::skipContainer()
{
    std::string_view key;
    // Containers are walked through the same entry and step methods, so the depth cap and comma
    // rules still apply while skipping.
    if (peek() == Kind::object) {
        if (!beginObject()) return;
        while (nextMember(key)) skipValue();
    } else if (beginArray()) {
        while (nextElement()) skipValue();
    }
}

void JsonCursor::skipValue()
{
    bool flag = false;
    qint64 number = 0;
    switch (peek()) {
    case Kind::object:
    case Kind::array: skipContainer(); break;
    case Kind::string:
        if (!scanString(nullptr, nullptr)) fail();
        break;
    case Kind::number:
        if (!scanNumber(flag, number)) fail();
        break;
    case Kind::boolean: readBoolean(flag); break;
    case Kind::null: readNull(); break;
    case Kind::invalid: fail(); break;
    }
}

} // namespace qm::detail
