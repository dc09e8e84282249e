#pragma once

#include "backend/WireRecords.h"

#include <QList>
#include <QString>

#include <optional>

namespace qm {

// A snapshot of what the panel shows, from which its size and content follow.
struct CorrectionPanelState {
    QString correctedText;
    QString originalText;
    bool isProcessing = false;
    std::optional<QString> errorMessage;
    QList<ChangeAnnotation> changeAnnotations;
    bool showsChangeComparison = false;

    // The snapshot rule: the comparison shows only with the setting on, two texts, and a change.
    static CorrectionPanelState make(QString correctedText, QString originalText, bool isProcessing,
                                     std::optional<QString> errorMessage, QList<ChangeAnnotation> changeAnnotations,
                                     bool showChanges);

    // Both texts non-empty and equal once normalised for verification.
    static bool isNoImprovement(const QString& originalText, const QString& correctedText);
    bool showsNoImprovementMessage() const { return isNoImprovement(originalText, correctedText); }
    bool showsApplySuggestion() const;
    bool hasVisibleText() const { return !originalText.isEmpty() || !correctedText.isEmpty(); }

    friend bool operator==(const CorrectionPanelState&, const CorrectionPanelState&) = default;
};

} // namespace qm
