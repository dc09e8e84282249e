/*
 * Builds the panel's state from the view model's values and decides, once, whether the change
 * comparison shows. It shows only when changes are asked for, both texts are non-empty and they
 * differ under canonical normalisation. showsApplySuggestion offers the result whenever a
 * corrected text exists and either no original is known or the original differs from it.
 */
#include "correction/CorrectionPanelState.h"

#include "capture/TextNormalizer.h"

namespace qm {

CorrectionPanelState CorrectionPanelState::make(QString correctedText, QString originalText, bool isProcessing,
                                                std::optional<QString> errorMessage,
                                                QList<ChangeAnnotation> changeAnnotations, bool showChanges)
{
    const bool comparison = showChanges && !isNoImprovement(originalText, correctedText) && !correctedText.isEmpty()
        && !originalText.isEmpty();
    return CorrectionPanelState{std::move(correctedText), std::move(originalText), isProcessing,
                                std::move(errorMessage), std::move(changeAnnotations), comparison};
}

bool CorrectionPanelState::isNoImprovement(const QString& originalText, const QString& correctedText)
{
    // An empty text on either side is never "no improvement", so an empty result is not presented
    // as unchanged text.
    if (originalText.isEmpty() || correctedText.isEmpty()) return false;
    // Under canonical equivalence, as verification compares: a text the backend only recomposed
    // (e + U+0301 for é) is the same text.
    return TextNormalizer::sameNormalized(originalText, correctedText);
}

bool CorrectionPanelState::showsApplySuggestion() const
{
    if (correctedText.isEmpty()) return false;
    // A corrected text with no known original still offers Apply.
    return originalText.isEmpty() || !TextNormalizer::sameNormalized(originalText, correctedText);
}

} // namespace qm
