/*
 * Measures text by counting wrapped lines. Each newline-separated paragraph takes at least one
 * line, even when empty, and the line count times a rounded-up line height gives the height.
 */
#include "SimServices.h"

#include <cmath>

namespace qm::sim {

// A fixed-pitch layout: predictable heights for layout tests.
class SimTextMeasurement final : public TextMeasurement {
public:
    // At pointSize 10, a character is 5 wide and a line is 12 high. At width 50 that fits 10
    // characters per line. Text of 12 characters followed by a newline takes 2 lines plus 1 for
    // the empty paragraph, giving 36. A width below one character still fits one character per
    // line.
    double textHeight(const QString& text, double pointSize, double width) override
    {
        const double charWidth = pointSize * 0.5;
        const double lineHeight = std::ceil(pointSize * 1.2);
        const auto perLine = std::max<qsizetype>(1, qsizetype(width / charWidth));
        qsizetype lines = 0;
        for (const QString& paragraph : text.split(QLatin1Char('\n')))
            lines += std::max<qsizetype>(1, (paragraph.size() + perLine - 1) / perLine);
        return double(lines) * lineHeight;
    }
};

std::unique_ptr<TextMeasurement> makeSimTextMeasurement(SimDesktop&) { return std::make_unique<SimTextMeasurement>(); }

} // namespace qm::sim
