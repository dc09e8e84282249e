/*
 * Turns change annotations into highlighted text documents. Each annotation's UTF-16 range in the
 * original or the corrected text becomes a run only when it lies inside the text and covers the
 * annotation's own text, either exactly or after NFC normalisation. fill then marks the runs unit
 * by unit and writes the text in stretches of one kind. Highlighted stretches get a translucent
 * red background on the original side and a translucent green one on the corrected side.
 */
#include "correction/ChangeHighlightBuilder.h"

#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <vector>

namespace qm {

namespace {

bool samePassage(QStringView covered, const QString& expected)
{
    if (covered == expected) return true;
    // Compared in NFC, so a covered "e" + U+0301 matches an expected precomposed "é".
    return covered.toString().normalized(QString::NormalizationForm_C) == expected.normalized(QString::NormalizationForm_C);
}

std::optional<HighlightRun> fittingRun(const QString& text, qint64 start, qint64 end, const QString& expected)
{
    // Rejects negative starts and reversed ranges.
    if (start < 0 || end < start) return std::nullopt;
    const qint64 length = end - start;
    // Written as length against size - start so that start + length is never computed: with 10
    // units, start 8 and end 12 give length 4 > 2, so the range is rejected.
    if (start > text.size() || length > text.size() - start) return std::nullopt;
    if (!samePassage(QStringView(text).sliced(start, length), expected)) return std::nullopt;
    // After the checks above, start and length both lie within the text's size.
    return HighlightRun{qsizetype(start), qsizetype(length)};
}

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

} // namespace

QList<HighlightRun> ChangeHighlightBuilder::originalRuns(const QString& text, const QList<ChangeAnnotation>& annotations)
{
    QList<HighlightRun> runs;
    // An annotation that does not fit is dropped without error, and overlapping runs are all kept.
    for (const ChangeAnnotation& a : annotations)
        if (auto run = fittingRun(text, a.originalStartUtf16, a.originalEndUtf16, a.originalText)) runs.append(*run);
    return runs;
}

QList<HighlightRun> ChangeHighlightBuilder::correctedRuns(const QString& text,
                                                          const QList<ChangeAnnotation>& annotations)
{
    QList<HighlightRun> runs;
    for (const ChangeAnnotation& a : annotations)
        if (auto run = fittingRun(text, a.correctedStartUtf16, a.correctedEndUtf16, a.correctedText)) runs.append(*run);
    return runs;
}

QColor ChangeHighlightBuilder::removedColor()
{
    // The same 18 % alpha as the inserted colour.
    return withAlpha(QColor(0xFF, 0x3B, 0x30), 0.18);
}

QColor ChangeHighlightBuilder::insertedColor()
{
    return withAlpha(QColor(0x34, 0xC7, 0x59), 0.18);
}

void ChangeHighlightBuilder::fill(QTextDocument& document, const QString& text, const QList<HighlightRun>& runs,
                                  const QColor& textColor, const QColor& background)
{
    // Marks per unit, then the text inserted in stretches of one kind: formatting ranges of a
    // finished document one by one is quadratic in the number of runs.
    std::vector<bool> marked(std::size_t(text.size()), false);
    // Overlapping runs only mark the same units again; the ranges come from fittingRun, which
    // keeps them inside the text.
    for (const HighlightRun& run : runs)
        std::fill(marked.begin() + run.start, marked.begin() + run.start + run.length, true);
    QTextCharFormat plain;
    plain.setForeground(textColor);
    QTextCharFormat highlighted = plain;
    highlighted.setBackground(background);

    // Cleared first, so a refill replaces the earlier content instead of adding to it.
    document.clear();
    QTextCursor cursor(&document);
    // One edit block for all insertions, so the document sees the whole refill as one change.
    cursor.beginEditBlock();
    qsizetype start = 0;
    // Example: "abcd" with units 1 and 2 marked is written as "a" plain, "bc" highlighted, then
    // "d" plain.
    while (start < text.size()) {
        const bool mark = marked[std::size_t(start)];
        qsizetype end = start + 1;
        while (end < text.size() && marked[std::size_t(end)] == mark) ++end;
        cursor.insertText(text.sliced(start, end - start), mark ? highlighted : plain);
        start = end;
    }
    cursor.endEditBlock();
}

void ChangeHighlightBuilder::fillOriginal(QTextDocument& document, const QString& text,
                                          const QList<ChangeAnnotation>& annotations, const QColor& textColor)
{
    fill(document, text, originalRuns(text, annotations), textColor, removedColor());
}

void ChangeHighlightBuilder::fillCorrected(QTextDocument& document, const QString& text,
                                           const QList<ChangeAnnotation>& annotations, const QColor& textColor)
{
    fill(document, text, correctedRuns(text, annotations), textColor, insertedColor());
}

} // namespace qm
