#pragma once

#include "backend/WireRecords.h"

#include <QColor>
#include <QList>
#include <QString>

class QTextDocument;

namespace qm {

// One marked stretch of a text, in UTF-16 units.
struct HighlightRun {
    qsizetype start = 0;
    qsizetype length = 0;
    friend bool operator==(const HighlightRun&, const HighlightRun&) = default;
};

// Marks the changed passages: removed or replaced ones on the original, inserted or replacing ones on
// the corrected text. An annotation whose range does not fit the text, or whose passage is not what
// the range covers (compared in canonical composition), is skipped on that side only.
struct ChangeHighlightBuilder {
    ChangeHighlightBuilder() = delete;

    // The runs in annotation order; overlapping ones are kept as they are (marking twice is marking).
    static QList<HighlightRun> originalRuns(const QString& text, const QList<ChangeAnnotation>& annotations);
    static QList<HighlightRun> correctedRuns(const QString& text, const QList<ChangeAnnotation>& annotations);

    static QColor removedColor();  // red at 0.18
    static QColor insertedColor(); // green at 0.18

    // The text in `document`, in the text colour, with the runs' background in `background`.
    static void fill(QTextDocument& document, const QString& text, const QList<HighlightRun>& runs,
                     const QColor& textColor, const QColor& background);
    static void fillOriginal(QTextDocument& document, const QString& text, const QList<ChangeAnnotation>& annotations,
                             const QColor& textColor);
    static void fillCorrected(QTextDocument& document, const QString& text,
                              const QList<ChangeAnnotation>& annotations, const QColor& textColor);
};

} // namespace qm
