#pragma once

#include <QString>

namespace qm {

// Where the "Quillmate: " diagnostic lines go (standard output in the program).
// Never given a token, selected text or clipboard content.
class Diagnostics {
public:
    virtual ~Diagnostics() = default;
    virtual void line(const QString& text) = 0;
};

} // namespace qm
