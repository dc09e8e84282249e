#pragma once

#include "correction/CorrectionPanelState.h"

namespace qm {

class TextMeasurement;

// The panel's heights, in device-independent pixels, from a state and a text measurement.
struct CorrectionPanelLayout {
    CorrectionPanelLayout() = delete;

    static constexpr int bodyFontPixelSize = 17;
    static constexpr double measuringWidth = 356;
    static constexpr int panelWidth = 460;
    static constexpr int viewWidth = 420;
    static constexpr int margin = 20; // around the card on every side: 40 added to every height

    // The height of `text` in the body font at the measuring width, rounded up.
    static double measure(TextMeasurement& measurement, const QString& text);
    // Empty once white space and line breaks are trimmed from both ends.
    static bool isBlank(const QString& text);
    // One pane of the comparison.
    static double paneHeight(TextMeasurement& measurement, const QString& text);
    // The read-only result box (also the no-improvement state's original).
    static double resultHeight(TextMeasurement& measurement, const QString& text);
    // The blurred original while waiting.
    static double waitingHeight(TextMeasurement& measurement, const QString& text);

    static double bodyHeight(const CorrectionPanelState& state, TextMeasurement& measurement);
    static double contentHeight(const CorrectionPanelState& state, TextMeasurement& measurement);
    // The window: the content plus the margins.
    static double panelHeight(const CorrectionPanelState& state, TextMeasurement& measurement)
    {
        return contentHeight(state, measurement) + 2 * margin;
    }
};

} // namespace qm
