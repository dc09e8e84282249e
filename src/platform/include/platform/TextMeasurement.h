#pragma once

#include <QString>

namespace qm {

class TextMeasurement {
public:
    virtual ~TextMeasurement() = default;
    // Height in points of `text` laid out in the system font of `pointSize` at `width`, wrapping words.
    virtual double textHeight(const QString& text, double pointSize, double width) = 0;
};

} // namespace qm
