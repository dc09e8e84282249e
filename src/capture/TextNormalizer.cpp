#include "capture/TextNormalizer.h"

#include "core/TextTrim.h"

#include <unicode/unorm2.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace qm {

namespace {

const UNormalizer2* composing()
{
    UErrorCode error = U_ZERO_ERROR;
    static const UNormalizer2* instance = unorm2_getNFCInstance(&error);
    return instance;
}

const UNormalizer2* decomposing()
{
    UErrorCode error = U_ZERO_ERROR;
    static const UNormalizer2* instance = unorm2_getNFDInstance(&error);
    return instance;
}

const UChar* units(QStringView s) { return reinterpret_cast<const UChar*>(s.utf16()); }

char32_t codePointAt(QStringView s, qsizetype& i)
{
    const QChar c = s[i++];
    if (c.isHighSurrogate() && i < s.size() && s[i].isLowSurrogate()) return QChar::surrogateToUcs4(c, s[i++]);
    return c.unicode();
}

bool hasDecomposition(char32_t c)
{
    UErrorCode error = U_ZERO_ERROR;
    return unorm2_getRawDecomposition(decomposing(), UChar32(c), nullptr, 0, &error) >= 0;
}

std::uint8_t combiningClass(char32_t c)
{
    return c < 0x300 ? 0 : std::uint8_t(unorm2_getCombiningClass(decomposing(), UChar32(c)));
}

// The full canonical decomposition with its marks left in the order they came, and the combining
// class of every code unit (both units of a pair carry their code point's).
struct Decomposed {
    std::u16string text;
    std::vector<std::uint8_t> classes;

    void append(char32_t c, std::uint8_t cc)
    {
        if (QChar::requiresSurrogates(c)) {
            text.push_back(QChar::highSurrogate(c));
            text.push_back(QChar::lowSurrogate(c));
            classes.push_back(cc);
        } else {
            text.push_back(char16_t(c));
        }
        classes.push_back(cc);
    }
};

Decomposed decomposedUnordered(QStringView s)
{
    // What the normaliser says of a code point, remembered for the last few seen: marks repeat.
    struct Known {
        char32_t c = 0xFFFFFFFF;
        std::uint8_t cc = 0;
        bool decomposes = false;
    };
    std::array<Known, 256> known{};
    Decomposed out;
    out.text.reserve(std::size_t(s.size() + s.size() / 4));
    out.classes.reserve(out.text.capacity());
    UChar mapping[32];
    for (qsizetype i = 0; i < s.size();) {
        const char32_t c = codePointAt(s, i);
        if (c < 0xC0) {
            out.append(c, 0);
            continue;
        }
        Known& k = known[c & 0xFF];
        if (k.c != c) k = {c, combiningClass(c), hasDecomposition(c)};
        if (!k.decomposes) {
            out.append(c, k.cc);
            continue;
        }
        UErrorCode error = U_ZERO_ERROR;
        const int32_t length = unorm2_getDecomposition(decomposing(), UChar32(c), mapping, 32, &error);
        if (length < 0 || U_FAILURE(error)) {
            out.append(c, k.cc);
            continue;
        }
        const QStringView parts(mapping, length);
        for (qsizetype p = 0; p < parts.size();) {
            const char32_t part = codePointAt(parts, p);
            out.append(part, combiningClass(part));
        }
    }
    return out;
}

// Canonical ordering: each run of marks sorted by combining class, keeping the order of equal classes.
// A counting sort per run keeps this linear where the normalisers' insertion into place is quadratic.
void orderMarks(Decomposed& d)
{
    std::u16string& text = d.text;
    const auto& classes = d.classes;
    std::u16string sorted;
    auto sortRun = [&](qsizetype begin, qsizetype end) {
        // Counted in code units; a surrogate pair moves as one, both its units carrying its class.
        std::array<qsizetype, 257> next{};
        for (qsizetype i = begin; i < end; ++i) ++next[classes[std::size_t(i)] + 1u];
        for (std::size_t k = 1; k < next.size(); ++k) next[k] += next[k - 1];
        sorted.resize(std::size_t(end - begin));
        char16_t* const base = sorted.data();
        const char16_t* const in = text.data();
        for (qsizetype i = begin; i < end; ++i) {
            const bool pair = QChar::isHighSurrogate(in[i]) && i + 1 < end && QChar::isLowSurrogate(in[i + 1]);
            qsizetype& at = next[classes[std::size_t(i)]];
            base[at++] = in[i];
            if (pair) base[at++] = in[++i];
        }
        std::copy(base, base + (end - begin), text.data() + begin);
    };
    qsizetype runStart = 0;
    bool ordered = true;
    std::uint8_t last = 0;
    const qsizetype size = qsizetype(text.size());
    for (qsizetype i = 0; i < size; ++i) {
        const std::uint8_t cc = classes[std::size_t(i)];
        if (cc == 0 && last != 0 && !ordered) sortRun(runStart, i);
        if (cc != 0 && last == 0) {
            runStart = i;
            ordered = true;
        } else if (cc != 0 && cc < last) {
            ordered = false;
        }
        last = cc;
    }
    if (last != 0 && !ordered) sortRun(runStart, size);
}

// `prefix` as it stands, then the composition of `s`, written in place after it.
QString composedAfter(QStringView prefix, QStringView s)
{
    QString out(prefix.size() + s.size(), Qt::Uninitialized);
    std::copy(prefix.begin(), prefix.end(), out.data());
    const auto compose = [&] {
        UErrorCode error = U_ZERO_ERROR;
        const int32_t length = unorm2_normalize(composing(), units(s), int32_t(s.size()),
                                                reinterpret_cast<UChar*>(out.data() + prefix.size()),
                                                int32_t(out.size() - prefix.size()), &error);
        return std::pair(length, error);
    };
    auto [length, error] = compose();
    if (error == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(prefix.size() + length);
        std::tie(length, error) = compose();
    }
    if (U_FAILURE(error)) return prefix.toString() + s.toString(); // equivalent, if not composed
    out.truncate(prefix.size() + length);
    return out;
}

// Knuth–Morris–Pratt: linear in both lengths, whatever the texts repeat.
bool containsText(QStringView text, QStringView part)
{
    const qsizetype m = part.size();
    if (m == 0) return true;
    if (m > text.size()) return false;
    std::vector<qsizetype> border(std::size_t(m), 0);
    for (qsizetype i = 1, k = 0; i < m; ++i) {
        while (k > 0 && part[i] != part[k]) k = border[std::size_t(k - 1)];
        if (part[i] == part[k]) ++k;
        border[std::size_t(i)] = k;
    }
    for (qsizetype i = 0, k = 0; i < text.size(); ++i) {
        while (k > 0 && text[i] != part[k]) k = border[std::size_t(k - 1)];
        if (text[i] == part[k] && ++k == m) return true;
    }
    return false;
}

} // namespace

