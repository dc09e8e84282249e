/*
 * Computes the correction panel's height from its state. Texts are measured at the body font and
 * the measuring width, rounded up, and each block is clamped between its own minimum and maximum.
 * The blocks are summed with fixed allowances for the actions and the error area, and the total is
 * kept between 232 and 380, or 560 while the comparison shows.
 */
#include "correction/CorrectionPanelLayout.h"

#include "core/TextTrim.h"
#include "platform/TextMeasurement.h"

#include <algorithm>
#include <cmath>

namespace qm {

namespace {

// lo when v <= lo, hi when v > hi, else v.
double clamp(double v, double lo, double hi)
{
    if (v <= lo) return lo;
    if (v > hi) return hi;
    return v;
}

} // namespace

double CorrectionPanelLayout::measure(TextMeasurement& measurement, const QString& text)
{
    // Rounded up to whole pixels: a measured 57.2 becomes 58.
    return std::ceil(measurement.textHeight(text, bodyFontPixelSize, measuringWidth));
}

bool CorrectionPanelLayout::isBlank(const QString& text)
{
    return trimmedWhitespaceAndNewlines(text).isEmpty();
}

double CorrectionPanelLayout::paneHeight(TextMeasurement& measurement, const QString& text)
{
    // Example: a text measuring 100 gives 116, inside 76 to 132, and one measuring 130 gives 146,
    // cut to 132.
    return isBlank(text) ? 76 : clamp(measure(measurement, text) + 16, 76, 132);
}

double CorrectionPanelLayout::resultHeight(TextMeasurement& measurement, const QString& text)
{
    return isBlank(text) ? 88 : clamp(measure(measurement, text) + 16, 88, 160);
}

double CorrectionPanelLayout::waitingHeight(TextMeasurement& measurement, const QString& text)
{
    // A blank text measures as 0 and is raised to the 72 minimum.
    return clamp(isBlank(text) ? 0 : measure(measurement, text), 72, 104);
}

double CorrectionPanelLayout::bodyHeight(const CorrectionPanelState& state, TextMeasurement& measurement)
{
    if (state.showsChangeComparison)
        return paneHeight(measurement, state.originalText) + paneHeight(measurement, state.correctedText) + 42;
    if (state.showsNoImprovementMessage())
        return isBlank(state.originalText) ? 138 : resultHeight(measurement, state.originalText) + 50;
    if (state.showsApplySuggestion()) return resultHeight(measurement, state.correctedText);
    if (state.isProcessing && !state.originalText.isEmpty()) return waitingHeight(measurement, state.originalText);
    return state.hasVisibleText() ? 72 : 112;
}

double CorrectionPanelLayout::contentHeight(const CorrectionPanelState& state, TextMeasurement& measurement)
{
    double errorBlock = 92;
    if (state.errorMessage && !state.errorMessage->isEmpty())
        errorBlock = isBlank(*state.errorMessage) ? 122 : measure(measurement, *state.errorMessage) + 30 + 92;
    const double actionsBlock = state.showsApplySuggestion() ? 92 : 52;
    const double total = actionsBlock + errorBlock + bodyHeight(state, measurement);
    const double limit = state.showsChangeComparison ? 560 : 380;
    // Example: a total of 200 is raised to 232, and a comparison total of 600 is cut to 560.
    return std::min(std::max(total, 232.0), limit);
}

} // namespace qm
