#include "capture/TextNormalizer.h"

#include "capture/TextTrim.h"

namespace qm {

namespace {
// Sameness follows canonical equivalence, as the platform's strings do.
QString canonical(const QString& s)
{
    return s.normalized(QString::NormalizationForm_C);
}
} // namespace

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
    const QString corrected = canonical(TextNormalizer::normalizeForVerification(correctedText));
    if (corrected.isEmpty()) return false;
    if (selectedText) {
        const QString selected = canonical(TextNormalizer::normalizeForVerification(*selectedText));
        if (!selected.isEmpty() && selected == corrected) return true;
    }
    if (value && !value->isEmpty()) {
        const QString normalizedValue = canonical(TextNormalizer::normalizeForVerification(*value));
        if (normalizedValue.isEmpty()) return false;
        return normalizedValue.contains(corrected, Qt::CaseSensitive);
    }
    return false;
}

} // namespace qm