QString TextNormalizer::canonical(const QString& text)
{
    if (!composing() || !decomposing() || text.size() > INT32_MAX) return text;
    UErrorCode error = U_ZERO_ERROR;
    // Most text is already composed: the quick check says so without copying. What it accepts ends
    // at a boundary, so the rest normalises on its own.
    const int32_t done = unorm2_spanQuickCheckYes(composing(), units(text), int32_t(text.size()), &error);
    if (U_FAILURE(error)) return text;
    if (done == text.size()) return text;
    Decomposed rest = decomposedUnordered(QStringView(text).mid(done));
    orderMarks(rest);
    return composedAfter(QStringView(text).first(done), QStringView(rest.text.data(), qsizetype(rest.text.size())));
}

QString TextNormalizer::normalizeForVerification(const QString& text)
{
    // One pass does steps 1 to 4: CR LF and lone CR become LF, U+00A0 a space, then every run of
    // pattern white space one space. All of these are BMP characters, so a code-unit walk is exact.
    QString out;
    out.reserve(text.size());
    bool inRun = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char16_t c = text.at(i).unicode();
        if (c == u'\r') c = u'\n'; // a CR LF pair folds into the same run as its LF
        if (c == 0x00A0) c = u' ';
        if (isWhitespaceOrNewline(c)) {
            if (!inRun) out.append(QLatin1Char(' '));
            inRun = true;
        } else {
            out.append(QChar(c));
            inRun = false;
        }
    }
    return trimmedWhitespaceAndNewlines(out);
}

bool TextNormalizer::sameNormalized(const QString& a, const QString& b)
{
    return canonical(normalizeForVerification(a)) == canonical(normalizeForVerification(b));
}

bool ReplacementVerifier::isVerified(const std::optional<QString>& selectedText, const std::optional<QString>& value,
                                     const QString& correctedText)
{
    const QString corrected = TextNormalizer::canonical(TextNormalizer::normalizeForVerification(correctedText));
    if (corrected.isEmpty()) return false;
    if (selectedText) {
        const QString selected = TextNormalizer::canonical(TextNormalizer::normalizeForVerification(*selectedText));
        if (!selected.isEmpty() && selected == corrected) return true;
    }
    if (value && !value->isEmpty()) {
        const QString normalizedValue = TextNormalizer::canonical(TextNormalizer::normalizeForVerification(*value));
        if (normalizedValue.isEmpty()) return false;
        return containsText(normalizedValue, corrected);
    }
    return false;
}

} // namespace qm
